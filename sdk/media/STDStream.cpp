/*
 * Cuts a byte stream into units that start with 00 00 01 and a code, and turns them into frames
 * with type, format and time. Units arrive whole through OnUnit or in pieces through BeginUnit and
 * GatherUnit, and both paths end in Hold. A held unit reaches the queue once the next valid
 * header, another unit or a flush completes it, while a bad header discards it. Dated units set
 * the base time that later undated ones count from, so units must be completed in stream order.
 * PackFrame goes the other way, from frame fields to unit bytes.
 */
#include "media/STDStream.h"

#include "base/OSUtils.h"
#include "base/XLog.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

using NSXPTL::FRAME_INFO;

namespace {

std::uint32_t Le16(const unsigned char* p)
{
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t Le24(const unsigned char* p)
{
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16;
}

std::uint32_t Le32(const unsigned char* p)
{
    return Le24(p) | static_cast<std::uint32_t>(p[3]) << 24;
}

// With 16 bytes the code and the length field of every 8-byte and 16-byte header can be read.
constexpr int kMinimumHeld = 16;

}  // namespace

bool CSTDStream::IsUnitCode(unsigned char code)
{
    switch (code) {
    case 0xEA:
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xF9:
    case 0xFA:
    case 0xFC:
    case 0xFD:
    case 0xFE:
        return true;
    default:
        return false;
    }
}

int CSTDStream::UnitHeaderSize(unsigned char code)
{
    switch (code) {
    case 0xFC:
    case 0xFE:
    case 0xED:
    case 0xEA:
        return 16;
    case 0xEC:
    case 0xEE:
        return 24;
    default:
        return 8;
    }
}

// Reads the little-endian length field, whose place and width depend on the code; the whole header
// must be present. An FD unit with 34 12 00 at bytes 4 to 6 has 0x1234 = 4660 payload bytes.
int CSTDStream::UnitPayloadLength(const unsigned char* unit)
{
    switch (unit[3]) {
    case 0xFC:
    case 0xFE:
    case 0xED:
        return static_cast<int>(Le24(unit + 12));
    case 0xEC:
    case 0xEE:
        return static_cast<int>(Le24(unit + 20));
    case 0xFD:
        return static_cast<int>(Le24(unit + 4));
    case 0xEA:
        return static_cast<int>(Le16(unit + 14));
    case 0xFA:
    case 0xF9:
        return static_cast<int>(Le16(unit + 6));
    default:
        return static_cast<int>(Le24(unit + 4));
    }
}

CSTDStream::CSTDStream(IDataParserUser* user, int max) : CStream(user, max), m_pool(NSXPTL::CFramePool::Create()) { }

CSTDStream::~CSTDStream()
{
    DropUnit();
    ReleasePending();
    // m_pool closes: frames still held elsewhere are deleted when released, the pool with the last.
}

int CSTDStream::InputData(const char* data, int n)
{
    // The count lets StartOver tell how far into the input the stream broke off.
    if (data != nullptr && n > 0)
        m_input += static_cast<std::uint64_t>(n);
    return CStream::InputData(data, n);
}

void CSTDStream::Reset()
{
    // Only the unit still being gathered is dropped here; a complete one in m_pending is left for
    // LoseUnits to pass on.
    DropUnit();
    CStream::Reset();
}

void CSTDStream::DropUnit()
{
    if (m_unit)
        m_unit->Release();
    m_unit = nullptr;
}

// Makes room for size bytes, which must not exceed UnitLength(). The room at least doubles, so a
// long unit arriving in small pieces is not moved for each one, but it is capped at the unit's
// length: from 64 KB, a need of 70 KB gives 128 KB, or 100 KB if the unit is that long.
int CSTDStream::ReserveUnit(int size)
{
    const int room = m_unit ? m_unit->Room() : 0;
    if (m_unit && size <= room)
        return 0;
    // Doubled in 64 bits, since twice a large room would overflow an int.
    const std::int64_t doubled = std::max<std::int64_t>(kFirstBlock, 2 * static_cast<std::int64_t>(room));
    const int capacity = static_cast<int>(std::min<std::int64_t>(UnitLength(), std::max<std::int64_t>(size, doubled)));
    if (m_unit)
        return m_unit->Reserve(capacity, UnitGathered());
    m_unit = m_pool->Make(capacity);
    return m_unit ? 0 : -1;
}

int CSTDStream::BeginUnit(int, const char* data, int n)
{
    DropUnit();
    if (ReserveUnit(n) < 0) {
        DropUnit();
        return -1;
    }
    std::memcpy(m_unit->Bytes(), data, static_cast<std::size_t>(n));
    return 1;
}

int CSTDStream::GatherUnit(const char* data, int n)
{
    // UnitGathered() serves as the write offset, so it must not yet count the n bytes passed in.
    const int filled = UnitGathered();
    if (ReserveUnit(filled + n) < 0)
        return -1;
    std::memcpy(m_unit->Bytes() + filled, data, static_cast<std::size_t>(n));
    if (filled + n < UnitLength())
        return 0;
    // The gathering reference passes to the held unit.
    FRAME_INFO* unit = m_unit;
    unit->Fill(UnitLength());
    // Cleared before Hold, so that DropUnit can no longer release a unit that now belongs to
    // m_pending.
    m_unit = nullptr;
    Hold(unit);
    return 0;
}

void CSTDStream::ReleasePending()
{
    if (m_pending)
        m_pending->Release();
    m_pending = nullptr;
}

// Returns 0 to ask for more bytes, -1 when the bytes are no unit header, else header plus payload.
// It also settles the fate of the held unit: a valid header completes it, a bad one discards it
// and makes video wait for a key frame.
int CSTDStream::GetUnitLength(const char* data, int n)
{
    if (n < kMinimumHeld)
        return 0;
    const auto* unit = reinterpret_cast<const unsigned char*>(data);
    if (unit[0] != 0 || unit[1] != 0 || unit[2] != 1 || !IsUnitCode(unit[3])) {
        XB_Log(__FILE__, __LINE__, 6, XBASIC::GetLogTag(), "", "", "", ">>>>>>>Stream Data Loss[%x]<<<<<<\n",
               static_cast<unsigned>(unit[0]) << 24 | static_cast<unsigned>(unit[1]) << 16 |
                   static_cast<unsigned>(unit[2]) << 8 | unit[3]);
        m_waitKeyFrame = 1;
        ReleasePending();
        return -1;
    }
    // Done before the wait below; a second call for the same header finds nothing pending and
    // changes nothing.
    FlushPending();
    // The 24-byte headers keep their length beyond the 16 bytes that tell the unit's kind: wait for
    // the whole header rather than read a length that has not arrived.
    const int header = UnitHeaderSize(unit[3]);
    if (n < header)
        return 0;
    return header + UnitPayloadLength(unit);
}

// Finds where to go on after a bad header and returns the bytes to skip, 0 while too few are
// there. Only FA and FC units count as a start. Without a match the last 4 bytes are kept, as a
// start code may be cut off there: of 100 bytes, 96 are skipped.
int CSTDStream::FindUnitStart(const char* data, int n)
{
    if (n < kMinimumHeld)
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    int skip = n - 4;
    for (int i = 0; i < n - 4; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] == 0xFA || bytes[i + 3] == 0xFC)) {
            skip = i;
            break;
        }
    }
    m_position += static_cast<std::uint32_t>(skip);
    return skip;
}

