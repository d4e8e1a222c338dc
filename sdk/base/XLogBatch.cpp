/*
 * Packs log records back to back into one growing byte buffer and reads them out again as views. A
 * record is a fixed header followed by seven NUL-ended texts, and Add and Read must list those
 * texts in the same order. Nothing here locks, so the caller keeps filling and reading of one
 * batch apart.
 */
#include "base/XLogBatch.h"

#include "base/XLogItem.h"
#include "base/XLogRecycler.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace XBASIC {

namespace {

constexpr std::size_t kTexts = 7;

// Before the texts of a record: its priority and the length of each text.
struct Header {
    std::int32_t priority;
    std::array<std::uint32_t, kTexts> lengths;
};

// Freed batches kept for the next bursts; one that grew past kLargestKept bytes is freed instead.
constexpr std::size_t kLargestKept = 1 << 20;
using BatchRecycler = CXLogRecycler<CXLogBatch, 16>;

}  // namespace

CXLogBatch* CXLogBatch::Create()
{
    CXLogBatch* batch = BatchRecycler::Take();
    return batch != nullptr ? batch : new CXLogBatch();
}

void CXLogBatch::OnLastRelease()
{
    // Must come before Keep, after which another thread may own the batch or it may be deleted.
    Clear();
    BatchRecycler::Keep(this, m_capacity <= kLargestKept);
}

void CXLogBatch::Add(const char* file, int line, int priority, const char* tag, const char* type, const char* object,
                     const char* key, const char* value, const char* time)
{
    char source[kLogSourceSize];
    FormatLogSource(source, file, line);
    const std::array<const char*, kTexts> texts{source, tag, type, object, key, value, time};
    Header header{};
    header.priority = priority;
    std::size_t total = sizeof header;
    for (std::size_t i = 0; i < kTexts; ++i) {
        header.lengths[i] = texts[i] != nullptr ? static_cast<std::uint32_t>(std::strlen(texts[i])) : 0;
        total += header.lengths[i] + 1;
    }
    Reserve(m_size + total);
    // Taken only after Reserve, which may move the buffer.
    char* out = m_data.get() + m_size;
    std::memcpy(out, &header, sizeof header);
    out += sizeof header;
    for (std::size_t i = 0; i < kTexts; ++i) {
        if (header.lengths[i] != 0)
            std::memcpy(out, texts[i], header.lengths[i]);
        out[header.lengths[i]] = '\0';
        out += header.lengths[i] + 1;
    }
    m_size += total;
    ++m_count;
}

void CXLogBatch::Clear()
{
    // The buffer stays allocated for reuse.
    m_size = 0;
    m_count = 0;
}

void CXLogBatch::Reserve(std::size_t size)
{
    if (size <= m_capacity)
        return;
    // At least doubles: from 4096, a need of 5000 gives 8192, a need of 10000 gives 10000.
    const std::size_t capacity = std::max(size, std::max<std::size_t>(m_capacity * 2, 4096));
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (m_size != 0)
        std::memcpy(grown.get(), m_data.get(), m_size);
    m_data = std::move(grown);
    m_capacity = capacity;
}

std::size_t CXLogBatch::Read(std::size_t offset, Record& record) const
{
    Header header;
    // Copied out because text lengths leave later headers at unaligned offsets.
    std::memcpy(&header, m_data.get() + offset, sizeof header);
    record.priority = header.priority;
    const char* text = m_data.get() + offset + sizeof header;
    const std::array<std::string_view*, kTexts> fields{&record.src, &record.tag,   &record.type, &record.object,
                                                       &record.key, &record.value, &record.time};
    // The views point into the buffer, so they last only until it is regrown, refilled or freed.
    for (std::size_t i = 0; i < kTexts; ++i) {
        *fields[i] = std::string_view(text, header.lengths[i]);
        text += header.lengths[i] + 1;
    }
    return static_cast<std::size_t>(text - m_data.get());
}

}  // namespace XBASIC
