/*
 * Checks file_md5 against Qt's own MD5, and that an unreadable file gives an empty result rather
 * than a digest.
 */
#include "model/crypto/file_md5.h"
#include "support/file_bytes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

}  // namespace

TEST(file_md5, matches_the_digest_of_the_whole_file)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The odd 17 bytes make a reader that works in power-of-two chunks end on a short read.
    QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The product passes 2^32 in this loop; unsigned arithmetic wraps, where int would overflow
    // with undefined behaviour.
    for (unsigned i = 0; i < unsigned(content.size()); ++i)
        content[int(i)] = static_cast<char>((i * 7919u) >> 3);
    const QString path = dir.filePath("image.bin");
    ASSERT_TRUE(test_support::write_file(path, content));

    const QByteArray digest = file_md5(path);
    EXPECT_EQ(digest.size(), 16);
    EXPECT_EQ(digest, QCryptographicHash::hash(content, QCryptographicHash::Md5));
}

TEST(file_md5, of_an_empty_file_is_the_empty_input_digest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("empty");
    ASSERT_TRUE(test_support::write_file(path, QByteArray()));
    EXPECT_EQ(file_md5(path).toHex(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(file_md5, is_empty_when_the_file_cannot_be_read)
{
    QTemporaryDir dir;
    EXPECT_TRUE(file_md5(dir.filePath("missing")).isEmpty());
    // A directory exists but has no content to read as a file.
    EXPECT_TRUE(file_md5(dir.path()).isEmpty());
    EXPECT_TRUE(file_md5(QString()).isEmpty());
}
