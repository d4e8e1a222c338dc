/*
 * Checks recording writers and the JPEG completeness test by what they return and what ends up on
 * disk. A writer is created from a name and type, opened, fed whole units or raw bytes, and
 * closed; it takes data only while open, and its size counter starts again with each opening. The
 * picture check is fed handmade byte strings, a pipe and real ffmpeg output, its negative codes
 * telling the kinds of refusal apart.
 */
#include "EncodedStreams.h"
#include "FrameUnits.h"
#include "../base/TempDir.h"

#include "base/PictureFile.h"
#include "media/MediaFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>

using namespace FILE_LIB;

TEST(CreateMediaFile, chooses_the_writer_and_its_name_from_the_name_and_type)
{
    struct Case {
        const char* name;
        const char* type;
        const char* result;  // null: no writer
    };
    // A dot anywhere in the path counts, so the folder a.b keeps C:/a.b/rec from getting the .H264
    // that plain rec gets. Of the mp4 rows, only the one with type HEVC yields a writer.
    const Case cases[] = {
        {"rec", nullptr, "rec.H264"},
        {"C:/a.b/rec", nullptr, "C:/a.b/rec"},
        {"x.MP4", nullptr, nullptr},
        {"x.mp4", "PS", nullptr},
        {"x.mp4", "HEVC", "x.mp4"},
        {"x.mp4", "h264", nullptr},
        {"clip.avi", nullptr, "clip.avi"},
        {"clip.H264", nullptr, "clip.H264"},
        {nullptr, nullptr, ""},
    };
    TempDir dir;
    const auto before = std::filesystem::current_path();
    // Creating a writer can make folders, so the relative names are resolved inside the temporary
    // folder.
    std::filesystem::current_path(dir.path());
    for (const Case& c : cases) {
        std::unique_ptr<CMediaFile> file(CreateMediaFile(c.name, c.type));
        if (!c.result) {
            EXPECT_FALSE(file) << c.name;
            continue;
        }
        ASSERT_TRUE(file) << (c.name ? c.name : "(null)");
        EXPECT_STREQ(file->GetFileName(), c.result);
    }
    std::filesystem::current_path(before);
}

TEST(CreateMediaFile, a_long_name_without_a_dot_keeps_its_whole_length)
{
    TempDir dir;
    // The last part exceeds the 255 bytes common file systems allow for a name, so the writer is
    // only created and never opened.
    const std::string name = dir.path() + "/" + std::string(300, 'n');
    std::unique_ptr<CMediaFile> file(CreateMediaFile(name.c_str(), nullptr));
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string(file->GetFileName()), name + ".H264");
}

TEST(CMediaFile, makes_the_folders_and_stores_the_units_as_they_arrive)
{
    TempDir dir;
    const std::string path = dir.path() + "/rec/cam1/f.H264";
    // The constructor makes the missing folders, but the file itself appears only with Open.
    CMediaFile file(path.c_str());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/rec/cam1"));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(file.WriteData("0123456789", 10), MEDIA_FILE_WRITE_FAILED);
    ASSERT_EQ(file.Open(), 0);
    const std::string unit = media_test::KeyFrame(0x61C6F4E5, "payload");
    NSXPTL::FRAME_INFO frame(unit.data(), static_cast<int>(unit.size()));
    EXPECT_EQ(file.WriteFrame(&frame), 0);
    // An empty write succeeds and a negative length fails; neither adds to the size checked next.
    EXPECT_EQ(file.WriteData("", 0), 0);
    EXPECT_EQ(file.WriteData("x", -1), MEDIA_FILE_WRITE_FAILED);
    EXPECT_EQ(file.GetFileSize(), static_cast<std::int64_t>(unit.size()));
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.GetFileSize(), 0);
    EXPECT_EQ(TempDir::read(path), unit);
    // A second Open starts the file over.
    ASSERT_EQ(file.Open(), 0);
    // Two bytes are shorter than the unit stored before, so any remainder of the first recording
    // would show in the read below.
    EXPECT_EQ(file.WriteData("ab", 2), 0);
    file.Close();
    EXPECT_EQ(TempDir::read(path), "ab");
}

