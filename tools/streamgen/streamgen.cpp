// streamgen: plays a camera's encoder output stage. Takes an Annex B H.264 or H.265 file (made by
// a real encoder), cuts it into pictures and writes them as the device frame stream a recorder
// sends: a dated key-frame unit (00 00 01 FC, or EC in the 24-byte layout) for each picture that
// starts with an IDR/IRAP unit, an undated unit (FD/ED) for the others, and, on request, one G.711
// audio unit every 20 ms, padding to fixed frame sizes and stray bytes between units.
// A test and benchmark peer, not part of the product: it links nothing of the SDK.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Settings as parse() leaves them. Defaults hold for options that are not given; codec, input,
// output, width and height are checked there.
struct options {
    std::string codec = "h264";
    std::string input;
    std::string output;
    std::string annexb_output;
    int width = 0;
    int height = 0;
    int fps = 25;
    // -1 until parse() derives it from the codec: 2 for h264, 3 for h265.
    int video_codec = -1;
    std::string date = "2024-07-03 15:19:37";
    bool audio = false;
    int audio_codec = 14;
    int audio_bytes = 160;
    bool extended = false;
    // Payload sizes in bytes to fill key and other pictures up to; 0 leaves them as they are.
    int pad_key = 0;
    int pad_other = 0;
    // Unit count after which stray bytes are written once; -1 for none.
    int garbage_after = -1;
    int garbage_bytes = 0;
    int repeat = 1;
};

void usage()
{
    std::cerr << "usage: streamgen --codec h264|h265 --input FILE --output FILE --width W --height H\n"
                 "  [--fps N] [--video-codec N] [--date \"YYYY-MM-DD hh:mm:ss\"] [--audio] [--audio-codec N]\n"
                 "  [--audio-bytes N] [--extended] [--pad-key BYTES --pad-other BYTES --annexb-output FILE]\n"
                 "  [--garbage-after UNITS --garbage-bytes N] [--repeat N]\n";
}

bool parse(int argc, char** argv, options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves i past it, so that the loop does not read the
        // value as an option. False when the option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        auto number = [&](int& out) {
            std::string text;
            if (!value(text))
                return false;
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(text.c_str(), &end, 10);
            // The whole text must be a number, so "25x" is refused at the x. -1 is let through
            // because some options use it for "not set", and the upper limit of 2^30 keeps the
            // cast to int exact.
            if (errno || *end || v < -1 || v > 1 << 30)
                return false;
            out = static_cast<int>(v);
            return true;
        };
        bool ok = true;
        if (a == "--codec")
            ok = value(o.codec);
        else if (a == "--input")
            ok = value(o.input);
        else if (a == "--output")
            ok = value(o.output);
        else if (a == "--annexb-output")
            ok = value(o.annexb_output);
        else if (a == "--width")
            ok = number(o.width);
        else if (a == "--height")
            ok = number(o.height);
        else if (a == "--fps")
            ok = number(o.fps);
        else if (a == "--video-codec")
            ok = number(o.video_codec);
        else if (a == "--date")
            ok = value(o.date);
        else if (a == "--audio")
            o.audio = true;
        else if (a == "--audio-codec")
            ok = number(o.audio_codec);
        else if (a == "--audio-bytes")
            ok = number(o.audio_bytes);
        else if (a == "--extended")
            o.extended = true;
        else if (a == "--pad-key")
            ok = number(o.pad_key);
        else if (a == "--pad-other")
            ok = number(o.pad_other);
        else if (a == "--garbage-after")
            ok = number(o.garbage_after);
        else if (a == "--garbage-bytes")
            ok = number(o.garbage_bytes);
        else if (a == "--repeat")
            ok = number(o.repeat);
        else
            ok = false;
        if (!ok) {
            std::cerr << "streamgen: bad argument " << a << "\n";
            return false;
        }
    }
    // A rate above 31 would not fit the five bits it gets in the shorter key-frame header.
    if ((o.codec != "h264" && o.codec != "h265") || o.input.empty() || o.output.empty() || o.width <= 0 ||
        o.height <= 0 || o.fps < 1 || o.fps > 31 || o.repeat < 1) {
        std::cerr << "streamgen: missing or bad argument\n";
        return false;
    }
    // Decided after all arguments are read, so that --codec and --video-codec may come in either
    // order.
    if (o.video_codec < 0)
        o.video_codec = o.codec == "h264" ? 2 : 3;
    return true;
}

