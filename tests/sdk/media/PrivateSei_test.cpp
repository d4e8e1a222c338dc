/*
 * Checks how private SEI units are built, split into records and searched, using bytes laid out by
 * hand. Two record layouts run through it: RecordA makes the ones that ParsePrivateSei and the
 * FromSei functions read, RecordB the ones that FindInfoFrameInSei walks. Build wraps either kind
 * in a whole unit, which the tests read back whole or with single bytes spoiled. The spoiled
 * offsets rest on the head of a small H.264 unit: four start-code bytes, NAL header, payload type
 * and one size byte, so the UUID starts at offset 7.
 */
#include "FrameUnits.h"

#include "base/OSUtils.h"
#include "media/Nalu.h"
#include "media/PrivateSei.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace FILE_LIB;
using media_test::Frame;
using media_test::PutLe;
using media_test::U;

namespace {

using Bytes = std::vector<unsigned char>;
// The payload size field counts these 16 bytes together with the data, so 10 bytes of data give
// 26, or 0x1A.
const std::string kUuid("\x20\x17\x05\x03\x19\x08\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 16);

// A layout-A record: a frame-stream unit whose 00 00 01 became its 24-bit big-endian length.
std::string RecordA(unsigned char type, const std::string& rest)
{
    // The length counts its own three bytes and the type byte as well: 12 bytes of rest give 16,
    // written 00 00 10.
    const auto n = static_cast<std::uint32_t>(rest.size() + 4);
    std::string r;
    r += static_cast<char>(n >> 16);
    r += static_cast<char>(n >> 8);
    r += static_cast<char>(n);
    r += static_cast<char>(type);
    return r + rest;
}

// A layout-B record: an information unit's body.
std::string RecordB(unsigned char subtype, const std::string& payload)
{
    // Unlike layout A, the length covers the payload alone: "hello" becomes 05 00 05 00 and its
    // five letters, nine bytes in all.
    std::string r;
    r += static_cast<char>(subtype);
    r += '\0';
    PutLe(r, static_cast<std::uint32_t>(payload.size()), 2);
    return r + payload;
}

// The size asked for is also the capacity handed over, so an exact fit must be enough. A refused
// build comes back as an empty string.
std::string Build(const std::string& data, bool h264)
{
    std::string out(static_cast<std::size_t>(GetPrivateSeiSize(static_cast<int>(data.size()), h264)), '\0');
    auto* at = BuildPrivateSei(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), h264,
                               reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
    return at ? out : std::string();
}

}  // namespace

TEST(PrivateSei, builds_the_sizes_and_bytes_of_both_codecs)
{
    const std::string data(10, 'd');
    // 4 start-code bytes, NAL header, payload type, size byte, 16 UUID bytes, 10 of data and the
    // closing 0x80 make 34.
    EXPECT_EQ(GetPrivateSeiSize(10, true), 34);
    const std::string unit = Build(data, true);
    EXPECT_EQ(unit, std::string("\0\0\0\1\x06\x05\x1A", 7) + kUuid + data + "\x80");
    // One byte short of the 34 needed, so the build must be refused.
    unsigned char small[33];
    EXPECT_EQ(BuildPrivateSei(U(data), 10, true, small, 33), nullptr);
    // UUID and data are 316 bytes, too many for one size byte, so the size is written FF 3D (255 +
    // 61). With the two-byte H.265 header the unit is 4 + 2 + 1 + 2 + 316 + 1 = 326.
    EXPECT_EQ(GetPrivateSeiSize(300, false), 326);
    const std::string big = Build(std::string(300, 'x'), false);
    ASSERT_EQ(big.size(), 326u);
    EXPECT_EQ(big.substr(0, 9), std::string("\0\0\0\1\x4E\x01\x05\xFF\x3D", 9));
    EXPECT_EQ(BuildPrivateSei(U(data), 0, true, small, 33), nullptr);
    // A size the int arithmetic cannot hold is refused, whatever capacity is claimed.
    EXPECT_EQ(BuildPrivateSei(U(data), 0x7FFFFFF0, true, small, 0x7FFFFFFF), nullptr);
}

TEST(PrivateSei, records_round_trip_in_order_through_both_codecs)
{
    std::string date;
    PutLe(date, 0x559EC7AD, 4);  // 2021-06-15 12:30:45
    const std::string info = RecordA(0xF9, std::string("\x03\0\x04\0", 4) + std::string("\0\0\0\0\0\0\0\0", 8));
    // Byte 5 of this record, 0x19, is the rate of 25 expected below, and the date word falls on
    // bytes 8 to 11, after the length, the type and four header bytes.
    const std::string key = RecordA(0xFC, std::string("\x02\x19\xF0\x87", 4) + date + std::string("\0\0\0\0", 4));
    for (bool h264 : {true, false}) {
        const std::string unit = Build(info + key, h264);
        std::list<SeiRecord> records;
        XData bytes;
        ASSERT_EQ(ParsePrivateSei(U(unit), static_cast<int>(unit.size()), records, bytes), 2);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records.front().type, 0xF9);
        EXPECT_EQ(records.front().length, 16);
        EXPECT_EQ(records.back().type, 0xFC);
        // A record's data begins at its own length field, so the whole 16 bytes must equal the
        // input record.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(records.back().data), 16), key);
        int rate = -1;
        const OS::SXTime t{2021, 6, 15, 12, 30, 45};
        EXPECT_EQ(GetFrameTimeFromSei(U(unit), static_cast<int>(unit.size()), &rate),
                  static_cast<std::int64_t>(t.ToTime()) * 1000);
        EXPECT_EQ(rate, 25);
    }
}

