#include "media/FrameInfo.h"

#include "base/OSUtils.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace NSXPTL {

namespace {

constexpr int kRates[] = {4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};

// n bytes (copied from data, or zero without it) and room for a NUL after them; null without memory.
char* NewBytes(const char* data, int n)
{
    char* bytes = new (std::nothrow) char[static_cast<std::size_t>(n) + 1];
    if (!bytes)
        return nullptr;
    if (data && n > 0)
        std::memcpy(bytes, data, static_cast<std::size_t>(n));
    else if (n > 0)
        std::memset(bytes, 0, static_cast<std::size_t>(n));
    return bytes;
}

// The room a pool gives a new descriptor: n rounded up to the next quarter step between two powers
// of two (at least 256 bytes, at most a quarter more than n), so that frames of nearly the same
// size reuse each other's descriptors.
int RoomClass(int n)
{
    if (n <= 256)
        return 256;
    std::int64_t low = 256;
    while (low * 2 < n)
        low *= 2;
    const std::int64_t step = low / 4;
    const std::int64_t rounded = (n + step - 1) / step * step;
    return rounded < INT_MAX ? static_cast<int>(rounded) : n;
}

}  // namespace

int AudioRateFromCode(int code)
{
    if (code >= 1 && code <= 9)
        return kRates[code - 1];
    return 8000;
}

int AudioCodeFromRate(int rate)
{
    for (int i = 0; i < 9; ++i)
        if (kRates[i] == rate)
            return i + 1;
    return 2;
}

void DateTimeFromWord(std::uint32_t word, int& year, int& month, int& day, int& hour, int& minute, int& second)
{
    second = static_cast<int>(word & 0x3F);
    minute = static_cast<int>((word >> 6) & 0x3F);
    hour = static_cast<int>((word >> 12) & 0x1F);
    day = static_cast<int>((word >> 17) & 0x1F);
    month = static_cast<int>((word >> 22) & 0x0F);
    year = static_cast<int>(word >> 26) + 2000;
}

std::uint32_t DateTimeToWord(int year, int month, int day, int hour, int minute, int second)
{
    return (static_cast<std::uint32_t>(second) & 0x3F) | (static_cast<std::uint32_t>(minute) & 0x3F) << 6 |
        (static_cast<std::uint32_t>(hour) & 0x1F) << 12 | (static_cast<std::uint32_t>(day) & 0x1F) << 17 |
        (static_cast<std::uint32_t>(month) & 0x0F) << 22 | (static_cast<std::uint32_t>(year - 2000) & 0x3F) << 26;
}

void SetAudioFormat(FRAME_INFO& frame, int codec, int rateCode)
{
    frame.channels = 1;
    frame.sampleRate = AudioRateFromCode(rateCode);
    frame.bitsPerSample = codec == 7 || codec == 30 ? 8 : 16;
}

FRAME_INFO::FRAME_INFO() = default;

FRAME_INFO::FRAME_INFO(const FRAME_INFO& other) : XBASIC::CXObject()
{
    CopyFrom(other);
}

FRAME_INFO::FRAME_INFO(const char* data, int n)
{
    const int size = n > 0 ? n : 0;
    char* copy = NewBytes(data, size);
    if (!copy)
        return;
    Adopt(copy, size);
    frameLength = payloadLength = size;
    payload = frame;
}

FRAME_INFO::~FRAME_INFO()
{
    FreeBytes();
}

void FRAME_INFO::OnLastRelease()
{
    CFramePool* pool = m_pool;
    m_pool = nullptr;
    if (pool)
        pool->Return(this);
    else
        delete this;
}

FRAME_INFO* FRAME_INFO::Allocate(int n)
{
    if (n < 0)
        return nullptr;
    void* block = ::operator new(sizeof(FRAME_INFO) + static_cast<std::size_t>(n) + 1, std::nothrow);
    if (!block)
        return nullptr;
    auto* f = ::new (block) FRAME_INFO;
    f->m_inlineRoom = n;
    f->m_bytes = f->InlineBytes();
    f->m_room = n;
    return f;
}

FRAME_INFO* FRAME_INFO::WithRoom(int n)
{
    FRAME_INFO* f = Allocate(n);
    if (!f)
        return nullptr;
    std::memset(f->m_bytes, 0, static_cast<std::size_t>(n));
    f->Fill(n);
    return f;
}

void FRAME_INFO::FreeBytes()
{
    const bool hasInline = m_inlineRoom >= 0;
    if (m_bytes != nullptr && (!hasInline || m_bytes != InlineBytes()))
        delete[] m_bytes;
    // A descriptor with a room of its own falls back to it: a kept one always has that room.
    m_bytes = hasInline ? InlineBytes() : nullptr;
    m_room = hasInline ? m_inlineRoom : 0;
    m_size = 0;
}

