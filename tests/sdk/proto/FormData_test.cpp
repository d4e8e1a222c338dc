// Multipart parts: their bytes as the sender asks for them in buffer-sized pieces, the names
// escaped, files that go missing or shrink reported, and a whole body read by Python's own
// multipart parser (tools/httppeer).
#include "../base/TempDir.h"
#include "HttpPeers.h"
#include "base/MD5.h"
#include "proto/FormData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace NSXPTL;

namespace {

// Reads a part the way the sender does: Open, then Read with the given buffer sizes (the last
// repeated) until 0 or an error; the byte counts of the calls and all bytes.
std::vector<int> ReadPart(CFormData& part, std::vector<int> sizes, std::string& bytes)
{
    std::vector<int> counts;
    part.Open();
    std::vector<char> buffer(65536);
    for (std::size_t i = 0;; ++i) {
        // Past the end of sizes its last entry is used again, so sizes must hold at least one
        // entry; with none, size() - 1 wraps and the index is out of range. No entry may exceed
        // the 65536 bytes of the buffer.
        int size = sizes[i < sizes.size() ? i : sizes.size() - 1];
        int n = part.Read(buffer.data(), size);
        counts.push_back(n);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    part.Close();
    return counts;
}

std::string Md5(const std::string& bytes)
{
    char out[33] = {0};
    OS::MD5HexString(out, bytes.data(), static_cast<int>(bytes.size()));
    return out;
}

}  // namespace

TEST(FormData, text_parts_carry_their_field_without_line_breaks)
{
    struct {
        const char* name;
        const char* text;
        const char* field;
    } cases[] = {
        {"a", "x y", "x y"},
        {"a", "one\r\ntwo\nthree", "onetwothree"},
        {"a", "100% sure", "100% sure"},
        {"evil\"\r\nX-Injected: 1", "v", "v"},
    };
    for (const auto& c : cases) {
        CFormStringData part(nullptr, 0, c.name, c.text, 0);
        std::string bytes;
        std::vector<int> counts = ReadPart(part, {65536}, bytes);
        // For name "a" and text "x y" the part has 38 bytes up to the opening quote, 1 for the
        // name, 5 for the quote and two line ends, 3 for the text and 2 for the last line end: 49,
        // so the counts are 49 and 0.
        std::string expected = "Content-Disposition: form-data; name=\"" + std::string(EscapeFormName(c.name).c_str()) +
            "\"\r\n\r\n" + c.field + "\r\n";
        EXPECT_EQ(expected, bytes) << c.name;
        EXPECT_EQ((std::vector<int>{static_cast<int>(expected.size()), 0}), counts) << c.name;
        EXPECT_EQ(static_cast<int>(expected.size()), part.GetTotalSize()) << c.name;
        // The expected string is built with EscapeFormName itself, so the comparison above cannot
        // judge the escaping. Searching the raw bytes shows on its own that the name started no
        // new header line.
        EXPECT_EQ(std::string::npos, bytes.find("\r\nX-Injected")) << c.name;
    }
}

TEST(FormData, a_text_longer_than_the_buffer_goes_out_in_pieces)
{
    const std::string text(3000, 't');
    CFormStringData part(nullptr, 0, "long", text.c_str(), 0);
    std::string bytes;
    std::vector<int> counts = ReadPart(part, {1000}, bytes);
    EXPECT_EQ(part.GetTotalSize(), static_cast<int>(bytes.size()));
    EXPECT_NE(std::string::npos, bytes.find(text));
    EXPECT_EQ(1000, counts.front());
}

TEST(FormData, file_parts_stream_head_file_and_closing_line)
{
    TempDir dir;
    const std::string content(3000, 'f');
    const std::string path = dir.write("clip.bin", content);
    const std::string empty = dir.write("empty.bin", "");
    // The cases share one path and one given type, so only the file name makes the difference:
    // .mp4 and .jpg set their own type over the given one, .bin falls back to it.
    struct {
        const char* fileName;
        std::string path;
        const char* type;
    } types[] = {{"clip.mp4", path, "video/mp4"}, {"pic.jpg", path, "image/jpeg"}, {"data.bin", path, "text/x-given"}};
    for (const auto& t : types) {
        CFormFileData part(nullptr, 0, "f", t.fileName, t.path.c_str(), "text/x-given", 0);
        EXPECT_STREQ(t.type, part.GetContentType());
    }
    CFormFileData part(nullptr, 0, "file", "clip.mp4", path.c_str(), "", 0);
    std::string bytes;
    std::vector<int> counts = ReadPart(part, {1355, 1400}, bytes);
    // The head is what remains of the total after 3000 file bytes and the 2-byte closing line.
    // With a head of 150, the first call returns it with 1205 file bytes, the second 1400, the
    // third the last 395, the fourth the closing line alone, the fifth 0.
    const int head = part.GetTotalSize() - 3000 - 2;
    EXPECT_EQ((std::vector<int>{1355, 1400, 3000 - (1355 - head) - 1400, 2, 0}), counts);
    EXPECT_EQ(part.GetTotalSize(), static_cast<int>(bytes.size()));
    EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2));
    // Only an empty file brings its closing line in the same call as the head.
    CFormFileData none(nullptr, 0, "file", "e.bin", empty.c_str(), "", 0);
    std::string emptyBytes;
    EXPECT_EQ((std::vector<int>{none.GetTotalSize(), 0}), ReadPart(none, {1355}, emptyBytes));
    // A second send starts again at the head.
    std::string again;
    ReadPart(part, {1355, 1400}, again);
    EXPECT_EQ(bytes, again);
}

