#include "media/FrameInfo.h"

#include "base/OSUtils.h"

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
    delete[] m_bytes;
}

FRAME_INFO* FRAME_INFO::WithRoom(int n)
{
    if (n < 0)
        return nullptr;
    char* bytes = NewBytes(nullptr, n);
    if (!bytes)
        return nullptr;
    auto* f = new FRAME_INFO;
    f->Adopt(bytes, n);
    return f;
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
    delete[] m_bytes;
    m_bytes = nullptr;
    m_size = 0;
    ResetFields();
}

void FRAME_INFO::Adopt(char* bytes, int n)
{
    delete[] m_bytes;
    m_bytes = bytes;
    m_size = n;
    m_bytes[n] = '\0';
    frame = reinterpret_cast<unsigned char*>(m_bytes);
    UpdatePayloadPointer();
}

void FRAME_INFO::UpdatePayloadPointer()
{
    payload = frame ? frame + frameLength - payloadLength : nullptr;
}

void FRAME_INFO::SetTime(std::int64_t ms)
{
    timeStamp = ms;
    OS::SXTime t{};
    OS::TimeToSXTime(static_cast<std::uint64_t>(ms / 1000), t);
    year = t.year;
    month = t.month;
    day = t.day;
    hour = t.hour;
    minute = t.minute;
    second = t.second;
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

}  // namespace NSXPTL