int CSTDStream::OnUnit(const char* data, int n)
{
    // A unit is held back until the next one's header shows it complete; one held already (the
    // parser never passes two without asking the length in between) is completed first.
    FRAME_INFO* copy = m_pool->Make(n);
    if (!copy)
        return -1;
    std::memcpy(copy->Bytes(), data, static_cast<std::size_t>(n));
    copy->Fill(n);
    Hold(copy);
    return 0;
}

void CSTDStream::Hold(FRAME_INFO* unit)
{
    // The older unit must go first: frame order, times and positions all depend on it.
    FlushPending();
    m_pending = unit;
}

void CSTDStream::FlushPending()
{
    if (!m_pending)
        return;
    // The held reference passes to this function, and on to the queue.
    FRAME_INFO* frame = m_pending;
    m_pending = nullptr;
    // Needed before the key-frame test, which uses the type and subtype set here. It also counts a
    // video unit that is then dropped, so the times of the units after it stay right.
    FillFrameInfo(*frame);
    // Only video waits for a key frame; audio and information units pass.
    if (frame->type == NSXPTL::FRAME_TYPE_VIDEO && m_waitKeyFrame && frame->subtype != NSXPTL::FRAME_SUBTYPE_KEY) {
        frame->Release();
        return;
    }
    if (frame->type == NSXPTL::FRAME_TYPE_VIDEO && frame->subtype == NSXPTL::FRAME_SUBTYPE_KEY)
        m_waitKeyFrame = 0;
    // The frame's position is where it starts, so the total grows only afterwards.
    frame->position = m_position;
    m_position += static_cast<std::uint32_t>(frame->frameLength);
    PushFrame(frame);
}