int FRAME_INFO::Reserve(int n, int kept)
{
    if (n <= m_room)
        return 0;
    char* bytes = new (std::nothrow) char[static_cast<std::size_t>(n) + 1];
    if (!bytes)
        return -1;
    kept = std::min(kept, m_room);
    if (kept > 0)
        std::memcpy(bytes, m_bytes, static_cast<std::size_t>(kept));
    FreeBytes();
    m_bytes = bytes;
    m_room = n;
    return 0;
}

void FRAME_INFO::Fill(int n)
{
    m_size = n;
    m_bytes[n] = '\0';
    frame = reinterpret_cast<unsigned char*>(m_bytes);
    UpdatePayloadPointer();
}

void FRAME_INFO::ResetFields()
{
    frame = payload = nullptr;
    frameLength = payloadLength = 0;
    type = FRAME_TYPE_NONE;
    subtype = codec = 0;
    year = month = day = hour = minute = second = 0;
    timeStamp = 0;
    frameRate = 25;
    width = height = channels = bitsPerSample = sampleRate = videoFlags = keyByte = 0;
    position = 0;
}

void FRAME_INFO::CopyFields(const FRAME_INFO& other)
{
    frameLength = other.frameLength;
    payloadLength = other.payloadLength;
    type = other.type;
    subtype = other.subtype;
    codec = other.codec;
    year = other.year;
    month = other.month;
    day = other.day;
    hour = other.hour;
    minute = other.minute;
    second = other.second;
    timeStamp = other.timeStamp;
    frameRate = other.frameRate;
    width = other.width;
    height = other.height;
    channels = other.channels;
    bitsPerSample = other.bitsPerSample;
    sampleRate = other.sampleRate;
    videoFlags = other.videoFlags;
    keyByte = other.keyByte;
    position = other.position;
    UpdatePayloadPointer();
}

void FRAME_INFO::CopyFrom(const FRAME_INFO& other)
{
    // The other's frame length counts only when its bytes really hold that many.
    int n = other.frame && other.frameLength > 0 ? other.frameLength : 0;
    if (other.m_bytes && other.frame) {
        const std::int64_t room = other.m_bytes + other.m_size - reinterpret_cast<char*>(other.frame);
        if (n > room)
            n = room > 0 ? static_cast<int>(room) : 0;
    }
    char* copy = NewBytes(reinterpret_cast<const char*>(other.frame), n);
    if (copy) {
        Adopt(copy, n);
    } else {
        Clear();
        n = 0;
    }
    CopyFields(other);
    frameLength = n;
    if (payloadLength > n)
        payloadLength = n;
    UpdatePayloadPointer();
}

void FRAME_INFO::Clear()
{
    FreeBytes();
    ResetFields();
}

void FRAME_INFO::Adopt(char* bytes, int n)
{
    FreeBytes();
    m_bytes = bytes;
    m_room = n;
    Fill(n);
}

void FRAME_INFO::UpdatePayloadPointer()
{
    payload = frame ? frame + frameLength - payloadLength : nullptr;
}

void FRAME_INFO::SetTime(std::int64_t ms)
{
    OS::SXTime local{};
    OS::TimeToSXTime(static_cast<std::uint64_t>(ms / 1000), local);
    SetTime(ms, local);
}

void FRAME_INFO::SetTime(std::int64_t ms, const OS::SXTime& local)
{
    timeStamp = ms;
    year = local.year;
    month = local.month;
    day = local.day;
    hour = local.hour;
    minute = local.minute;
    second = local.second;
}

int FRAME_INFO::SetPayloadLength()
{
    if (!m_bytes || !frame || frameLength < 8 || frame[0] != 0 || frame[1] != 0 || frame[2] != 1)
        return -1;
    // Where each code keeps its payload length: offset, byte count, header size.
    int at = 4, count = 3, header = 8;
    switch (frame[3]) {
    case 0xF9:
    case 0xFA:
        at = 6, count = 2;
        break;
    case 0xFC:
    case 0xFE:
    case 0xED:
        at = 12, header = 16;
        break;
    case 0xEA:
        at = 14, count = 2, header = 16;
        break;
    case 0xEC:
    case 0xEE:
        at = 20, header = 24;
        break;
    default:
        break;
    }
    if (frameLength < header)
        return -1;
    const auto value = static_cast<std::uint32_t>(payloadLength);
    for (int i = 0; i < count; ++i)
        frame[at + i] = static_cast<unsigned char>(value >> (8 * i));
    return 0;
}

int FRAME_INFO::GetRateCode() const
{
    return AudioCodeFromRate(sampleRate);
}

CFramePool::Owner CFramePool::Create()
{
    return Owner(new CFramePool);
}

CFramePool::CFramePool()
{
    m_ready.reserve(kKeptFrames);
    m_returned.reserve(kKeptFrames);
}

CFramePool::~CFramePool() = default;

