// The reference-counted base of the SDK's objects and the deferred release queue, which lets any
// thread hand over a last reference so that the object is destroyed later on one known thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace XBASIC {

// Counting convention: an object is born with count 0 (floating); whoever keeps it calls AddRef;
// the Release that brings the count to 0 destroys it. AddRef and Release: any thread, no lock.
class IReferable {
public:
    IReferable() = default;
    IReferable(const IReferable&) = delete;
    IReferable& operator=(const IReferable&) = delete;
    virtual ~IReferable() = default;

    // Returns the new count.
    virtual int AddRef();
    // Returns the new count; destroys the object at 0. Below 0 prints
    // "Check Please Error(IReferable)!\n" and leaves the object alive.
    virtual int Release();

    int RefCount() const { return m_counter.load(std::memory_order_acquire); }

    // Adds 1 only when the count is above 0: the new count, or 0 (nothing changed) for an object
    // that is floating or whose last Release is under way. For tables of plain pointers that hand
    // out owned references.
    int TryAddRef();

protected:
    // Subtracts 1 and returns the new count, destroying nothing: for subclasses whose last release
    // recycles instead of deleting.
    int DecRef() { return m_counter.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    // Sets the count of an object that no other thread can reach yet (made, or taken back for
    // reuse, and not handed out): a plain store. AddRef's atomic addition would first wait for
    // every earlier write of this thread to reach the cache, such as those that just reset a
    // recycled object whose lines another core released.
    void SetUnsharedCount(int count) { m_counter.store(count, std::memory_order_relaxed); }
    // What the Release that brings the count to 0 does with the object, on the releasing thread:
    // deletes it. A subclass that keeps released objects for reuse takes it over instead.
    virtual void OnLastRelease() { delete this; }

private:
    std::atomic<std::int32_t> m_counter{0};
};

class CXObject : public IReferable { };

// Appends the object to the release queue; the caller's reference passes to the queue. Any thread.
void ReleaseLater(IReferable* object);

// Releases everything queued before this call; objects queued meanwhile wait for the next drain.
// Returns 1 when at least one object was released, else 0. Any thread; drains take turns.
int DrainReleaseQueue();

// The function ReleaseLater calls when it queues the first object since the last drain, so that
// the thread that drains may sleep until there is something to release (null: none). Any thread.
void SetReleaseQueueWaker(void (*waker)());

}  // namespace XBASIC