// One NAL unit of the input: where it starts (its start code included) and its header bytes.
struct nal {
    std::size_t begin;
    std::size_t end;
    // One past the start code, so 3 or 4 bytes after begin.
    std::size_t header;  // offset of the NAL header
};

// Cuts the input at its start codes; each unit runs up to the next one. Example: 00 00 00 01 67 AA
// 00 00 01 65 BB gives {0, 6, 4} and {6, 11, 9} as begin, end and header. Bytes before the first
// start code are dropped, and input without one gives an empty list.
std::vector<nal> split_nals(const bytes& b)
{
    std::vector<nal> out;
    std::size_t i = 0;
    auto start_code_at = [&](std::size_t k) -> std::size_t {
        if (k + 3 <= b.size() && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1)
            return 3;
        // A forward scan meets the extra zero first, so a four-byte start code is taken whole and
        // its first zero does not end up at the tail of the unit before.
        if (k + 4 <= b.size() && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 0 && b[k + 3] == 1)
            return 4;
        return 0;
    };
    while (i < b.size() && start_code_at(i) == 0)
        ++i;
    while (i < b.size()) {
        const std::size_t header = i + start_code_at(i);
        std::size_t k = header + 1;
        while (k < b.size() && start_code_at(k) == 0)
            ++k;
        out.push_back({i, k, header});
        i = k;
    }
    return out;
}

// A byte range of the input, end not included, that holds a picture's slices together with the
// parameter sets and other units written ahead of them. The units are adjacent, so one range is
// enough.
struct picture {
    std::size_t begin;
    std::size_t end;
    bool key;
};