void CSTDStream::SetDateWord(FRAME_INFO& f, std::uint32_t word)
{
    NSXPTL::DateTimeFromWord(word, m_year, m_month, m_day, m_hour, m_minute, m_second);
    f.year = m_year;
    f.month = m_month;
    f.day = m_day;
    f.hour = m_hour;
    f.minute = m_minute;
    f.second = m_second;
    // The conversion reads the time zone again each time, a system call per key frame: the start
    // of the hour is converted once, and a unit of the same hour adds its minutes and seconds (the
    // zone's changes fall on whole hours).
    const std::uint32_t hourWord = word & ~kMinuteSecondBits;
    if (!m_hourKnown || hourWord != m_hourWord) {
        const OS::SXTime start{m_year, m_month, m_day, m_hour, 0, 0};
        m_hourStart = static_cast<std::int64_t>(start.ToTime());
        m_hourWord = hourWord;
        m_hourKnown = true;
    }
    // For 14:05:07 the cached start of 14:00 gets 5 * 60 + 7 = 307 seconds added, then the sum
    // becomes milliseconds.
    SetBaseTime((m_hourStart + m_minute * 60 + m_second) * 1000);
    f.timeStamp = m_baseTime;
}

// Starts a new count of undated units at ms and learns the seconds between dated ones. An interval
// of 1 to 10 s is adopted when it has come four times running: with 2 s, the first sets
// m_lastInterval and the next three raise m_repeatCount to 3. A different interval starts the
// count again.
void CSTDStream::SetBaseTime(std::int64_t ms)
{
    m_unitsLost = false;
    const std::int64_t d = (ms - m_baseTime) / 1000;
    if (d >= 1 && d <= 10) {
        if (d == m_lastInterval) {
            if (++m_repeatCount >= 3) {
                m_keyInterval = static_cast<int>(d);
                // No accepted interval is 0, so the next one starts a fresh count.
                m_lastInterval = 0;
                m_repeatCount = 0;
            }
        } else {
            m_lastInterval = static_cast<int>(d);
            m_repeatCount = 0;
        }
    } else {
        m_repeatCount = 0;
    }
    m_baseTime = ms;
    m_videoCounter = 0;
    m_audioCounter = 0;
}

void CSTDStream::SetFrameTime(FRAME_INFO& f, std::int64_t ms)
{
    const auto second = static_cast<std::uint64_t>(ms / 1000);
    // Frames within the same second share one conversion to local time; only the milliseconds
    // differ.
    if (!m_localKnown || second != m_localSecond) {
        OS::TimeToSXTime(second, m_local);
        m_localSecond = second;
        m_localKnown = true;
    }
    f.SetTime(ms, m_local);
}

