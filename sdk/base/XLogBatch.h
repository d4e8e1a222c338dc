// Log records of XB_Log packed one after another into one buffer, so that a burst of lines reaches
// the log client as one message instead of one record object and one message per line. Filled by
// the log client's intake under its queue lock while the batch's message waits in the queue, read
// by the client's handler once the message has left the queue; records made by Create come from a
// store of freed batches (any thread).
#pragma once

#include "base/Referable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace XBASIC {

// Aligned to a cache line, so that the batch a logger fills and the one the handler reads never
// share one.
class alignas(64) CXLogBatch : public CXObject {
public:
    // One record's texts, each followed by a NUL; src is "file:line" of at most 63 characters.
    struct Record {
        int priority = 0;
        std::string_view src;
        std::string_view tag;
        std::string_view type;
        std::string_view object;
        std::string_view key;
        std::string_view value;
        std::string_view time;
    };

    // An empty batch, from the store when it holds one; the caller holds no reference yet.
    static CXLogBatch* Create();
    // Null texts are taken as empty ones.
    void Add(const char* file, int line, int priority, const char* tag, const char* type, const char* object,
             const char* key, const char* value, const char* time);
    void Clear();
    std::size_t Count() const { return m_count; }

    // Calls visit(const Record&) for every record in the order they were added.
    template <class Visit>
    void ForEach(Visit&& visit) const
    {
        Record record;
        for (std::size_t offset = 0; offset < m_size;)
            offset = Read(offset, record), visit(static_cast<const Record&>(record));
    }

private:
    CXLogBatch() = default;
    // The batch goes back to the store (or is deleted when the store is full or it grew large).
    void OnLastRelease() override;
    // Fills record from the one at offset; the offset of the next.
    std::size_t Read(std::size_t offset, Record& record) const;
    // Room for size bytes in all.
    void Reserve(std::size_t size);

    // A plain buffer: each record is copied in with one copy per text.
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::size_t m_count = 0;
};

}  // namespace XBASIC
