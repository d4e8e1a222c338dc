/*
 * Checks how a failure is derived from a path, an error number or a file type, and how it is
 * worded. The path test builds one real file system entry of each kind in a temporary folder and
 * runs them through a table. The other test compares the texts for error numbers with those of the
 * C library.
 */
#include "model/program/file_failure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <locale.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TEST(file_failure, each_kind_of_path_is_named_with_the_systems_reason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto at = [&dir](const char* name) { return dir.filePath(QLatin1String(name)); };
    QFile plain(at("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QDir().mkdir(at("folder")));
    // Link targets are relative to the folder of the link, so this one points to itself and
    // resolving it ends in ELOOP.
    ASSERT_TRUE(QFile::link(QStringLiteral("loop"), at("loop")));
    ASSERT_TRUE(QFile::link(QStringLiteral("nowhere"), at("dangling")));
    ASSERT_TRUE(QFile::link(QStringLiteral("plain"), at("link to plain")));
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang
    // the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socket_name = QFile::encodeName(at("socket"));
    // Strictly less keeps the copy inside sun_path and leaves at least one zero byte from the
    // initialiser as the terminator.
    ASSERT_LT(std::size_t(socket_name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_name.constData(), std::size_t(socket_name.size()));
    // The descriptor is needed only for bind, which creates the socket's entry in the folder; that
    // entry outlives the close.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    // Links are judged by their target: one to a plain file is readable, a dangling one reads like
    // a missing path. The 300-letter name exceeds the usual limit of 255 bytes for one name.
    const struct {
        QString path;
        const char* reason;  // empty: readable
    } cases[] = {
        {at("plain"), ""},
        {at("link to plain"), ""},
        {at("missing"), "No such file or directory"},
        {at("dangling"), "No such file or directory"},
        {QString(), "No such file or directory"},
        {at("folder"), "Is a directory"},
        {at("loop"), "Too many levels of symbolic links"},
        {at("plain") + QStringLiteral("/x"), "Not a directory"},
        {dir.filePath(QString(300, QLatin1Char('n'))), "File name too long"},
        {at("fifo"), "Is a FIFO (named pipe)"},
        {at("socket"), "Is a socket"},
        {QStringLiteral("/dev/null"), "Is a character device"},
    };
    for (const auto& c : cases) {
        const file_failure failure = file_failure::of_path(c.path);
        EXPECT_EQ(failure.failed(), *c.reason != '\0') << c.path.toStdString();
        EXPECT_EQ(failure.text(), QLatin1String(c.reason)) << c.path.toStdString();
    }
}

// The texts are the C library's own, so a reason reads as every other program on the system words
// it; an error without a text of the tool's gets the library's.
TEST(file_failure, error_texts_are_the_c_librarys_own)
{
    // An explicit C locale keeps the expected texts English whatever locale the process runs in.
    const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    ASSERT_NE(c_locale, locale_t(0));
    for (const int error : {ENOENT, EACCES, EPERM, ELOOP, ENOTDIR, ENAMETOOLONG, EISDIR, ENXIO, ENODEV, EIO, EMFILE,
                            ENFILE, ENOMEM, EOVERFLOW, EAGAIN, ESTALE, EINVAL}) {
        const file_failure failure = file_failure::of_error(error);
        EXPECT_TRUE(failure.failed());
        EXPECT_EQ(failure.error_number(), error);
        EXPECT_EQ(failure.text(), QString::fromLatin1(::strerror_l(error, c_locale))) << error;
    }
    ::freelocale(c_locale);
    // A default failure means success, with an empty text.
    EXPECT_FALSE(file_failure().failed());
    EXPECT_TRUE(file_failure().text().isEmpty());
    // The mode carries permission bits besides the type, and these must not turn a regular file
    // into a failure.
    EXPECT_FALSE(file_failure::of_type(S_IFREG | 0644).failed());
}

}  // namespace