void CSTDStream::FillFrameInfo(FRAME_INFO& f)
{
    const unsigned char* u = f.frame;
    const int code = u[3];
    f.frameLength = f.Size();
    const int header = UnitHeaderSize(static_cast<unsigned char>(code));
    // A unit shorter than its header gets an empty payload rather than a negative length.
    f.payloadLength = f.frameLength >= header ? f.frameLength - header : 0;
    switch (code) {
    case 0xFC:
    case 0xFE:
    case 0xEC:
    case 0xEE: {
        f.type = NSXPTL::FRAME_TYPE_VIDEO;
        f.subtype = NSXPTL::FRAME_SUBTYPE_KEY;
        int rate, width8, height8;
        std::uint32_t word;
        if (code == 0xFC || code == 0xFE) {
            f.codec = u[4] & 0x0F;
            // Sizes are stored in steps of 8 pixels with 10 bits, the upper two in byte 4. A width
            // of 2560 is 320 = 0x140: byte 6 holds 40 and bits 4 and 5 of byte 4 hold 1.
            width8 = u[6] | (u[4] >> 4 & 3) << 8;
            height8 = u[7] | (u[4] >> 6 & 3) << 8;
            rate = u[5] & 0x1F;
            f.videoFlags = u[5] >> 5;
            f.keyByte = u[4];
            word = Le32(u + 8);
        } else {
            // One word packs width and height (10 bits each), frame rate (6) and codec (4), from
            // the lowest bit up.
            const std::uint32_t sizes = Le32(u + 12);
            width8 = static_cast<int>(sizes & 0x3FF);
            height8 = static_cast<int>(sizes >> 10 & 0x3FF);
            rate = static_cast<int>(sizes >> 20 & 0x3F);
            f.codec = static_cast<int>(sizes >> 26 & 0x0F);
            word = Le32(u + 16);
        }
        SetDateWord(f, word);
        f.frameRate = rate;
        f.width = m_width = width8 * 8;
        f.height = m_height = height8 * 8;
        m_lastVideoCodec = f.codec;
        // m_frameRate divides in the time of the units that follow, so a rate of 0 must not get
        // into it; the earlier rate stays in use.
        if (rate >= 1 && rate <= 99)
            m_frameRate = rate;
        break;
    }
    case 0xFD:
    case 0xED: {
        ++m_videoCounter;
        f.type = NSXPTL::FRAME_TYPE_VIDEO;
        f.subtype = NSXPTL::FRAME_SUBTYPE_OTHER;
        f.codec = m_lastVideoCodec;
        // The time is counted from the last dated unit. At 25 frames a second and an interval of 2
        // s, unit 10 lies 400 ms after the base; from unit 50 on the time stays at 1992 ms, short
        // of the next key frame expected at 2000.
        std::int64_t t = m_videoCounter < m_frameRate * m_keyInterval
            ? m_baseTime + static_cast<std::int64_t>(m_videoCounter) * 1000 / m_frameRate
            : m_baseTime + static_cast<std::int64_t>(m_keyInterval) * 1000 - 8;
        if (t == 0)
            t = m_baseTime;
        SetFrameTime(f, t);
        f.frameRate = m_frameRate;
        f.width = m_width;
        f.height = m_height;
        break;
    }
    case 0xFA:
    case 0xEA: {
        ++m_audioCounter;
        f.type = NSXPTL::FRAME_TYPE_AUDIO;
        f.subtype = 0;
        int codec = code == 0xFA ? u[4] : (u[12] & 0x1F);
        const int rateCode = code == 0xFA ? u[5] : u[9];
        if (codec == 10)
            codec = 22;
        f.codec = codec;
        NSXPTL::SetAudioFormat(f, codec, rateCode);
        // A rate of 50 places units 20 ms apart. Audio of another codec or payload length gets
        // rate 0 and so time 0, which also keeps the division below from a zero rate.
        m_audioFrameRate = (codec == 14 || codec == 22) && f.payloadLength == 160 ? 50 : 0;
        std::int64_t t = 0;
        // Units lost before any dated unit leave the count without a base to count from.
        if (m_audioFrameRate > 0 && !(m_unitsLost && m_baseTime == 0)) {
            t = m_audioCounter < m_audioFrameRate * m_keyInterval
                ? m_baseTime + static_cast<std::int64_t>(m_audioCounter) * 1000 / m_audioFrameRate
                : m_baseTime + static_cast<std::int64_t>(m_keyInterval) * 1000 - 8;
            if (t == 0)
                t = m_baseTime;
        }
        SetFrameTime(f, t);
        f.frameRate = m_audioCounter;
        break;
    }
    default:
        f.type = NSXPTL::FRAME_TYPE_INFO;
        f.codec = 0;
        f.subtype = u[4];
        // The date word lies in the first 4 payload bytes: a shorter payload carries none.
        if (code == 0xF9 && u[4] == 6 && f.frameLength >= 12)
            SetDateWord(f, Le32(u + 8));
        break;
    }
    f.UpdatePayloadPointer();
}

NSXPTL::FRAME_INFO* CSTDStream::PopFrameFlush()
{
    // The last unit of a stream has no successor to complete it, so it is completed here once the
    // queue is empty. It may be dropped while waiting for a key frame, and then there is still
    // nothing to pop.
    if (!HasFrames())
        FlushPending();
    return PopFrame();
}

int CSTDStream::GetKeyInterval()
{
    return m_keyInterval;
}

// Forgets the held unit and the clock, while size, codec and frame rate stay. The interval returns
// to 10, the longest that can be learned, and -1 matches no interval, so learning starts afresh.
void CSTDStream::ResetStream()
{
    ReleasePending();
    m_year = m_month = m_day = m_hour = m_minute = m_second = 0;
    m_baseTime = 0;
    m_videoCounter = m_audioCounter = 0;
    m_keyInterval = 10;
    m_lastInterval = -1;
    m_repeatCount = 0;
}

void CSTDStream::LoseUnits()
{
    // The held unit came before the loss, so it is passed on before the wait for a key frame could
    // drop it.
    FlushPending();
    m_waitKeyFrame = 1;
    m_unitsLost = true;
}

