/*
 * Packs data as gzip, zlib and bare deflate and checks that unpacking returns the same bytes or
 * the right error. ZUncompress() finds out the format itself and sizes its own output, up to a
 * cap, while GZInflate() and GZDeflate() work in a caller's buffer whose capacity goes in and the
 * written count comes out. The cap is shared by all calls, so a test that changes it must restore
 * the default.
 */
#include "base/Compress.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace XBASIC;

namespace {

// Compressible but not trivial: a counter pattern with a slow drift, so both formats work for
// their living.
std::vector<char> Pattern(std::size_t size)
{
    // The result depends on the size alone, so a failure can be repeated. Each value lasts 7
    // bytes, and x moves the pattern every 4096 bytes; its unsigned overflow simply wraps.
    std::vector<char> bytes(size);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 4096 == 0)
            x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>((i / 7 + (x >> 16)) & 0xFF);
    }
    return bytes;
}

// Copies by size, because packed data holds zero bytes that would end a C string early.
std::string AsText(const XData& data)
{
    return std::string(data.Data(), static_cast<std::size_t>(data.Size()));
}

// Lowers the cap for one scope. The destructor sets the default and not the earlier value, so
// guards must not be nested.
class LimitGuard {
public:
    explicit LimitGuard(std::int64_t limit) { SetUncompressLimit(limit); }
    ~LimitGuard() { SetUncompressLimit(kDefaultUncompressLimit); }
};

}  // namespace

// Sizes around the 16 MB mark: gzip keeps the size modulo 2^32 in its last four bytes, whose top
// byte is no longer 0 from 16 MiB on; a stream was taken for gzip only when that byte was 0.
TEST(Compress, gzip_and_zlib_round_trips_hold_below_at_and_far_above_16_mb)
{
    constexpr std::size_t kMiB = 1024 * 1024;
    for (std::size_t size : {std::size_t{1}, std::size_t{1000}, std::size_t(15.9 * kMiB), 16 * kMiB, 64 * kMiB}) {
        SCOPED_TRACE(size);
        const std::vector<char> input = Pattern(size);
        XData gz;
        const int gzLength = GZCompress(input.data(), static_cast<int>(size), gz);
        ASSERT_GT(gzLength, 0);
        // 0x1F is the first byte of the gzip signature. It makes sure that the two packed forms
        // really differ in format.
        EXPECT_EQ(static_cast<unsigned char>(gz.Data()[0]), 0x1F);
        XData z;
        const int zLength = ZCompress(input.data(), static_cast<int>(size), z);
        ASSERT_GT(zLength, 0);
        for (XData* packed : {&gz, &z}) {
            XData out;
            ASSERT_EQ(ZUncompress(packed->Data(), packed->Size(), out), static_cast<int>(size));
            ASSERT_EQ(out.Size(), static_cast<int>(size));
            EXPECT_EQ(std::memcmp(out.Data(), input.data(), size), 0);
            // One zero byte follows the data and is not counted in Size().
            EXPECT_EQ(out.Data()[size], '\0');
        }
    }
}