TEST(PrivateSei, emulation_prevention_added_by_a_muxer_is_removed_before_the_split)
{
    // Zero runs in the records make a writer insert 03 bytes; the record lengths start 00 00 1x.
    const std::string data = RecordA(0xF9, std::string("\x03\0\x08\0", 4) + std::string(8, '\0')) +
        RecordA(0xF9, std::string("\x04\0\x01\0", 4) + std::string(1, '\x02'));
    const std::string unit = Build(data, true);
    Bytes escaped(static_cast<std::size_t>(GetEscapedSizeBound(U(unit), static_cast<int>(unit.size()))));
    const int n = AddEmulationPrevention(U(unit), static_cast<int>(unit.size()), escaped.data(),
                                         static_cast<int>(escaped.size()));
    // Proves that at least one 03 byte went in; without that the test would pass with nothing to
    // remove.
    ASSERT_GT(n, static_cast<int>(unit.size()));
    // Escapes change the payload size field too, as a writer would: rebuild it around the data.
    const std::string escapedData(reinterpret_cast<const char*>(escaped.data()) + 7 + 16,
                                  static_cast<std::size_t>(n - 7 - 16 - 1));
    // The slice above starts past the 7 head bytes and the UUID and leaves out the closing 0x80,
    // so Build can put fresh ones around the escaped data.
    const std::string rewrapped = Build(escapedData, true);
    std::list<SeiRecord> records;
    XData bytes;
    ASSERT_EQ(ParsePrivateSei(U(rewrapped), static_cast<int>(rewrapped.size()), records, bytes), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(records.front().data), 16), data.substr(0, 16));
    // The second record is 4 + 4 + 1 bytes, and its length must be counted without the inserted
    // bytes.
    EXPECT_EQ(records.back().length, 9);
}

TEST(PrivateSei, malformed_units_are_refused)
{
    const std::string good = Build(RecordA(0xF9, std::string(12, 'i')), true);
    std::list<SeiRecord> records;
    XData bytes;
    // The expected results fall in two groups: -1 for a null pointer or a unit cut off right after
    // its UUID, -2 for a unit whose start code, UUID, closing byte or payload size is wrong.
    struct Case {
        std::string unit;
        int result;
    };
    std::string threeByteStart = good.substr(1);
    std::string otherUuid = good;
    otherUuid[8] ^= 1;
    std::string noTrailing = good;
    noTrailing[good.size() - 1] = 0x00;
    std::string longer = good;
    // The true size is 0x20, 16 UUID bytes and a 16-byte record; 0x40 claims 64.
    longer[6] = 0x40;  // a payload size past the unit
    const Case cases[] = {
        {threeByteStart, -2}, {otherUuid, -2}, {noTrailing, -2}, {longer, -2}, {good.substr(0, 23), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParsePrivateSei(U(c.unit), static_cast<int>(c.unit.size()), records, bytes), c.result);
    EXPECT_EQ(ParsePrivateSei(nullptr, 100, records, bytes), -1);
}

TEST(PrivateSei, record_lengths_of_zero_or_past_the_data_end_the_split)
{
    // A zero length would not move the split on; one past the data ends it with -2.
    const std::string zero = Build(std::string("\0\0\0\xF9", 4) + std::string(12, 'z'), true);
    std::list<SeiRecord> records;
    XData bytes;
    EXPECT_EQ(ParsePrivateSei(U(zero), static_cast<int>(zero.size()), records, bytes), -2);
    // The second head claims 0x40 bytes where only its own 4 are left.
    const std::string over = Build(RecordA(0xF9, std::string(12, 'a')) + std::string("\0\0\x40\xFC", 4), true);
    // Emptied so that the count below belongs to this parse alone.
    records.clear();
    EXPECT_EQ(ParsePrivateSei(U(over), static_cast<int>(over.size()), records, bytes), -2);
    // The record before the bad one stays in the list although the result is -2, so a filled list
    // is no sign of success.
    EXPECT_EQ(records.size(), 1u);
}

TEST(PrivateSei, short_records_give_no_time_and_no_frame)
{
    // An FC record of 6 bytes has no date word at bytes 8-11.
    const std::string unit = Build(RecordA(0xFC, "ab") + RecordA(0xF9, std::string("\x06", 1)), true);
    int rate = -1;
    EXPECT_EQ(GetFrameTimeFromSei(U(unit), static_cast<int>(unit.size()), &rate), 0);
    // With no usable date record the rate keeps the value the caller put there.
    EXPECT_EQ(rate, -1);
    EXPECT_EQ(GetInfoFrameFromSei(U(unit), static_cast<int>(unit.size())), nullptr);
}

TEST(PrivateSei, info_frame_skips_date_records_and_takes_subtypes_3_to_5)
{
    // The first record has subtype 6 and must be passed over; the second, subtype 4, is the one
    // returned.
    const std::string unit = Build(RecordA(0xF9, std::string("\x06\0\x08\0", 4) + std::string(8, 'd')) +
                                       RecordA(0xF9, std::string("\x04\0\x03\0", 4) + "abc"),
                                   false);
    Frame f(GetInfoFrameFromSei(U(unit), static_cast<int>(unit.size())));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, NSXPTL::FRAME_TYPE_INFO);
    EXPECT_EQ(f->subtype, 4);
    // The record's three length bytes are turned back into 00 00 01, so the frame keeps the
    // record's length: 4 + 4 + 3 = 11.
    EXPECT_EQ(f->frameLength, 11);
    EXPECT_EQ(f->payloadLength, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->payload), 3), "abc");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->frame), 4), std::string("\0\0\1\xF9", 4));
}

