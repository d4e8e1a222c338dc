// The descriptor of one frame of the device frame stream (NSXPTL::FRAME_INFO), the store of
// released descriptors a frame parser reuses (CFramePool) and the audio format helpers the stream
// and the talk channel share. A descriptor belongs to one thread at a time; it is shared between
// threads only through its reference count. A pool: any thread.
#pragma once

#include "base/Referable.h"
#include "base/SpinLock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace OS {
struct SXTime;
}

namespace NSXPTL {

// Frame types of a descriptor.
enum : int {
    FRAME_TYPE_NONE = 0,
    FRAME_TYPE_VIDEO = 1,
    FRAME_TYPE_AUDIO = 2,
    FRAME_TYPE_INFO = 3,
};
// Video subtypes.
enum : int {
    FRAME_SUBTYPE_KEY = 0,
    FRAME_SUBTYPE_OTHER = 1,
};

// The sample rate in Hz of a one-byte rate code; 8000 for an unknown code.
int AudioRateFromCode(int code);
// The rate code of a sample rate; 2 (8000 Hz) for a rate not in the table.
int AudioCodeFromRate(int rate);
// The date-time word (bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day, 22-25 month,
// 26-31 year - 2000) into its six fields, and back (fields outside their bit widths are cut).
void DateTimeFromWord(std::uint32_t word, int& year, int& month, int& day, int& hour, int& minute, int& second);
std::uint32_t DateTimeToWord(int year, int month, int day, int hour, int minute, int second);

class CFramePool;

class FRAME_INFO : public XBASIC::CXObject {
public:
    FRAME_INFO();
    // A fresh copy of the other's unit bytes and all its fields.
    explicit FRAME_INFO(const FRAME_INFO& other);
    // A copy of raw bytes: frame length = payload length = n. Without memory (or for n < 0) it
    // holds no bytes: Size() 0 and a null frame pointer.
    FRAME_INFO(const char* data, int n);
    ~FRAME_INFO() override;
    FRAME_INFO& operator=(const FRAME_INFO&) = delete;

    // A descriptor made by WithRoom or a pool carries its bytes in the same block of memory, which
    // the class's delete frees whatever its size.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* block) { ::operator delete(block); }

    // A new descriptor (no reference taken) holding n zero bytes in the same allocation; null
    // without memory or for n < 0.
    static FRAME_INFO* WithRoom(int n);

    // Every field but the bytes (the pointers are recomputed from this descriptor's own bytes).
    void CopyFields(const FRAME_INFO& other);
    // The other's bytes (copied) and fields.
    void CopyFrom(const FRAME_INFO& other);
    // Frees the bytes and resets every field (frame rate 25).
    void Clear();
    // Makes room for n bytes, keeping the first kept bytes held; -1 without memory (nothing changes).
    int Reserve(int n, int kept);
    // The room's first n bytes (n <= Room()) become the frame: its size, the NUL after them and
    // the frame pointer.
    void Fill(int n);
    // Where the bytes go before Fill, and how many fit.
    char* Bytes() { return m_bytes; }
    int Room() const { return m_room; }
    // Time stamp = ms, date-time fields from ms / 1000 in local time.
    void SetTime(std::int64_t ms);
    // The same with the local date and time of ms / 1000 converted already (OS::TimeToSXTime).
    void SetTime(std::int64_t ms, const OS::SXTime& local);
    // Writes the payload length into the unit header in place, where the unit's code keeps it:
    // 0, or -1 when there are no bytes or the frame is shorter than its header or does not start
    // 00 00 01.
    int SetPayloadLength();
    // The rate code of the sample rate (2 for one not in the table).
    int GetRateCode() const;
    // Points the payload pointer at frame pointer + frame length - payload length.
    void UpdatePayloadPointer();

    // The number of bytes held.
    int Size() const { return m_size; }

    unsigned char* frame = nullptr;
    unsigned char* payload = nullptr;
    std::int32_t frameLength = 0;
    std::int32_t payloadLength = 0;
    std::int32_t type = FRAME_TYPE_NONE;
    std::int32_t subtype = 0;
    std::int32_t codec = 0;
    std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t timeStamp = 0;
    std::int32_t frameRate = 25;
    std::int32_t width = 0, height = 0;
    std::int32_t channels = 0;
    std::int32_t bitsPerSample = 0;
    std::int32_t sampleRate = 0;
    std::int32_t videoFlags = 0;
    std::int32_t keyByte = 0;
    std::int64_t position = 0;

protected:
    // The last release hands a descriptor of an open pool back to it, else deletes it.
    void OnLastRelease() override;

private:
    friend class CFramePool;