// Cuts the units into pictures: a picture ends where a parameter set, SEI, delimiter or the first
// slice of the next picture follows a slice.
std::vector<picture> split_pictures(const bytes& b, bool h264)
{
    std::vector<picture> out;
    bool seen_slice = false;
    picture current{0, 0, false};
    bool open = false;
    for (const nal& n : split_nals(b)) {
        // Skips units too short for the header and the byte read after it. This also covers a bare
        // start code at the end of the input, for which split_nals() gives an end one past the
        // data.
        if (n.header + (h264 ? 1 : 2) >= n.end)
            continue;
        // H.264 keeps the type in the low five bits of a one-byte header: 0x65 gives 5. H.265
        // keeps it in bits 1 to 6 of the first of two header bytes: 0x26 gives 19.
        const int type = h264 ? b[n.header] & 0x1F : b[n.header] >> 1 & 0x3F;
        const std::uint8_t after = b[n.header + (h264 ? 1 : 2)];
        const bool slice = h264 ? type >= 1 && type <= 5 : type <= 31;
        // The top bit after the header marks a picture's first slice in both codecs: H.264 codes a
        // first macroblock number of 0 as a single 1 bit, and H.265 has a flag in that place.
        const bool first_slice = slice && (after & 0x80);
        // Unit types that come before the slices of a picture. Others, such as the H.265 suffix
        // SEI (40), stay with the picture they follow.
        const bool starts_picture = h264
            ? (type >= 6 && type <= 9) || (type >= 14 && type <= 18)
            : (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
        // Only a picture that already has a slice can end here; otherwise the parameter sets would
        // be cut off from their key frame. SPS, PPS, IDR slice, plain slice gives two pictures,
        // the first of them with three units.
        if (open && seen_slice && (starts_picture || first_slice)) {
            out.push_back(current);
            open = false;
            seen_slice = false;
        }
        if (!open) {
            current = {n.begin, n.end, false};
            open = true;
        }
        current.end = n.end;
        if (slice) {
            seen_slice = true;
            if (h264 ? type == 5 : type >= 16 && type <= 23)
                current.key = true;
        }
    }
    // Parameter sets left at the end without a slice are not a picture and are dropped.
    if (open && seen_slice)
        out.push_back(current);
    return out;
}

// Appends the low count bytes of v, lowest first: 0x0102 with count 3 gives 02 01 00. Higher bytes
// are cut off without notice.
void le(bytes& out, std::uint64_t v, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Packs the local time from the low bits up: seconds and minutes in 6 bits each, hour 5, day 5,
// month 4, years since 2000 in the top 6. 2024-07-03 15:19:37 gives 0x61C6F4E5. Local time undoes
// the mktime() in parse_date(), so the date comes out as it was typed.
std::uint32_t date_word(std::time_t t)
{
    std::tm parts{};
    localtime_r(&t, &parts);
    return static_cast<std::uint32_t>(parts.tm_sec) | static_cast<std::uint32_t>(parts.tm_min) << 6 |
        static_cast<std::uint32_t>(parts.tm_hour) << 12 | static_cast<std::uint32_t>(parts.tm_mday) << 17 |
        static_cast<std::uint32_t>(parts.tm_mon + 1) << 22 | static_cast<std::uint32_t>(parts.tm_year - 100) << 26;
}

// A filler NAL unit (H.264 type 12, H.265 type 38) of exactly n bytes, n >= 6 (H.264) or 7.
void filler(bytes& out, std::size_t n, bool h264)
{
    // Start code and NAL header together. With the closing 0x80 the rest adds up to n: for H.264
    // and n = 10 that is 5 + 4 bytes of 0xFF + 1. A smaller n than allowed would wrap the unsigned
    // count below.
    const std::size_t head = h264 ? 5 : 6;
    out.insert(out.end(), {0, 0, 0, 1});
    if (h264)
        out.push_back(12);
    else
        out.insert(out.end(), {38 << 1, 1});
    out.insert(out.end(), n - head - 1, 0xFF);
    out.push_back(0x80);
}

// Writes the unit header and then the payload. The header takes 16 bytes for a key frame and 8 for
// others, or 24 and 16 in the extended layout. Width and height are stored divided by 8, and the
// payload length has three bytes, so it must stay below 16 MiB. The date word is used for key
// frames only.
void video_unit(bytes& out, const options& o, const bytes& payload, bool key, std::uint32_t word)
{
    const auto n = static_cast<std::uint32_t>(payload.size());
    const std::uint32_t w8 = static_cast<std::uint32_t>(o.width) / 8;
    const std::uint32_t h8 = static_cast<std::uint32_t>(o.height) / 8;
    out.insert(out.end(), {0, 0, 1});
    if (o.extended) {
        out.push_back(key ? 0xEC : 0xED);
        le(out, 0, 8);
        if (key) {
            // 1920x1080 at 25 fps with codec 2 packs as 240, 135 << 10, 25 << 20 and 2 << 26,
            // together 0x09921CF0.
            le(out,
               (w8 & 0x3FF) | (h8 & 0x3FF) << 10 | (static_cast<std::uint32_t>(o.fps) & 0x3F) << 20 |
                   (static_cast<std::uint32_t>(o.video_codec) & 0x0F) << 26,
               4);
            le(out, word, 4);
            le(out, n, 3);
            out.push_back(0);
        } else {
            le(out, n, 3);
            out.push_back(0);
        }
    } else if (key) {
        out.push_back(0xFC);
        // The size fields below hold only the low eight bits, so bits 8 and 9 go in here: a width
        // of 2560 is 320 units of 8, stored as 0x40 below and 1 << 4 here.
        out.push_back(static_cast<std::uint8_t>((o.video_codec & 0x0F) | (w8 >> 8 & 3) << 4 | (h8 >> 8 & 3) << 6));
        out.push_back(static_cast<std::uint8_t>(o.fps & 0x1F));
        out.push_back(static_cast<std::uint8_t>(w8));
        out.push_back(static_cast<std::uint8_t>(h8));
        le(out, word, 4);
        le(out, n, 3);
        out.push_back(0);
    } else {
        out.push_back(0xFD);
        le(out, n, 3);
        out.push_back(0);
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

// The header is 8 bytes, or 16 in the extended layout, and its length field has two bytes, so a
// block must stay below 64 KiB. The default of 160 bytes is 20 ms at 8000 samples a second, the
// step main() uses.
void audio_unit(bytes& out, const options& o, std::uint32_t counter)
{
    out.insert(out.end(), {0, 0, 1});
    const auto n = static_cast<std::uint32_t>(o.audio_bytes);
    if (o.extended) {
        out.push_back(0xEA);
        le(out, 0, 5);
        out.push_back(2);  // rate code: 8000 Hz
        le(out, 0, 2);
        out.push_back(static_cast<std::uint8_t>(o.audio_codec & 0x1F));
        le(out, 0, 1);
        le(out, n, 2);
    } else {
        out.push_back(0xFA);
        out.push_back(static_cast<std::uint8_t>(o.audio_codec));
        out.push_back(2);
        le(out, n, 2);
    }
    // A-law silence with the unit's number in its first byte, so that units can be told apart.
    const std::size_t at = out.size();
    out.insert(out.end(), n, 0xD5);
    // Only the low byte is kept, so the numbers start again at 0 after 255.
    if (n > 0)
        out[at] = static_cast<std::uint8_t>(counter);
}

// Bytes that hold no 00 00 01 anywhere, nor across their end (a stray byte run on a link).
void garbage(bytes& out, int n)
{
    // A fixed seed makes the same options give the same bytes on each run.
    std::uint32_t state = 12345;
    for (int i = 0; i < n; ++i) {
        state = state * 1103515245 + 12345;
        std::uint8_t v = static_cast<std::uint8_t>(state >> 16);
        // With 0 and 1 replaced, no start code can form.
        if (v < 2)
            v = 0x55;
        out.push_back(v);
    }
}

// Reads "YYYY-MM-DD hh:mm:ss" as local time; -1 when fewer than six numbers are found. main()
// refuses negative results, and with them dates before 1970.
std::time_t parse_date(const std::string& text)
{
    std::tm parts{};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                    &parts.tm_min, &parts.tm_sec) != 6)
        return -1;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // Lets mktime() work out whether summer time applies on that date.
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

}  // namespace

int main(int argc, char** argv)
{
    options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    std::ifstream in(o.input, std::ios::binary);
    // A file that cannot be opened reads as empty, gives no pictures and is reported by the check
    // below.
    const bytes input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const bool h264 = o.codec == "h264";
    const std::vector<picture> pictures = split_pictures(input, h264);
    const std::time_t start = parse_date(o.date);
    if (pictures.empty() || start < 0) {
        std::cerr << "streamgen: no pictures in " << o.input << " or a bad date\n";
        return 2;
    }
    bytes stream;
    bytes annexb;
    std::uint32_t audio_counter = 0;
    std::int64_t audio_ms = 0;
    int units = 0;
    // Not reset between rounds, so times and dates run on when the input is repeated.
    std::size_t frame_index = 0;
    for (int round = 0; round < o.repeat; ++round) {
        for (const picture& p : pictures) {
            // Worked out from the index instead of adding up steps, so that rounding does not
            // build up: at 30 fps picture 1 is at 33 ms and picture 3 at exactly 100.
            const std::int64_t video_ms = static_cast<std::int64_t>(frame_index) * 1000 / o.fps;
            // Audio due up to the picture's time goes ahead of it. At 25 fps the first picture
            // follows one audio unit, and each later one follows two.
            while (o.audio && audio_ms <= video_ms) {
                audio_unit(stream, o, audio_counter++);
                audio_ms += 20;
                ++units;
            }
            bytes payload(input.begin() + static_cast<std::ptrdiff_t>(p.begin),
                          input.begin() + static_cast<std::ptrdiff_t>(p.end));
            const int pad = p.key ? o.pad_key : o.pad_other;
            // The margin of 8 leaves filler() more than its minimum size. With a target of 1000, a
            // payload of 900 gets 100 filler bytes, while one of 995 or 1200 is left alone.
            if (pad > 0 && static_cast<std::size_t>(pad) >= payload.size() + 8)
                filler(payload, static_cast<std::size_t>(pad) - payload.size(), h264);
            // The same padded payloads without unit headers, audio or stray bytes: what a reader
            // should get out of the stream.
            annexb.insert(annexb.end(), payload.begin(), payload.end());
            // Whole seconds only: at 25 fps pictures 0 to 24 carry the start second and picture 25
            // the next.
            const std::time_t seconds = start + static_cast<std::time_t>(frame_index / static_cast<std::size_t>(o.fps));
            video_unit(stream, o, payload, p.key, date_word(seconds));
            ++frame_index;
            ++units;
            // Audio units count too, but the check comes only after a picture, so the stray bytes
            // follow a video unit. Setting the option back to -1 keeps this to one time.
            if (o.garbage_after >= 0 && units > o.garbage_after) {
                garbage(stream, o.garbage_bytes);
                o.garbage_after = -1;
            }
        }
    }
    std::ofstream out(o.output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    // Also catches a file that could not be opened, as writing to a failed stream leaves it
    // failed.
    if (!out) {
        std::cerr << "streamgen: cannot write " << o.output << "\n";
        return 2;
    }
    if (!o.annexb_output.empty()) {
        std::ofstream raw(o.annexb_output, std::ios::binary);
        raw.write(reinterpret_cast<const char*>(annexb.data()), static_cast<std::streamsize>(annexb.size()));
        if (!raw) {
            std::cerr << "streamgen: cannot write " << o.annexb_output << "\n";
            return 2;
        }
    }
    std::cout << "pictures " << frame_index << " units " << units << " bytes " << stream.size() << "\n";
    return 0;
}
