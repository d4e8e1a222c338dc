/*
 * Reads files of chosen sizes and kinds through read_regular_file and checks the returned ok flag,
 * data and error text together. Ordinary files must come back whole up to a byte limit, whatever
 * size the system reports for them, while FIFOs, folders and missing files must fail with a cause.
 */
#include "model/program/regular_file.h"
#include "support/file_bytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(regular_file, a_file_is_read_whole_up_to_the_limit_and_refused_past_it)
{
    struct read_case {
        const char* name;
        int size;
        qint64 limit;
        bool ok;
    };
    // The limit is inclusive: 204807 bytes pass under a limit of 204807, and 204808 bytes are
    // refused.
    const read_case cases[] = {
        {"empty", 0, 100, true},
        {"one byte", 1, 1, true},
        {"exactly the limit across many read steps", 200 * 1024 + 7, 200 * 1024 + 7, true},
        {"one byte past the limit", 200 * 1024 + 8, 200 * 1024 + 7, false},
        {"far past the limit", 1 << 20, 1000, false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const read_case& c : cases) {
        QByteArray bytes(c.size, '\0');
        // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte
        // 256 is 1, where i * 7 alone would give 0 for both. A block read twice or put in the
        // wrong place therefore shows up in the comparison.
        for (int i = 0; i < c.size; ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 251);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(test_support::write_file(path, bytes)) << c.name;
        const regular_file_content content = read_regular_file(path, c.limit);
        EXPECT_EQ(content.ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(content.data, bytes) << c.name;
            EXPECT_TRUE(content.error.isEmpty()) << c.name;
        } else {
            // A refused file yields no partial data, so a caller cannot mistake its beginning for
            // the whole.
            EXPECT_TRUE(content.data.isEmpty()) << c.name;
            EXPECT_EQ(content.error, QStringLiteral("larger than %1 bytes").arg(c.limit)) << c.name;
        }
    }
}

TEST(regular_file, a_small_file_under_a_large_limit_holds_its_own_size_not_the_limit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("script.lua"));
    ASSERT_TRUE(test_support::write_file(path, QByteArrayLiteral("print('hello')\n")));
    const regular_file_content content = read_regular_file(path, max_script_bytes);
    ASSERT_TRUE(content.ok) << content.error.toStdString();
    EXPECT_EQ(content.data, QByteArrayLiteral("print('hello')\n"));
    // Reading the whole limit at once would have taken (and kept) room for 8 MiB.
    EXPECT_LT(content.data.capacity(), 64 * 1024);
}

TEST(regular_file, a_file_the_system_reports_as_empty_is_read_whole)
{
    // /proc reports a size of 0 for a file that has content.
    const regular_file_content content = read_regular_file(QStringLiteral("/proc/self/status"), max_script_bytes);
    ASSERT_TRUE(content.ok) << content.error.toStdString();
    // The content differs from process to process, so only the first label and one further down
    // are checked; the second shows that reading went on past the first line.
    EXPECT_TRUE(content.data.startsWith("Name:")) << content.data.left(40).toStdString();
    EXPECT_TRUE(content.data.contains("\nPid:"));
}

TEST(regular_file, a_fifo_and_a_folder_are_refused_at_once_without_waiting_for_a_writer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Nobody has the FIFO open for writing, so a plain blocking open for reading would hang the
    // test here.
    const regular_file_content from_fifo = read_regular_file(fifo, max_script_bytes);
    EXPECT_FALSE(from_fifo.ok);
    EXPECT_EQ(from_fifo.error, QStringLiteral("Is a FIFO (named pipe)"));
    const regular_file_content from_folder = read_regular_file(dir.path(), max_script_bytes);
    EXPECT_FALSE(from_folder.ok);
    EXPECT_EQ(from_folder.error, QStringLiteral("Is a directory"));
    const regular_file_content missing = read_regular_file(dir.filePath(QStringLiteral("none")), max_script_bytes);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, QStringLiteral("No such file or directory"));
}

}  // namespace
