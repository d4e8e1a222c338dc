// The SDK's one message type, reference-counted and recycled through one process-wide pool, with
// an optional id-handle in the message-id table by which it can be cancelled later.
#pragma once

#include "base/Referable.h"
#include "base/XHandle.h"

#include <atomic>
#include <cstdint>

class XMSG;

namespace XBASIC {

// Withdraws the id-handle from the message-id table. Returns the message that was registered
// under it with one reference for the caller (who must Release it), or null when there was none
// or it was already being released. The message forgets the id, so it can be armed again. Any
// thread.
XMSG* TakeMsgById(int idHandle);

}  // namespace XBASIC

// The fields are written by the thread that builds the message before it is posted and read by the
// receiver's handler. Building, releasing and the id-handle operations: any thread.
class XMSG : public XBASIC::CXObject {
public:
    XMSG();
    ~XMSG() override;

    // The last release clears the message (id-handle, string, attached object, size) and returns it
    // to the pool, or deletes it when the pool is full. Below 0 prints "Check Please Error(XMSG)!\n".
    // Builds with ULVAR_COUNT_CHECKS (debug and sanitizer builds) stop the process when a message
    // that is in the pool is released to 0 again: a double release that recycling would hide, and
    // that would put the message in the pool twice.
    int Release() override;

    // The oldest pooled message, or a new one when the pool is empty; count 0.
    static XMSG* GetFromPool();
    void Set(XHandle sender, int id, int param1, int param2, int param3, const void* data, const char* str,
             XBASIC::IReferable* object, int param4, void* user);

    static XMSG* NewMsgFrom(XHandle sender, int id, int param1 = 0, int param2 = 0, int param3 = 0,
                            const void* data = nullptr, const char* str = nullptr, XBASIC::IReferable* object = nullptr,
                            int param4 = 0, void* user = nullptr);
    // Sender -1.
    static XMSG* NewMsg(int id, int param1 = 0, int param2 = 0, int param3 = 0, const void* data = nullptr,
                        const char* str = nullptr, XBASIC::IReferable* object = nullptr, int param4 = 0,
                        void* user = nullptr);
    static XMSG* NewStrMsg(int id, int param1, const char* str, int param4 = 0, void* user = nullptr);
    static XMSG* NewObjMsg(int id, int param1, XBASIC::IReferable* object, int param4 = 0, void* user = nullptr);
    // A new message with the fields of msg (its own reference to the attached object, its own copy
    // of the text, the same size), no id-handle; count 0.
    static XMSG* NewCopyOf(const XMSG* msg);

    // Keeps a copy of the text (none for null or ""); returns the kept text or "".
    const char* SetStr(const char* text);
    const char* GetStr() const { return m_str != nullptr ? m_str : ""; }
    // Attaches the object with its own reference, releasing the one attached before. Returns 0.
    int SetObject(XBASIC::IReferable* object);

    // Registers the message in the message-id table once; returns its id-handle. A message whose id
    // was withdrawn (killed timer, taken request) gets a fresh one.
    int GetId();
    int IsIdValid();
    // Withdraws the id-handle (no effect without one).
    void FreeId();
    int IdHandle() const { return m_idHandle.load(std::memory_order_acquire); }

    // Pool: SetPoolSize fills the pool up to n (n >= 0); ClearPool deletes the pooled messages and
    // sets the size to 0, after which released messages are deleted. Any thread.
    static int SetPoolSize(int n);
    static void ClearPool();
    static int GetPoolSize();
    static int GetPooledCount();

    XBASIC::IReferable* pObject = nullptr;
    XHandle sender = XHandle::kDefault;
    void* pUserData = nullptr;
    int id = 0;
    int param1 = 0;
    int param2 = 0;
    int param3 = 0;
    int param4 = 0;
    char* pData = nullptr;
    int reserved = 0;
    int size = 0;

private:
    friend XMSG* XBASIC::TakeMsgById(int idHandle);
    void Clear();
    // Clears the id-handle when it still is idHandle (withdrawn from the table by the caller).
    void ForgetId(int idHandle);

    std::atomic<std::int32_t> m_idHandle{0};
    char* m_str = nullptr;
    // From the last release until GetFromPool hands the message out again.
    std::atomic<bool> m_released{false};
};