    // A descriptor with room for n bytes (and the NUL after them) in the same block; the bytes are
    // not cleared. Null without memory.
    static FRAME_INFO* Allocate(int n);
    // Frees the bytes held and takes over n bytes from new[] with room for one more, where it
    // writes the NUL every frame buffer carries after its bytes; the frame pointer becomes their
    // start.
    void Adopt(char* bytes, int n);
    void ResetFields();
    // Frees bytes of their own allocation; the room of the descriptor's block becomes its room again.
    void FreeBytes();
    char* InlineBytes() { return reinterpret_cast<char*>(this + 1); }

    char* m_bytes = nullptr;
    int m_size = 0;
    int m_room = 0;
    // The room made with the descriptor; -1 for a descriptor made by new alone.
    int m_inlineRoom = -1;
    // The pool the descriptor returns to on its last release; null when it is not a pool's.
    CFramePool* m_pool = nullptr;
};

// The released descriptors of one frame parser, kept with their bytes for its next frames: the
// parser's thread makes frames and the user's threads release them, so without it each frame
// costs an allocation on one thread and a free on another, which contend for the same heap.
// Released descriptors wait in a list under a lock; the parser's thread takes that list over
// whole when its own has no fit, so a frame costs no lock and no shared counter on its side.
// The pool lives until its parser has closed it and the last frame made from it has come back:
// a frame released after its parser ended is deleted, then the pool if it was the last.
// At most kKeptFrames descriptors and kKeptBytes bytes are kept.
// Threads: Make, Close and the counts the parser's only; a frame's last release any thread.
class CFramePool {
public:
    // Enough for a key frame or two and the frames of a few receives of a live link (one socket
    // buffer of a 1080p stream brings about twenty, and the user may release two receives' worth
    // before the parser makes its next frame); an application may hold a parser for each of many
    // channels, and each keeps this much at most.
    static constexpr std::size_t kKeptFrames = 128;
    static constexpr std::int64_t kKeptBytes = 1024 * 1024;

    // Closes the pool instead of deleting it.
    struct Closer {
        void operator()(CFramePool* pool) const { pool->Close(); }
    };
    using Owner = std::unique_ptr<CFramePool, Closer>;

    static Owner Create();
    CFramePool(const CFramePool&) = delete;
    CFramePool& operator=(const CFramePool&) = delete;

    // A descriptor of this pool holding one reference for the caller, with room for at least n
    // bytes and every field reset: a kept one whose room is the smallest that fits (never one more
    // than twice the room a new one would get), else a new one. Null without memory or for n < 0.
    FRAME_INFO* Make(int n);

    // The descriptors and bytes kept.
    std::size_t KeptFrames() const;
    std::int64_t KeptBytes() const;

private:
    friend class FRAME_INFO;

    // A kept descriptor with its room beside it: the search for a fit reads no descriptor.
    struct Kept {
        FRAME_INFO* frame;
        int room;
    };

    CFramePool();
    ~CFramePool();
    // Deletes the kept descriptors and keeps none from now on; the pool goes with the last frame.
    void Close();
    // A frame's last release: kept while open and within bounds, else deleted.
    void Return(FRAME_INFO* frame);
    // Appends the returned descriptors to the parser's own list; whether any came.
    bool TakeReturned();
    // Before a new descriptor is made for lack of a fit: makes room for one of room bytes.
    void MakeRoom(int room);
    // Tells the releasing threads what the parser's list holds now.
    void ShowReady();

    // The parser's own list, most recently kept last, and its byte count.
    std::vector<Kept> m_ready;
    std::int64_t m_readyBytes = 0;
    // Frames made, counted on the parser's thread; read by a release only once the pool is closed.
    std::int64_t m_made = 0;

    // Under m_lock: the descriptors released since the parser last took them and the frames come
    // back in all.
    alignas(64) mutable XBASIC::CSpinLock m_lock;
    std::vector<Kept> m_returned;
    std::int64_t m_returnedBytes = 0;
    std::int64_t m_back = 0;
    bool m_closed = false;
    // The size and bytes of the parser's list as it last showed them, read by a release under
    // m_lock. The list grows only under m_lock (TakeReturned shows it there); it shrinks on the
    // parser's thread alone, which shows it afterwards: a release never sees less than the list
    // holds, so the two lists together stay within the bounds, and a release after the parser
    // took frames from its list finds that room free (a count that only fell at each take would
    // turn away frames the store has room for, and each turned away costs a new allocation).
    std::atomic<std::size_t> m_readyShown{0};
    std::atomic<std::int64_t> m_readyBytesShown{0};
};

// Fills channels 1, the sample rate of the rate code and the bits per sample of the codec
// (8 for codecs 7 and 30, 16 for every other).
void SetAudioFormat(FRAME_INFO& frame, int codec, int rateCode);

}  // namespace NSXPTL
