// The parser of the device frame stream: cuts the units (00 00 01 xx header + payload) out of the
// bytes a device sends, describes each one as a frame (type, codec, size, picture size, date and
// time stamp) and queues it; and packs a descriptor and a payload back into a unit.
// A unit that arrives in pieces is gathered straight into its own buffer, which becomes the
// frame's bytes: each byte is copied once on its way from the input to the frame. Frames come
// from the stream's pool: a frame released on any thread returns there for the stream's next one.
// Not locked: its owner feeds and drains it from one thread.
#pragma once

#include "base/OSUtils.h"
#include "media/Stream.h"

#include <cstdint>
#include <memory>

class CSTDStream : public CStream {
public:
    CSTDStream(IDataParserUser* user, int max);
    ~CSTDStream() override;

    // Counts the bytes input since the stream last started over, then parses them.
    int InputData(const char* data, int n) override;
    // Drops the bytes held and the unit being gathered (not the held-back whole unit).
    void Reset() override;

    // Completes the held-back last unit when the queue is empty, then pops as PopFrame does.
    NSXPTL::FRAME_INFO* PopFrameFlush() override;
    // Seconds between dated units, as learned from the stream (10 until learned).
    int GetKeyInterval() override;
    // Forgets the clock and the held-back unit.
    virtual void ResetStream();
    // Its owner passed units of the stream over after the bytes input so far, which end with a
    // whole unit: that unit is complete and queued, and the loss is a fault in the stream as one
    // found in the bytes is: video frames wait for the next key frame, audio and information frames
    // go on. Audio is stamped from the last dated unit as ever; where none has come since the
    // clock was reset (the stream's first key frame was among the units lost), it has no time (0)
    // until one comes, rather than a time counted from 1970.
    void LoseUnits();
    // The stream starts over from a unit's header: its owner had the device send again (from a
    // position, or on a new link), and what comes next is no continuation of the bytes input so
    // far. Unless nothing came since the stream last started over, the bytes held of a unit not
    // known whole (its header may not be whole either) are dropped, and the seam is a fault in the
    // stream as LoseUnits has it: the held-back whole unit is complete and queued, video frames
    // wait for the next key frame. The bytes dropped (0 when none were held); at gets the bytes
    // input before them since the stream last started over.
    std::uint64_t StartOver(std::uint64_t& at);

    // A new descriptor (one reference for the caller) holding the unit made of d's fields and the
    // n payload bytes: FC for a video key frame, FD for another video frame, FA audio, F9
    // information. Null when n is negative or does not fit the unit's length field.
    static NSXPTL::FRAME_INFO* PackFrame(const NSXPTL::FRAME_INFO& d, const char* payload, int n);

    // The unit headers: whether a code (the byte after 00 00 01) starts a unit, the size of its
    // header, and the payload length a whole header (UnitHeaderSize of its code) declares.
    static bool IsUnitCode(unsigned char code);
    static int UnitHeaderSize(unsigned char code);
    static int UnitPayloadLength(const unsigned char* header);

protected:
    int GetUnitLength(const char* data, int n) override;
    int FindUnitStart(const char* data, int n) override;
    int OnUnit(const char* data, int n) override;
    // A unit that is not whole in one input is gathered in the frame that will carry it, whose room
    // grows with the bytes that arrived (a first block of at most kFirstBlock, then doubling up to
    // the declared length), never with the length a header merely declares.
    int BeginUnit(int length, const char* data, int n) override;
    int GatherUnit(const char* data, int n) override;

private:
    static constexpr int kFirstBlock = 256 * 1024;

    // Makes room for size bytes of the unit being gathered, keeping those gathered.
    int ReserveUnit(int size);
    void DropUnit();
    // Holds a whole unit back (taking over one reference of the caller's) after completing the one
    // held before.
    void Hold(NSXPTL::FRAME_INFO* unit);
    void FlushPending();
    void FillFrameInfo(NSXPTL::FRAME_INFO& f);
    void SetDateWord(NSXPTL::FRAME_INFO& f, std::uint32_t word);
    void SetBaseTime(std::int64_t ms);
    // FRAME_INFO::SetTime with the local date and time of the last second converted kept: the
    // frames of one second share it, and the conversion is the dearest step of a small frame.
    void SetFrameTime(NSXPTL::FRAME_INFO& f, std::int64_t ms);
    void ReleasePending();

    int m_lastVideoCodec = 0;
    int m_waitKeyFrame = 1;
    // Units were passed over since the last dated unit.
    bool m_unitsLost = false;
    // The whole unit held back, not yet described.
    NSXPTL::FRAME_INFO* m_pending = nullptr;
    NSXPTL::CFramePool::Owner m_pool;
    // The frame of the unit being gathered (not yet filled, one reference); its length and the
    // bytes in are the base's UnitLength and UnitGathered.
    NSXPTL::FRAME_INFO* m_unit = nullptr;
    // The second SetFrameTime converted last (as FRAME_INFO::SetTime passes it on) and its fields.
    std::uint64_t m_localSecond = 0;
    bool m_localKnown = false;
    OS::SXTime m_local{};
    int m_year = 0, m_month = 0, m_day = 0, m_hour = 0, m_minute = 0, m_second = 0;
    // The date word of the hour of the last dated unit (minute and second bits clear) and the time
    // of that hour's start, in seconds.
    static constexpr std::uint32_t kMinuteSecondBits = 0xFFF;
    bool m_hourKnown = false;
    std::uint32_t m_hourWord = 0;
    std::int64_t m_hourStart = 0;
    std::int64_t m_baseTime = 0;
    int m_videoCounter = 0;
    int m_audioCounter = 0;
    int m_frameRate = 25;
    int m_audioFrameRate = 50;
    int m_width = 0, m_height = 0;
    std::uint32_t m_position = 0;
    int m_keyInterval = 10;
    int m_lastInterval = -1;
    int m_repeatCount = 0;
    // Bytes input since the stream last started over.
    std::uint64_t m_input = 0;
};