// The size field is only a first guess of the output size (a lie of 4 GB allocates nothing of the
// kind); inflate's own length check still rejects the stream.
TEST(Compress, a_gzip_whose_size_field_lies_fails_its_length_check)
{
    const std::vector<char> input = Pattern(300000);
    XData gz;
    ASSERT_GT(GZCompress(input.data(), static_cast<int>(input.size()), gz), 0);
    std::string packed = AsText(gz);
    // The true size is 300000. The lies are nothing at all, far too little and almost 4 GB, so a
    // first guess that is too small must grow and one that is too large must be held back.
    for (std::uint32_t stated : {0u, 10u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(stated);
        std::string lying = packed;
        // Overwrites just the size field; the packed data and the checksum before it stay valid.
        std::memcpy(&lying[lying.size() - 4], &stated, 4);
        XData out;
        EXPECT_EQ(ZUncompress(lying.data(), static_cast<int>(lying.size()), out), -1);
        EXPECT_EQ(out.Size(), 0) << "output left untouched on failure";
    }
}

TEST(Compress, output_beyond_the_cap_fails_with_minus_5_and_the_cap_can_be_raised)
{
    const std::vector<char> input(4 * 1024 * 1024, 'a');
    XData gz;
    ASSERT_GT(GZCompress(input.data(), static_cast<int>(input.size()), gz), 0);
    {
        // The output of 4 MiB is four times this cap. Once the scope ends, the default is back and
        // the same stream unpacks below.
        LimitGuard limit(1024 * 1024);
        XData out;
        EXPECT_EQ(ZUncompress(gz.Data(), gz.Size(), out), -5);
        EXPECT_EQ(out.Size(), 0);
    }
    XData out;
    EXPECT_EQ(ZUncompress(gz.Data(), gz.Size(), out), static_cast<int>(input.size()));
}

TEST(Compress, streams_that_are_broken_short_or_empty_fail_with_minus_1)
{
    const std::vector<char> input = Pattern(50000);
    XData gz, z;
    ASSERT_GT(GZCompress(input.data(), static_cast<int>(input.size()), gz), 0);
    ASSERT_GT(ZCompress(input.data(), static_cast<int>(input.size()), z), 0);
    XData emptyZ;
    // A valid stream of no bytes, which ZUncompress() nevertheless reports as a failure.
    ASSERT_GT(ZCompress("", 0, emptyZ), 0);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = AsText(z);
    // The flipped bits either break the deflate codes or produce other bytes, which the Adler-32
    // checksum at the end then rejects.
    flipped[flipped.size() / 2] ^= 0x55;
    const Case cases[] = {
        {"gzip cut in half", AsText(gz).substr(0, static_cast<std::size_t>(gz.Size() / 2))},
        {"zlib cut short", AsText(z).substr(0, static_cast<std::size_t>(z.Size() - 3))},
        {"zlib with a flipped byte", flipped},
        {"plain text", "this is not compressed at all"},
        {"three bytes", "abc"},
        {"inflates to nothing", AsText(emptyZ)},
    };
    for (const Case& c : cases) {
        XData out;
        EXPECT_EQ(ZUncompress(c.bytes.data(), static_cast<int>(c.bytes.size()), out), -1) << c.name;
        // For ZUncompressZlib() any negative code will do here; only ZUncompress() is held to -1.
        EXPECT_EQ(ZUncompressZlib(c.bytes.data(), static_cast<int>(c.bytes.size()), out) < 0, true) << c.name;
    }
    XData out;
    EXPECT_EQ(ZUncompress(nullptr, 10, out), -1);
    EXPECT_EQ(ZUncompressZlib(z.Data(), 0, out), -1);
}

TEST(Compress, gz_inflate_into_a_full_buffer_says_so_instead_of_reporting_success)
{
    const std::vector<char> input = Pattern(10000);
    XData gz;
    ASSERT_GT(GZCompress(input.data(), static_cast<int>(input.size()), gz), 0);
    std::vector<char> out(20000);
    // The vector has 20000 bytes but only 4000 are declared, so the declared capacity must be what
    // stops the output.
    std::size_t capacity = 4000;
    EXPECT_EQ(GZInflate(gz.Data(), gz.Size(), out.data(), &capacity), Z_BUF_ERROR);
    EXPECT_EQ(capacity, 4000u);
    EXPECT_EQ(std::memcmp(out.data(), input.data(), 4000), 0);
    // Exactly the right size is enough: the trailer is checked without more room.
    capacity = input.size();
    EXPECT_EQ(GZInflate(gz.Data(), gz.Size(), out.data(), &capacity), 0);
    EXPECT_EQ(capacity, input.size());
}

TEST(Compress, gz_inflate_takes_zlib_gzip_and_bare_deflate_streams)
{
    const std::string text(5000, 'x');
    std::vector<unsigned char> raw(6000);
    z_stream stream{};
    // Negative window bits make zlib write bare deflate data, without header or checksum. The
    // functions under test have no call here that produces it.
    ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = raw.data();
    stream.avail_out = static_cast<uInt>(raw.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // total_out is read before deflateEnd() gives up the stream's state.
    raw.resize(stream.total_out);
    deflateEnd(&stream);

    XData gz, z;
    ASSERT_GT(GZCompress(text.data(), static_cast<int>(text.size()), gz), 0);
    ASSERT_GT(ZCompress(text.data(), static_cast<int>(text.size()), z), 0);
    const std::string streams[] = {AsText(gz), AsText(z),
                                   std::string(reinterpret_cast<const char*>(raw.data()), raw.size())};
    for (const std::string& s : streams) {
        std::vector<char> out(8000);
        // GZInflate() replaces the capacity with the number of bytes written, so it is set anew
        // for each stream.
        std::size_t capacity = out.size();
        EXPECT_EQ(GZInflate(s.data(), static_cast<int>(s.size()), out.data(), &capacity), 0);
        EXPECT_EQ(std::string(out.data(), capacity), text);
    }
}

TEST(Compress, gz_deflate_into_a_small_buffer_reports_the_input_left_over)
{
    // More than deflate can take into its window before it must write.
    const std::vector<char> input = Pattern(4 * 1024 * 1024);
    std::vector<char> out(100);
    std::size_t capacity = out.size();
    const int left = GZDeflate(input.data(), static_cast<int>(input.size()), out.data(), &capacity);
    // The result is the count of input bytes not yet taken, so a positive value means that the 100
    // bytes of output were too few.
    EXPECT_GT(left, 0);
    EXPECT_LE(left, static_cast<int>(input.size()));
    // Set again, because the call before has written to it.
    capacity = out.size();
    EXPECT_EQ(GZDeflate(input.data(), 0, out.data(), &capacity), -1);
    XData none;
    EXPECT_EQ(GZCompress(input.data(), 0, none), -1);
    EXPECT_EQ(ZCompress(nullptr, 5, none), -1);
}

TEST(Compress, the_cap_is_clamped_to_what_an_xdata_can_hold)
{
    SetUncompressLimit(0);
    EXPECT_EQ(GetUncompressLimit(), 1);
    SetUncompressLimit(std::int64_t{1} << 40);
    // 2147483646 is one less than the largest int, so the size plus the zero behind the data still
    // fits an int. At the other end, 0 is raised to 1.
    EXPECT_EQ(GetUncompressLimit(), 2147483646);
    SetUncompressLimit(kDefaultUncompressLimit);
}
