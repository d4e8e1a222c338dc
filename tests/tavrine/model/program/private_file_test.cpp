/*
 * Exercises the private-file functions on real files in temporary folders, comparing mode bits and
 * content before and after each call. Ordinary files owned by the caller must lose the access of
 * group and others and keep their bytes. FIFOs, devices behind a link and files of another owner
 * must keep their mode, and a name that holds a NUL must open nothing. The helpers give each file
 * an exact starting mode and read the result back from the system.
 */
#include "model/program/private_file.h"
#include "support/file_bytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray local(const QString& path)
{
    return QFile::encodeName(path);
}

// Follows links, so for a link this is the mode of its target. The mask drops the file type and
// keeps the permission bits; a failed stat gives 0, which matches none of the modes expected here.
unsigned mode_of(const QString& path)
{
    struct stat info { };
    return ::stat(local(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0u;
}

bool write_file(const QString& path, const QByteArray& content, unsigned mode)
{
    // An explicit chmod makes the mode independent of the umask. It comes after the open, so even
    // 0400 does not stop the bytes from being written through the descriptor already held.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
        ::chmod(local(path).constData(), mode) == 0;
}

TEST(private_file, files_left_open_to_others_lose_their_access_and_keep_their_content)
{
    struct mode_case {
        unsigned before;
        unsigned after;
    };
    // The result is the old mode with only the owner's bits kept: 0640 becomes 0600, while 0400
    // stays 0400, so the owner gains no write access.
    const mode_case cases[] = {{0644, 0600}, {0666, 0600}, {0640, 0600}, {0604, 0600}, {0600, 0600}, {0400, 0400}};
    for (const auto& c : cases) {
        for (const bool create : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::oct << c.before << (create ? " create" : " narrow"));
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("tq.config"));
            ASSERT_TRUE(write_file(path, "[General]\nexport_password_key=secret\n", c.before));
            const bool done = create ? create_private_file(path) : narrow_private_file(path);
            // Opening a read-only file for writing fails unless root runs the test.
            if (c.before != 0400 || !create) {
                EXPECT_TRUE(done);
            }
            EXPECT_EQ(mode_of(path), c.after);
            EXPECT_EQ(test_support::read_file(path), QByteArray("[General]\nexport_password_key=secret\n"));
        }
    }
}

TEST(private_file, a_missing_file_is_created_for_its_owner_in_a_new_folder_or_left_missing)
{
    QTemporaryDir dir;
    // With an empty umask nothing else removes bits, so the 0600 checked below can only come from
    // create_private_file itself.
    const mode_t old_mask = ::umask(0);
    const QString path = dir.filePath(QStringLiteral("Korbel/Tavrine/tq.config"));
    EXPECT_TRUE(create_private_file(path));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_TRUE(test_support::read_file(path).isEmpty());

    const QString missing = dir.filePath(QStringLiteral("cache.tqpack"));
    EXPECT_FALSE(narrow_private_file(missing));
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_FALSE(create_private_file(QString()));
}

TEST(private_file, appending_descriptor_adds_to_what_is_there)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blackbox.log"));
    ASSERT_TRUE(write_file(path, "old\n", 0644));
    const int fd = open_private_file(path, O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "new\n", 4), 4);
    // The caller gets a descriptor whose writes block as usual and which is not inherited across
    // exec.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(test_support::read_file(path), QByteArray("old\nnew\n"));
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST(private_file, a_fifo_or_device_behind_the_name_is_never_changed_nor_waited_on)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("blackbox.log"));
    ASSERT_EQ(::mkfifo(local(fifo).constData(), 0644), 0);
    // No reader: opening it for writing fails at once instead of waiting.
    EXPECT_EQ(open_private_file(fifo, O_WRONLY | O_APPEND | O_CREAT), -1);
    // Leaving a FIFO alone counts as success here, so true does not mean that the mode was
    // narrowed.
    EXPECT_TRUE(narrow_private_file(fifo));
    EXPECT_EQ(mode_of(fifo), 0644u);

    // A name that leads to a device: root could otherwise take /dev/null from everyone.
    const QString link = dir.filePath(QStringLiteral("tq.config"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link));
    const unsigned null_mode = mode_of(QStringLiteral("/dev/null"));
    EXPECT_TRUE(create_private_file(link));
    EXPECT_EQ(mode_of(QStringLiteral("/dev/null")), null_mode);
}

TEST(private_file, a_file_of_another_owner_keeps_its_mode_and_is_still_written)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blackbox.log"));
    ASSERT_TRUE(write_file(path, "shared\n", 0666));
    ASSERT_EQ(::chown(local(path).constData(), 65534, 65534), 0);
    const int fd = open_private_file(path, O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "more\n", 5), 5);
    ::close(fd);
    EXPECT_EQ(mode_of(path), 0666u);
    EXPECT_EQ(test_support::read_file(path), QByteArray("shared\nmore\n"));
}

TEST(private_file, a_name_with_a_nul_opens_nothing)
{
    QTemporaryDir dir;
    // Passed on as a C string, this name would end at the NUL and open plain tq.config; the last
    // check shows that no such file appeared.
    const QString path = dir.filePath(QStringLiteral("tq.config")) + QChar(0) + QStringLiteral("x");
    EXPECT_EQ(open_private_file(path, O_WRONLY | O_CREAT), -1);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("tq.config"))));
}

}  // namespace