FRAME_INFO* CFramePool::Make(int n)
{
    if (n < 0)
        return nullptr;
    const int wanted = RoomClass(n);
    // The smallest room that fits and is at most twice the room a new one would get (a small frame
    // does not hold a large frame's bytes); of equal ones the one kept last, whose memory is
    // likeliest still in a cache.
    auto fit = [&] {
        std::size_t best = m_ready.size();
        for (std::size_t i = m_ready.size(); i-- > 0;) {
            const int room = m_ready[i].room;
            if (room >= n && room / 2 <= wanted && (best == m_ready.size() || room < m_ready[best].room)) {
                best = i;
                if (room <= wanted)
                    break;
            }
        }
        return best;
    };
    // A room of another size class is taken only when the released ones bring none of this one.
    std::size_t best = fit();
    if ((best == m_ready.size() || m_ready[best].room > wanted) && TakeReturned())
        best = fit();
    if (best == m_ready.size())
        MakeRoom(wanted);
    FRAME_INFO* found = nullptr;
    if (best < m_ready.size()) {
        found = m_ready[best].frame;
        m_readyBytes -= m_ready[best].room;
        m_ready.erase(m_ready.begin() + static_cast<std::ptrdiff_t>(best));
        ShowReady();
        found->ResetFields();
        found->m_size = 0;
    } else {
        found = FRAME_INFO::Allocate(wanted);
        if (!found)
            return nullptr;
    }
    found->m_pool = this;
    found->SetUnsharedCount(1);
    ++m_made;
    return found;
}

bool CFramePool::TakeReturned()
{
    const std::size_t before = m_ready.size();
    {
        XBASIC::CSpinHold hold(m_lock);
        // The bounds leave room for both lists together, so the parser's never exceeds them.
        m_ready.insert(m_ready.end(), m_returned.begin(), m_returned.end());
        m_readyBytes += m_returnedBytes;
        m_returned.clear();
        m_returnedBytes = 0;
        ShowReady();
    }
    // The releasing thread wrote the first and last lines of each descriptor (its count, its room
    // and pool), and the next frames write them again: asked for all at once, they come over
    // together instead of one stall per frame made.
    for (std::size_t i = before; i < m_ready.size(); ++i) {
        const char* frame = reinterpret_cast<const char*>(m_ready[i].frame);
        __builtin_prefetch(frame, 1);
        __builtin_prefetch(frame + sizeof(FRAME_INFO) - 1, 1);
    }
    return m_ready.size() > before;
}

void CFramePool::ShowReady()
{
    m_readyShown.store(m_ready.size(), std::memory_order_relaxed);
    m_readyBytesShown.store(m_readyBytes, std::memory_order_relaxed);
}

void CFramePool::MakeRoom(int room)
{
    // A miss with the store at its bound drops the descriptor kept longest, so that a store filled
    // with sizes the stream no longer uses makes room for those it does.
    if (!m_ready.empty() && (m_ready.size() >= kKeptFrames || m_readyBytes + room > kKeptBytes)) {
        m_readyBytes -= m_ready.front().room;
        delete m_ready.front().frame;
        m_ready.erase(m_ready.begin());
        ShowReady();
    }
}

void CFramePool::Return(FRAME_INFO* frame)
{
    // A frame that outgrew the room it was made with holds a second block besides it: only the room
    // made with it is kept, so that what the store counts is what it holds.
    if (frame->m_bytes != frame->InlineBytes())
        frame->FreeBytes();
    bool kept = false;
    bool last = false;
    {
        XBASIC::CSpinHold hold(m_lock);
        ++m_back;
        if (m_closed) {
            last = m_back == m_made;
        } else if (m_readyShown.load(std::memory_order_relaxed) + m_returned.size() < kKeptFrames &&
                   m_readyBytesShown.load(std::memory_order_relaxed) + m_returnedBytes + frame->m_room <= kKeptBytes) {
            m_returned.push_back({frame, frame->m_room});
            m_returnedBytes += frame->m_room;
            kept = true;
        }
    }
    if (!kept)
        delete frame;
    if (last)
        delete this;
}

void CFramePool::Close()
{
    // Everything the pool holds is taken out first: once it is closed, the release of its last
    // frame on another thread deletes it.
    std::vector<Kept> ready;
    ready.swap(m_ready);
    m_readyBytes = 0;
    std::vector<Kept> returned;
    bool last = false;
    {
        XBASIC::CSpinHold hold(m_lock);
        m_closed = true;
        returned.swap(m_returned);
        m_returnedBytes = 0;
        last = m_back == m_made;
    }
    for (const Kept& k : ready)
        delete k.frame;
    for (const Kept& k : returned)
        delete k.frame;
    if (last)
        delete this;
}

std::size_t CFramePool::KeptFrames() const
{
    XBASIC::CSpinHold hold(m_lock);
    return m_ready.size() + m_returned.size();
}

std::int64_t CFramePool::KeptBytes() const
{
    XBASIC::CSpinHold hold(m_lock);
    return m_readyBytes + m_returnedBytes;
}

}  // namespace NSXPTL
