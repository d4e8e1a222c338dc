// The address that "play" and "view_image" take from what a user or script typed: files under
// the home folder, existing files as file URLs, and everything else as typed.
#include "core/url_from_input.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class url_from_input_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_home_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toUtf8());
        touch(home_.filePath(QStringLiteral("clip.mp4")));
        touch(home_.filePath(QStringLiteral("a~b.mp4")));
    }
    void TearDown() override { qputenv("HOME", old_home_); }

    static void touch(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QTemporaryDir home_;
    QByteArray old_home_;
};

}  // namespace

TEST_F(url_from_input_test, home_files_existing_files_and_addresses_each_become_what_they_name)
{
    const QString home = home_.path();
    struct {
        QString typed;
        QUrl expected;
    } cases[] = {
        {"~/clip.mp4", QUrl::fromLocalFile(home + "/clip.mp4")},
        // A "~" inside the text is part of the name.
        {home + "/a~b.mp4", QUrl::fromLocalFile(home + "/a~b.mp4")},
        // Not there: read as typed, "~/" and all, never as the home folder's file.
        {"~/missing.mp4", QUrl::fromUserInput("~/missing.mp4")},
        {"rtsp://127.0.0.1:554/live~main", QUrl("rtsp://127.0.0.1:554/live~main")},
        {"127.0.0.1/snapshot.jpg", QUrl("http://127.0.0.1/snapshot.jpg")},
        {"~user/clip.mp4", QUrl::fromUserInput("~user/clip.mp4")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_from_input(c.typed), c.expected) << c.typed.toStdString();
}

TEST_F(url_from_input_test, a_relative_name_of_an_existing_file_becomes_its_absolute_file_url)
{
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(home_.path()));
    const QUrl url = url_from_input(QStringLiteral("clip.mp4"));
    QDir::setCurrent(old);
    EXPECT_EQ(url, QUrl::fromLocalFile(home_.filePath(QStringLiteral("clip.mp4"))));
}

TEST_F(url_from_input_test, a_typed_pipeline_address_is_known_as_one_in_any_case_and_nothing_else_is)
{
    touch(home_.filePath(QStringLiteral("gst-pipeline:clip.mp4")));
    const struct {
        const char* typed;
        bool pipeline;
    } cases[] = {
        {"gst-pipeline: videotestsrc ! filesink location=/tmp/x", true},
        {"GST-PIPELINE:videotestsrc ! fakesink", true},
        {"  Gst-Pipeline: videotestsrc ! fakesink  ", true},
        // Files and other addresses that only mention it are played as they are.
        {"~/gst-pipeline:clip.mp4", false},
        {"rtsp://127.0.0.1/gst-pipeline:x", false},
        {"gst-pipelines:x", false},
        {"127.0.0.1/gst-pipeline:", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_a_media_pipeline(url_from_input(QString::fromLatin1(c.typed))), c.pipeline) << c.typed;
}