TEST(CMediaFile, open_fails_in_a_folder_that_cannot_be_made)
{
    TempDir dir;
    // A plain file stands where a folder is needed, so making sub fails whatever the user's
    // rights; the constructor stays silent and Open reports it.
    const std::string blocker = dir.write("file", "x");
    CMediaFile file((blocker + "/sub/f.H264").c_str());
    EXPECT_EQ(file.Open(), MEDIA_FILE_OPEN_FAILED);
    EXPECT_EQ(file.WriteData("a", 1), MEDIA_FILE_WRITE_FAILED);
}

TEST(CMediaFile, a_full_disk_is_reported_and_what_was_written_stays_counted)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    CMediaFile file("/dev/full");
    ASSERT_EQ(file.Open(), 0);
    // /dev/full opens normally and fails each write for lack of space; 1 MiB is meant to outgrow
    // buffering, so the error comes from this call.
    const std::string block(1 << 20, 'b');
    EXPECT_EQ(file.WriteData(block.data(), static_cast<int>(block.size())), MEDIA_FILE_WRITE_FAILED);
    EXPECT_LT(file.GetFileSize(), static_cast<std::int64_t>(block.size()));
}

TEST(CheckPictureFile, tells_complete_jpeg_pictures_from_the_rest)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string content;
        int result;
    };
    // Rows d and e differ only in the bytes after the end mark: 1000 pass and 1100 do not, so the
    // mark must lie near the end. Row h has the good bytes of row a, and its upper-case extension
    // alone brings -3.
    const Case cases[] = {
        {"a.jpg", std::string("\xFF\xD8\x00\xFF\xD9", 5), 0},
        // A picture with no data between its start and end marks is not a picture.
        {"b.jpg", std::string("\xFF\xD8\xFF\xD9", 4), -2},
        {"c.jpeg", std::string("\xFF\xD8", 2) + std::string(3000, 'x'), -2},
        {"d.jpg", std::string("\xFF\xD8", 2) + std::string(3000, 'x') + "\xFF\xD9" + std::string(1000, 'y'), 0},
        {"e.jpg", std::string("\xFF\xD8", 2) + std::string(3000, 'x') + "\xFF\xD9" + std::string(1100, 'y'), -2},
        {"f.jpg", std::string("\xFF\xD9\x00\xFF\xD9", 5), -2},
        {"g.jpg", std::string("\xFF", 1), -2},
        {"h.JPG", std::string("\xFF\xD8\x00\xFF\xD9", 5), -3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPictureFile(dir.write(c.name, c.content).c_str()), c.result) << c.name;
    EXPECT_EQ(CheckPictureFile(nullptr), -1);
    EXPECT_EQ(CheckPictureFile(""), -1);
    EXPECT_EQ(CheckPictureFile((dir / "missing.jpg").c_str()), -3);
}

TEST(CheckPictureFile, a_fifo_named_like_a_picture_is_refused_at_once)
{
    TempDir dir;
    // The .jpg ending keeps the name from being the reason for the refusal.
    const std::string fifo = dir / "pipe.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckPictureFile(fifo.c_str()), -3);
    // A FIFO without a writer never answers a read: the call came back, and did not wait for one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(CheckPictureFile, pictures_from_a_real_encoder_pass_and_cut_ones_fail)
{
    TempDir dir;
    const std::string path = dir / "frame.jpg";
    ASSERT_EQ(media_test::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                      "-i", "testsrc2=size=640x360", "-frames:v", "1", path}),
              0);
    EXPECT_EQ(CheckPictureFile(path.c_str()), 0);
    const std::string whole = TempDir::read(path);
    ASSERT_GT(whole.size(), 2000u);
    // The first half keeps the start mark but loses the end mark, hence -2 for bad content and not
    // -3.
    EXPECT_EQ(CheckPictureFile(dir.write("cut.jpg", whole.substr(0, whole.size() / 2)).c_str()), -2);
}