TEST(FormData, a_missing_or_shrunken_file_is_reported_not_sent_short)
{
    TempDir dir;
    CHttpPtl message;
    EXPECT_EQ(-1, message.AddFormFile(nullptr, 0, "f", "x.bin", (dir / "missing.bin").c_str(), "", 0));
    EXPECT_EQ(0, message.HasFormData());

    const std::string path = dir.write("shrinks.bin", std::string(5000, 's'));
    CFormFileData part(nullptr, 0, "f", "s.bin", path.c_str(), "", 0);
    ASSERT_GT(part.Open(), 5000);
    // Open has already counted 5000 file bytes into the total, so the promised length can no
    // longer be reached. Read must then fail with -1, since a 0 would look like a normal end.
    dir.write("shrinks.bin", std::string(100, 's'));
    std::vector<char> buffer(1400);
    int n = 0;
    int last = 0;
    while ((n = part.Read(buffer.data(), 1400)) > 0) {
        last = n;
    }
    EXPECT_EQ(-1, n);
    EXPECT_GT(last, 0);
}

TEST(FormData, a_multipart_body_is_read_whole_by_pythons_parser)
{
    ScriptPeer peer;
    ASSERT_TRUE(peer.Start({ULVAR_PYTHON3, ULVAR_HTTP_PEER_PATH}));
    TempDir dir;
    std::string blob;
    for (int i = 0; i < 70000; ++i) {
        // 31 is odd, so the low byte runs through all 256 values before it repeats; NUL, CR and LF
        // occur in the file data.
        blob += static_cast<char>(i * 31);
    }
    const std::string path = dir.write("blob.bin", blob);
    CHttpPtl request;
    request.SetMethod("POST");
    request.SetUrl("/form", "127.0.0.1", peer.Port());
    request.SetHead("Connection", "close");
    ASSERT_EQ(0, request.AddFormString(nullptr, 0, "title", "a \"quoted\" name", 0));
    ASSERT_EQ(0, request.AddFormFile(nullptr, 0, "upload", "blob.jpg", path.c_str(), "", 0));
    // ToString fills the boundary lines: pack first, then the parts.
    const std::string head = Packed(request);
    std::string body;
    for (CFormData* part : request.GetFormDataList()) {
        std::string bytes;
        ReadPart(*part, {1355, 1400}, bytes);
        body += request.GetBoundaryBegin() + bytes;
    }
    body += request.GetBoundaryEnd();
    // The length in the head was settled before the parts were read here, so it matches only if
    // the sizes they announce equal the bytes they deliver.
    EXPECT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(body.size()) + "\r\n")) << head;
    CHttpPtl reply;
    ASSERT_EQ(1, Exchange(reply, peer.Port(), head + body));
    // The peer answers one line per part: name, file name, type, size and MD5. The text part has
    // no file name, which leaves two bars together, and its 15 bytes include the two quotes. The
    // type image/jpeg comes from the name blob.jpg, as the given type is empty.
    EXPECT_EQ("title||text/plain|15|" + Md5("a \"quoted\" name") + "\nupload|blob.jpg|image/jpeg|70000|" + Md5(blob),
              std::string(reply.GetContent()));
}