std::uint64_t CSTDStream::StartOver(std::uint64_t& at)
{
    at = 0;
    // Nothing came since the stream last started over: no seam.
    if (m_input == 0)
        return 0;
    // Taken before Reset, while the parser still holds its bytes. After 1000 bytes of input with
    // 40 held, at becomes 960 and 40 is returned.
    const auto dropped = static_cast<std::uint64_t>(HeldBytes());
    at = m_input - dropped;
    m_input = 0;
    Reset();
    LoseUnits();
    // Bytes passed over count as skipped ones do.
    m_position += static_cast<std::uint32_t>(dropped);
    return dropped;
}

// Builds an FC, FD, FA or F9 unit from the fields of d and a new payload, in the layout
// FillFrameInfo reads. The caller gets one reference; null means a bad payload, one too long for
// the length field, or no memory.
NSXPTL::FRAME_INFO* CSTDStream::PackFrame(const FRAME_INFO& d, const char* payload, int n)
{
    if (n < 0 || (n > 0 && !payload))
        return nullptr;
    const bool key = d.type == NSXPTL::FRAME_TYPE_VIDEO && d.subtype == NSXPTL::FRAME_SUBTYPE_KEY;
    const int header = key ? 16 : 8;
    // The length field of audio and information units has 16 bits, that of video units 24.
    const int largest = d.type == NSXPTL::FRAME_TYPE_VIDEO ? 0xFFFFFF : 0xFFFF;
    if (n > largest)
        return nullptr;
    auto* f = FRAME_INFO::WithRoom(header + n);
    if (!f)
        return nullptr;
    f->AddRef();
    f->CopyFields(d);
    // Set after CopyFields, so that the lengths and the payload pointer describe the new payload
    // and not that of d.
    f->frameLength = header + n;
    f->payloadLength = n;
    f->UpdatePayloadPointer();
    unsigned char* u = f->frame;
    // Clears the header first, so the start code's zeros and the header bytes not set below are 0.
    std::memset(u, 0, static_cast<std::size_t>(header));
    if (n > 0)
        std::memcpy(u + header, payload, static_cast<std::size_t>(n));
    u[2] = 1;
    const auto length = static_cast<std::uint32_t>(n);
    switch (d.type) {
    case NSXPTL::FRAME_TYPE_VIDEO:
        if (key) {
            const int width8 = d.width / 8;
            const int height8 = d.height / 8;
            u[3] = 0xFC;
            // Byte 4 takes the codec in its low 4 bits and bits 8 and 9 of both sizes above it;
            // the casts below keep the low 8 bits.
            u[4] = static_cast<unsigned char>((d.codec & 0x0F) | (width8 >> 8 & 3) << 4 | (height8 >> 8 & 3) << 6);
            u[5] = static_cast<unsigned char>((d.frameRate & 0x1F) | (d.videoFlags & 7) << 5);
            u[6] = static_cast<unsigned char>(width8);
            u[7] = static_cast<unsigned char>(height8);
            OS::WriteLE32(NSXPTL::DateTimeToWord(d.year, d.month, d.day, d.hour, d.minute, d.second), u + 8);
            // A payload of 1000 bytes is written as E8 03 00, and the whole unit is 1016 bytes
            // long.
            u[12] = static_cast<unsigned char>(length);
            u[13] = static_cast<unsigned char>(length >> 8);
            u[14] = static_cast<unsigned char>(length >> 16);
        } else if (d.subtype == NSXPTL::FRAME_SUBTYPE_OTHER) {
            u[3] = 0xFD;
            u[4] = static_cast<unsigned char>(length);
            u[5] = static_cast<unsigned char>(length >> 8);
            u[6] = static_cast<unsigned char>(length >> 16);
        }
        break;
    case NSXPTL::FRAME_TYPE_AUDIO:
        u[3] = 0xFA;
        u[4] = static_cast<unsigned char>(d.codec);
        u[5] = static_cast<unsigned char>(d.GetRateCode());
        u[6] = static_cast<unsigned char>(length);
        u[7] = static_cast<unsigned char>(length >> 8);
        break;
    case NSXPTL::FRAME_TYPE_INFO:
        u[3] = 0xF9;
        u[4] = static_cast<unsigned char>(d.subtype);
        u[6] = static_cast<unsigned char>(length);
        u[7] = static_cast<unsigned char>(length >> 8);
        break;
    default:
        break;
    }
    return f;
}
