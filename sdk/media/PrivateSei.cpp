/*
 * Wraps stream records in a private SEI unit and gets them back out. There are two ways of
 * reading: ParsePrivateSei checks one unit, removes its emulation prevention bytes and splits it
 * into records for the two functions that look for an information frame or a time, while
 * FindInfoFrameInSei walks a buffer of several units itself and stops at the first record it can
 * use. Both ways hand an information record to OnFrameInfoData, which copies it, so the returned
 * frame does not depend on the input buffer.
 */
#include "media/PrivateSei.h"

#include "base/OSUtils.h"
#include "base/XLog.h"
#include "media/Nalu.h"

#include <cstring>
#include <vector>

namespace FILE_LIB {

namespace {

constexpr unsigned char kUuid[16] = {0x20, 0x17, 0x05, 0x03, 0x19, 0x08, 0x01, 0x02,
                                     0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
// Start code, NAL header (one byte in H.264, two in H.265), then SEI payload type 5.
constexpr unsigned char kH264Head[] = {0, 0, 0, 1, 0x06, 0x05};
constexpr unsigned char kH265Head[] = {0, 0, 0, 1, 0x4E, 0x01, 0x05};
constexpr unsigned char kTrailing = 0x80;
constexpr int kUserDataUnregistered = 5;
constexpr int kLargestInfoRecord = 1024;

std::uint32_t Le32(const unsigned char* p)
{
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
        static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

int GetPrivateSeiSize(int dataLength, bool isH264)
{
    // A size the int cannot hold: no capacity is ever enough.
    if (dataLength > 0x7FFF0000)
        return 0x7FFFFFFF;
    // The 24 fixed bytes are the 6-byte head, the last size byte, the UUID and the trailing byte;
    // the quotient counts the FF size bytes. For 300 data bytes in H.264: 316 / 255 = 1, so 1 +
    // 300 + 24 = 325.
    return (dataLength + 16) / 255 + dataLength + 24 + (isH264 ? 0 : 1);
}

unsigned char* BuildPrivateSei(const unsigned char* data, int dataLength, bool isH264, unsigned char* output,
                               int capacity)
{
    if (!output || dataLength <= 0 || dataLength > 0x7FFF0000 || capacity < GetPrivateSeiSize(dataLength, isH264))
        return nullptr;
    unsigned char* p = output;
    if (isH264) {
        std::memcpy(p, kH264Head, sizeof kH264Head);
        p += sizeof kH264Head;
    } else {
        std::memcpy(p, kH265Head, sizeof kH265Head);
        p += sizeof kH265Head;
    }
    // The SEI size is a run of FF bytes and a last byte below FF: 316 is written as FF 3D. An
    // exact multiple still needs that last byte, so 255 becomes FF 00.
    const int payload = dataLength + 16;
    const int full = payload / 255;
    std::memset(p, 0xFF, static_cast<std::size_t>(full));
    p += full;
    *p++ = static_cast<unsigned char>(payload - 255 * full);
    std::memcpy(p, kUuid, sizeof kUuid);
    p += sizeof kUuid;
    // Without data the envelope is still complete, and the caller fills the dataLength bytes at
    // the returned place.
    if (data)
        std::memcpy(p, data, static_cast<std::size_t>(dataLength));
    p[dataLength] = kTrailing;
    return p;
}

int ParsePrivateSei(const unsigned char* unit, int length, std::list<SeiRecord>& records, XData& bytes)
{
    if (!unit || length < 24)
        return -1;
    int at;
    if (std::memcmp(unit, kH264Head, sizeof kH264Head) == 0)
        at = sizeof kH264Head;
    else if (std::memcmp(unit, kH265Head, sizeof kH265Head) == 0)
        at = sizeof kH265Head;
    else
        return -2;
    // Sums the size bytes up to and including the first that is not FF; FF 3D gives 255 + 61 =
    // 316.
    std::int64_t payload = 0;
    while (at < length) {
        const unsigned char b = unit[at++];
        payload += b;
        if (b != 0xFF || at >= length)
            break;
    }
    if (payload <= 0 || length - at < 16 || std::memcmp(unit + at, kUuid, sizeof kUuid) != 0)
        return -2;
    // The payload size is taken in bytes as they lie in the unit, so the trailing byte is looked
    // for before any emulation prevention byte is removed.
    const std::int64_t trailing = at + payload;
    if (payload < 16 || trailing >= length || unit[trailing] != kTrailing)
        return -2;
    // The UUID's 16 bytes go and the trailing byte stays, hence 15. After the last record that
    // single byte is too short for a record head, which ends the split below.
    const int kept = static_cast<int>(payload) - 15;
    if (bytes.SetData(reinterpret_cast<const char*>(unit + at + 16), kept, 1) != 0)
        return -2;
    // Removed into a copy: the copying rule gives the input back unchanged when it is no clean
    // unit, which an in-place removal could no longer do.
    std::vector<unsigned char> clean(static_cast<std::size_t>(kept));
    auto* data = reinterpret_cast<unsigned char*>(bytes.Data());
    const int e = RemoveEmulationPrevention(data, kept, clean.data());
    // Copied back because the records must point into the caller's bytes; the vector is gone on
    // return.
    std::memcpy(data, clean.data(), static_cast<std::size_t>(e));

    int offset = 0;
    while (offset + 3 < e) {
        const unsigned char* record = data + offset;
        // The length is big-endian and counts the record's own head: 00 00 0C FC is a record of 12
        // bytes and type FC.
        const int f = record[0] << 16 | record[1] << 8 | record[2];
        // A record shorter than its own 4-byte head would not move the split on.
        if (f < 4)
            return -2;
        offset += f;
        if (offset > e)
            return -2;
        records.push_back({record[3], record, f});
    }
    return static_cast<int>(records.size());
}

NSXPTL::FRAME_INFO* GetInfoFrameFromSei(const unsigned char* unit, int length)
{
    std::list<SeiRecord> records;
    XData bytes;
    // The result is not looked at: records split before a fault are still searched, and an empty
    // list leads to null.
    ParsePrivateSei(unit, length, records, bytes);
    for (const SeiRecord& r : records)
        if (r.length > 4 && r.type == 0xF9 && r.data[4] >= 3 && r.data[4] <= 5)
            return OnFrameInfoData(r.data + 4, r.length - 4);
    return nullptr;
}

std::int64_t GetFrameTimeFromSei(const unsigned char* unit, int length, int* frameRate)
{
    std::list<SeiRecord> records;
    XData bytes;
    ParsePrivateSei(unit, length, records, bytes);
    for (const SeiRecord& r : records) {
        // The date word lies at bytes 8-11: a shorter record carries none.
        if (r.length < 12 || !(r.type == 0xFC || (r.type == 0xF9 && r.data[4] == 6)))
            continue;
        // The length test above comes first, so bytes 4, 5 and 8 to 11 lie inside the record.
        const std::uint32_t word = Le32(r.data + 8);
        OS::SXTime t{};
        NSXPTL::DateTimeFromWord(word, t.year, t.month, t.day, t.hour, t.minute, t.second);
        if (frameRate)
            *frameRate = r.type == 0xFC ? (r.data[5] & 0x1F) : 0;
        return static_cast<std::int64_t>(t.ToTime()) * 1000;
    }
    return 0;
}

NSXPTL::FRAME_INFO* OnFrameInfoData(const unsigned char* record, int length)
{
    // Below 4 bytes the record lacks the head that the frame's payload length is taken after.
    if (!record || length < 4 || length > kLargestInfoRecord) {
        XB_Log(__FILE__, __LINE__, 6, XBASIC::GetLogTag(), "", "", "", "OnFrameInfoData[%d]----Error!\r\n", length);
        return nullptr;
    }
    auto* frame = NSXPTL::FRAME_INFO::WithRoom(length + 4);
    if (!frame)
        return nullptr;
    frame->AddRef();
    unsigned char* u = frame->frame;
    u[2] = 1;
    u[3] = 0xF9;
    std::memcpy(u + 4, record, static_cast<std::size_t>(length));
    // The frame has an 8-byte head, of which the record brings the last 4: a record of 20 bytes
    // gives a frame of 24 with a payload of 16.
    frame->frameLength = length + 4;
    frame->payloadLength = length - 4;
    frame->UpdatePayloadPointer();
    frame->type = NSXPTL::FRAME_TYPE_INFO;
    frame->subtype = static_cast<signed char>(record[0]);
    frame->codec = 0;
    frame->frameRate = 0;
    frame->width = 0;
    frame->height = 0;
    return frame;
}

NSXPTL::FRAME_INFO* FindInfoFrameInSei(const unsigned char* buffer, int length, int* status, bool isH264)
{
    if (!buffer || length <= 8)
        return nullptr;
    int dummy = 0;
    if (!status)
        status = &dummy;
    // The bound keeps the start code, the NAL header and the payload type byte of either codec
    // inside the buffer.
    for (int i = 0; i < length - 8; ++i) {
        if (buffer[i] != 0 || buffer[i + 1] != 0 || buffer[i + 2] != 0 || buffer[i + 3] != 1)
            continue;
        int at;
        if (isH264) {
            const int t = buffer[i + 4] & 0x1F;
            // Slices and parameter sets end the search without touching status, so the offset of
            // an SEI examined earlier stays in it.
            if (t == 1 || t == 5 || t == 7 || t == 8)
                return nullptr;
            if (t != 6 || buffer[i + 5] != kUserDataUnregistered) {
                *status = -1;
                return nullptr;
            }
            at = i + 6;
        } else {
            if ((buffer[i + 4] & 0x7E) != 0x4E || buffer[i + 6] != kUserDataUnregistered) {
                *status = -1;
                return nullptr;
            }
            at = i + 7;
        }
        int payload = 0;
        int sizeBytes = 0;
        bool ended = false;
        // At most 3 size bytes are read, so the largest payload accepted is 255 + 255 + 254 = 764;
        // a third FF leaves the size unended.
        while (sizeBytes < 3 && at + sizeBytes < length) {
            const unsigned char b = buffer[at + sizeBytes++];
            payload += b;
            if (b != 0xFF) {
                ended = true;
                break;
            }
        }
        // The UUID alone takes 16 payload bytes.
        if (!ended || payload < 16) {
            *status = -2;
            return nullptr;
        }
        const int start = at + sizeBytes;
        // One past the trailing byte, in 64 bits so that the sum cannot overflow before it is
        // compared with length.
        const std::int64_t end = std::int64_t{start} + payload + 1;
        if (end > length) {
            *status = -2;
            return nullptr;
        }
        if (buffer[end - 1] != kTrailing) {
            *status = -3;
            return nullptr;
        }
        if (std::memcmp(buffer + start, kUuid, sizeof kUuid) != 0) {
            *status = -4;
            return nullptr;
        }
        *status = static_cast<int>(end);
        const unsigned char* data = buffer + start + 16;
        const int dataLength = payload - 16;
        int offset = 0;
        // Records whose head or payload would run past the SEI's data end the walk.
        while (offset + 4 <= dataLength) {
            const unsigned char* record = data + offset;
            // Unlike in ParsePrivateSei, the length is little-endian, has 16 bits and leaves out
            // the 4-byte head: 0C 00 means 16 bytes in all.
            const int m = record[2] | record[3] << 8;
            if (m == 0 || offset + 4 + m > dataLength)
                break;
            // Records starting with FF are stepped over; the first other one decides the result,
            // even when OnFrameInfoData gives null for it.
            if (record[0] != 0xFF)
                return OnFrameInfoData(record, m + 4);
            offset += m + 4;
        }
    }
    return nullptr;
}

}  // namespace FILE_LIB