TEST(PrivateSei, info_frame_lengths_outside_4_to_1024_are_refused)
{
    // Filled with 03, so the first byte reads as subtype 3. The bytes where a record keeps its
    // payload size would read 0x0303, yet the payload length below follows from the length passed
    // in.
    const std::string record(1025, '\x03');
    EXPECT_EQ(OnFrameInfoData(U(record), 1025), nullptr);
    EXPECT_EQ(OnFrameInfoData(U(record), 3), nullptr);
    EXPECT_EQ(OnFrameInfoData(nullptr, 8), nullptr);
    Frame f(OnFrameInfoData(U(record), 8));
    ASSERT_TRUE(f);
    // The body comes without a start code and type, so four bytes are put in front: 8 becomes 12,
    // of which 8 are header.
    EXPECT_EQ(f->frameLength, 12);
    EXPECT_EQ(f->payloadLength, 4);
    EXPECT_EQ(f->payload, f->frame + 8);
    EXPECT_EQ(f->frameRate, 0);
}

TEST(FindInfoFrameInSei, reports_why_a_buffer_holds_no_information_record)
{
    // Subtype 0xFF must be stepped over by its length, 4 + 4 bytes, to reach the second record.
    const std::string records = RecordB(0xFF, "skip") + RecordB(0x05, "hello");
    const std::string sei = Build(records, true);
    struct Case {
        std::string buffer;
        bool h264;
        int status;  // 99: untouched
        bool found;
    };
    std::string noTrailing = sei;
    noTrailing.back() = 0x00;
    std::string otherUuid = sei;
    otherUuid[7] ^= 1;
    const std::string idr = std::string("\0\0\0\1\x65\x88\x84\x00\x10", 9) + sei;
    const std::string aud = std::string("\0\0\0\1\x09\x10\x00\x00\x00", 9) + sei;
    std::string allFF = sei;
    // Size bytes of FF add up and call for another, so the payload size comes to at least 765 in a
    // buffer of 41 bytes.
    allFF[6] = allFF[7] = allFF[8] = '\xFF';
    std::string truncated = sei.substr(0, sei.size() - 3);
    const Case cases[] = {
        {sei, true, static_cast<int>(sei.size()), true},
        {Build(records, false), false, static_cast<int>(sei.size()) + 1, true},
        {idr, true, 99, false},
        {aud, true, -1, false},
        {allFF, true, -2, false},
        {truncated, true, -2, false},
        {noTrailing, true, -3, false},
        {otherUuid, true, -4, false},
        {sei, false, -1, false},
    };
    // On success the status is the length of the SEI unit, one more for H.265 because of its
    // longer NAL header. A buffer that opens with a picture leaves it at 99.
    for (const Case& c : cases) {
        int status = 99;
        Frame f(FindInfoFrameInSei(U(c.buffer), static_cast<int>(c.buffer.size()), &status, c.h264));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(static_cast<bool>(f), c.found);
        if (f) {
            EXPECT_EQ(f->subtype, 5);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->frame) + 8, 5), "hello");
        }
    }
}

TEST(FindInfoFrameInSei, record_heads_past_the_data_end_the_walk)
{
    // The second record claims 200 payload bytes that the SEI does not hold.
    std::string records = RecordB(0xFF, "ab");
    records += std::string("\x05\0\xC8\0", 4);
    records += "xy";
    const std::string sei = Build(records, true);
    int status = 0;
    EXPECT_EQ(FindInfoFrameInSei(U(sei), static_cast<int>(sei.size()), &status, true), nullptr);
    // A well-formed unit reports its length even when no record is found, so the status alone does
    // not mean there is a frame.
    EXPECT_EQ(status, static_cast<int>(sei.size()));
    // A zero payload length ends the walk too.
    const std::string zero = Build(RecordB(0x05, "") + RecordB(0x05, "late"), true);
    EXPECT_EQ(FindInfoFrameInSei(U(zero), static_cast<int>(zero.size()), &status, true), nullptr);
}
