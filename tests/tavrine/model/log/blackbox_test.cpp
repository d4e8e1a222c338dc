/*
 * Checks the log file and its echo on stdout, then the queue that can do the writing on another
 * thread. A blackbox is made for a path, given its quiet mode and perhaps a log_writer, and then
 * opened, which writes a session-start record before any other. Without a writer the tests read
 * the file while the box is still open; with one they destroy the box first, because its records
 * may still be queued. Records are compared as bytes, since their length is limited by
 * blackbox::buffer_size. The last two tests drive log_writer directly, for order, draining and a
 * full queue.
 */
#include "model/log/blackbox.h"
#include "model/log/log_writer.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <unistd.h>
#include <atomic>
#include <QThread>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "tavrine/model/log/stdout_capture.h"

namespace {

// "dd.mm.yy, hh:mm:ss" is always 18 characters.
const char* const time_pattern = R"(\d\d\.\d\d\.\d\d, \d\d:\d\d:\d\d)";
// 8 for the date, 2 for the comma and space, 8 for the time.
const std::size_t time_length = 18;
const char* const session_start = "Новая сессия работы начата";

// A final line feed would leave an empty last element after split, so it is dropped: "a\nb\n"
// gives two lines, and empty content gives none. A last line without a line feed is kept.
QList<QByteArray> lines_of(const QByteArray& content)
{
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// rest becomes part of the pattern, so callers escape characters such as the dots of a version
// number. The pattern is anchored at both ends, and the line is decoded as UTF-8 first because
// sources and messages may be Cyrillic.
bool is_record(const QByteArray& line, const QString& rest)
{
    const QRegularExpression re(QStringLiteral("^%1, %2$").arg(time_pattern, rest));
    return re.match(QString::fromUtf8(line)).hasMatch();
}

// Time, source and level are each followed by a comma and a space. For "src" and "plain" that
// makes 18 + 2 + 3 + 2 + 5 + 2 = 32 bytes.
std::size_t prefix_length(const std::string& source, const std::string& level)
{
    return time_length + 2 + source.size() + 2 + level.size() + 2;
}

class blackbox_test : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, so it must be declared after it: members are initialised in the order of
    // declaration.
    QString path = dir.filePath("blackbox.log");

    std::shared_ptr<blackbox> opened_quiet()
    {
        auto box = make_blackbox(path.toStdString());
        // Set before open(), which already writes a record that would otherwise be echoed into the
        // test output.
        box->set_quiet(1);
        EXPECT_TRUE(box->open());
        return box;
    }

    // What follows the session-start line.
    QByteArray records_after_session_start()
    {
        const QByteArray content = test_support::read_file(path);
        // Without a complete first line the result is empty, so a missing start record shows up as
        // missing records.
        const int first_line_end = content.indexOf('\n');
        return first_line_end < 0 ? QByteArray() : content.mid(first_line_end + 1);
    }
};

TEST_F(blackbox_test, sessions_append_to_the_same_file_each_marked_by_a_start_record)
{
    {
        // The inner scope destroys the box, which ends the first session before the second opens
        // the same file.
        auto first = opened_quiet();
        first->write("core", log_level::information, "Version: %s, %d", "0.5.1964", 7);
    }
    {
        auto second = opened_quiet();
        second->write("сканер", log_level::warning, "%s", "second session");
    }

    const QList<QByteArray> lines = lines_of(test_support::read_file(path));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(is_record(lines[0], QStringLiteral("---, plain, ") + QString::fromUtf8(session_start)));
    EXPECT_TRUE(is_record(lines[1], "core, information, Version: 0\\.5\\.1964, 7"));
    EXPECT_TRUE(is_record(lines[2], QStringLiteral("---, plain, ") + QString::fromUtf8(session_start)));
    EXPECT_TRUE(is_record(lines[3], QStringLiteral("сканер, warning, second session")));
}

TEST_F(blackbox_test, opening_twice_writes_one_session_start_record)
{
    auto box = opened_quiet();
    // The second call succeeds too, but adds nothing to the file.
    EXPECT_TRUE(box->open());
    EXPECT_EQ(lines_of(test_support::read_file(path)).size(), 1);
}

TEST_F(blackbox_test, open_fails_for_an_unreachable_path_and_records_still_reach_stdout)
{
    const QString missing = dir.filePath("no-such-folder/blackbox.log");
    auto box = make_blackbox(missing.toStdString());
    QByteArray out;
    // Starts as true so that the false expected below can only come from open().
    bool opened = true;
    out = capture_stdout([&] {
        opened = box->open();
        box->write("core", log_level::error, "still %s", "shown");
    });
    EXPECT_FALSE(opened);
    EXPECT_FALSE(QFile::exists(missing));
    const QList<QByteArray> lines = lines_of(out);
    // One line only: a failed open() writes no session-start record, not even to stdout. The
    // missing folder is not created either.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(is_record(lines[0], "core, error, still shown"));
}

TEST_F(blackbox_test, level_names_follow_the_level_and_unknown_levels_show_dashes)
{
    // The cases lie on both sides of the named range 0 to 4, so a lookup by level has to check
    // both its lower and its upper end.
    const struct {
        int level;
        const char* name;
    } cases[] = {
        {0, "debug"}, {1, "plain"}, {2, "information"}, {3, "warning"},
        {4, "error"}, {7, "---"},   {5, "---"},         {-1, "---"},
    };
    auto box = opened_quiet();
    for (const auto& c : cases)
        box->write("src", c.level, "level %d", c.level);

    const QList<QByteArray> lines = lines_of(records_after_session_start());
    ASSERT_EQ(lines.size(), int(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QString rest = QStringLiteral("src, %1, level %2").arg(cases[i].name).arg(cases[i].level);
        EXPECT_TRUE(is_record(lines[int(i)], rest)) << lines[int(i)].toStdString();
    }
}

TEST_F(blackbox_test, records_near_the_buffer_limit_lose_the_line_feed_first_then_the_message)
{
    const std::string source = "src";
    // The longest message that fits without a line feed; the 1 is the buffer's last byte, which no
    // record fills. With B for the buffer size and the 32-byte prefix, room is B - 33. A message
    // of room - 1 bytes and its line feed fill the record to B - 1. One of room bytes also gives B
    // - 1, but the line feed is lost, and anything longer is cut to the same size.
    const std::size_t room = blackbox::buffer_size - 1 - prefix_length(source, "plain");
    const struct {
        std::size_t message_length;
        std::size_t record_length;
        bool ends_with_line_feed;
    } cases[] = {
        {room - 2, blackbox::buffer_size - 2, true}, {room - 1, blackbox::buffer_size - 1, true},
        {room, blackbox::buffer_size - 1, false},    {room + 1, blackbox::buffer_size - 1, false},
        {5000, blackbox::buffer_size - 1, false},
    };
    for (const auto& c : cases) {
        // Sessions append, so the file of the previous case has to go first.
        QFile::remove(path);
        {
            auto box = opened_quiet();
            box->write(source, log_level::plain, "%s", std::string(c.message_length, 'm').c_str());
        }
        const QByteArray record = records_after_session_start();
        SCOPED_TRACE(c.message_length);
        ASSERT_EQ(std::size_t(record.size()), c.record_length);
        EXPECT_EQ(record.endsWith('\n'), c.ends_with_line_feed);
        // The part of the record that is message: its length without the prefix and without the
        // line feed, if there is one.
        const std::size_t kept = c.record_length - prefix_length(source, "plain") - (c.ends_with_line_feed ? 1 : 0);
        EXPECT_EQ(record.mid(int(prefix_length(source, "plain"))).left(int(kept)), QByteArray(int(kept), 'm'));
        // A terminating NUL from the buffer must not reach the file.
        EXPECT_EQ(record.count('\0'), 0);
    }
}

TEST_F(blackbox_test, a_cut_record_is_followed_directly_by_the_next_one)
{
    auto box = opened_quiet();
    box->write("src", log_level::plain, "%s", std::string(3000, 'x').c_str());
    box->write("src", log_level::plain, "after");
    const QByteArray rest = records_after_session_start();
    ASSERT_GT(rest.size(), int(blackbox::buffer_size - 1));
    // The cut record takes bytes 0 to buffer_size - 2 and has no line feed, so the next one starts
    // at buffer_size - 1 on the same line. Anything that splits this file by lines sees the two as
    // one.
    EXPECT_EQ(rest.at(int(blackbox::buffer_size) - 2), 'x');
    const QByteArray next = rest.mid(int(blackbox::buffer_size) - 1);
    EXPECT_TRUE(is_record(next.chopped(1), "src, plain, after")) << next.toStdString();
    EXPECT_TRUE(next.endsWith('\n'));
}

TEST_F(blackbox_test, a_prefix_that_fills_the_buffer_leaves_no_room_for_the_message)
{
    auto box = opened_quiet();
    const std::string source(3000, 's');
    box->write(source, log_level::plain, "message");
    const QByteArray record = records_after_session_start();
    ASSERT_EQ(std::size_t(record.size()), blackbox::buffer_size - 1);
    // After the time and its separator come only bytes of the source: neither the level nor the
    // message gets in.
    EXPECT_EQ(record.mid(int(time_length) + 2), QByteArray(int(blackbox::buffer_size - 1 - time_length - 2), 's'));
}

TEST_F(blackbox_test, quiet_mode_one_keeps_records_off_stdout_other_modes_echo_them)
{
    // Only mode 1 silences the echo. The values 2 and -1 are there so that a test for non-zero or
    // for positive would fail.
    const struct {
        int mode;
        bool echoed;
    } cases[] = {{1, false}, {0, true}, {2, true}, {-1, true}};
    for (const bool with_writer : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.mode);
            SCOPED_TRACE(with_writer);
            QFile::remove(path);
            auto box = make_blackbox(path.toStdString());
            box->set_quiet(c.mode);
            if (with_writer)
                box->set_writer(std::make_shared<log_writer>());
            // The box is opened and destroyed inside the capture because the start record is
            // echoed too, and a writer may put out its echo as late as the destruction.
            const QByteArray out = capture_stdout([&] {
                box->open();
                box->write("core", log_level::debug, "mode %d", c.mode);
                // Gone at once: what its writer still holds is written first.
                box.reset();
            });
            const QList<QByteArray> file_lines = lines_of(test_support::read_file(path));
            // The start record and the message are in the file in each mode; quiet concerns stdout
            // alone.
            ASSERT_EQ(file_lines.size(), 2);
            if (c.echoed)
                EXPECT_EQ(out, test_support::read_file(path));
            else
                EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        }
    }
}

TEST_F(blackbox_test, a_failed_file_write_is_reported_on_stdout_and_the_blackbox_stays_usable)
{
    // On Linux this device can be opened, but writing to it fails with ENOSPC, which separates a
    // failed write from a failed open.
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    for (const bool with_writer : {false, true}) {
        SCOPED_TRACE(with_writer);
        auto box = make_blackbox("/dev/full");
        box->set_quiet(1);
        if (with_writer)
            box->set_writer(std::make_shared<log_writer>());
        bool opened = false;
        const QByteArray out = capture_stdout([&] {
            opened = box->open();
            box->write("core", log_level::plain, "lost");
            box.reset();
        });
        EXPECT_TRUE(opened);
        const QByteArray expected = QByteArray("Ошибка записи в файл журнала: ") + QByteArray::number(ENOSPC) + "\n";
        // Two reports, one for the start record and one for "lost": the first failure does not
        // stop later attempts. They appear although quiet mode is 1, and carry no time or source.
        EXPECT_EQ(out, expected + expected);
    }
}

// Records of "worker-T" threads each numbered in writing order: every one is there, whole,
// and each thread's records are in the order it wrote them.
void expect_whole_records_in_writing_order(const QByteArray& content, int threads, int per_thread)
{
    // The thread number is matched as a single digit, so this works for at most ten threads. The
    // 300 letters at the end make a cut or interleaved record fail to match.
    const QRegularExpression re(
        QStringLiteral("^%1, worker-(\\d), information, record (\\d+) of (\\d) p{300}$").arg(time_pattern));
    ASSERT_TRUE(content.endsWith('\n'));
    const QList<QByteArray> lines = lines_of(content);
    ASSERT_EQ(lines.size(), threads * per_thread);
    QSet<QString> seen;
    std::vector<int> next(std::size_t(threads), 0);
    for (const QByteArray& line : lines) {
        const auto m = re.match(QString::fromLatin1(line));
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(1).toInt();
        // The number in the source and the one in the message have to agree, or parts of two
        // records were joined.
        ASSERT_EQ(m.captured(3).toInt(), t);
        // Each thread has its own counter. Records of different threads may mix freely, but within
        // one thread they have to come as 0, 1, 2 and so on.
        ASSERT_EQ(m.captured(2).toInt(), next[std::size_t(t)]++);
        seen.insert(m.captured(1) + "/" + m.captured(2));
    }
    EXPECT_EQ(seen.size(), threads * per_thread);
}

void write_from_threads(blackbox& box, int threads, int per_thread)
{
    const std::string padding(300, 'p');
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it. The box and the padding are
        // captured by reference, which holds because the threads are joined before this function
        // returns.
        writers.emplace_back([&, t] {
            const std::string source = "worker-" + std::to_string(t);
            for (int i = 0; i < per_thread; ++i)
                box.write(source, log_level::information, "record %d of %d %s", i, t, padding.c_str());
        });
    }
    for (auto& w : writers)
        w.join();
}

TEST_F(blackbox_test, concurrent_writers_produce_only_whole_records)
{
    auto box = opened_quiet();
    write_from_threads(*box, 8, 500);
    // The box is still open here: without a writer, a record is in the file once write() has
    // returned.
    expect_whole_records_in_writing_order(records_after_session_start(), 8, 500);
}

TEST_F(blackbox_test, records_left_with_the_writer_are_all_written_in_order_when_the_box_goes_at_once)
{
    auto box = make_blackbox(path.toStdString());
    box->set_quiet(1);
    box->set_writer(std::make_shared<log_writer>());
    ASSERT_TRUE(box->open());
    write_from_threads(*box, 8, 500);
    // The program ends right after: nothing queued may be lost or cut.
    box.reset();
    const QByteArray content = test_support::read_file(path);
    // The first 18 bytes are compared with themselves, so this only checks what follows the time:
    // the start record has to come before the records queued after it.
    ASSERT_TRUE(content.startsWith(QByteArray(", ---, plain, ").prepend(content.left(time_length))));
    expect_whole_records_in_writing_order(records_after_session_start(), 8, 500);
}

TEST(log_writer, chunks_for_several_streams_keep_the_order_they_were_handed_over_in)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first");
    const QString second = dir.filePath("second");
    std::FILE* a = std::fopen(first.toLocal8Bit().constData(), "w");
    std::FILE* b = std::fopen(second.toLocal8Bit().constData(), "w");
    ASSERT_TRUE(a && b);
    std::string expected_a, expected_b;
    {
        log_writer writer;
        for (int i = 0; i < 20000; ++i) {
            const std::string line = std::to_string(i) + "\n";
            // Every third line goes to b with true as the last argument, the others to a with
            // false.
            writer.write(i % 3 == 0 ? b : a, line, i % 3 == 0);
            (i % 3 == 0 ? expected_b : expected_a) += line;
        }
        // drain: everything handed over before is in the files, while the writer lives on.
        writer.drain();
        // Only a is flushed before reading. The file behind b has to be complete without it, its
        // chunks having been handed over with true.
        std::fflush(a);
        EXPECT_EQ(test_support::read_file(first).toStdString(), expected_a);
        EXPECT_EQ(test_support::read_file(second).toStdString(), expected_b);
        writer.write(a, "last\n", false);
    }
    // The destructor wrote what was still queued.
    std::fclose(a);
    // The streams belong to the test and may be closed only after the writer is gone, as its
    // destructor still writes to them.
    std::fclose(b);
    EXPECT_EQ(test_support::read_file(first).toStdString(), expected_a + "last\n");
}

TEST(log_writer, a_stalled_reader_holds_the_logging_thread_once_the_queue_is_full_and_loses_nothing)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::FILE* sink = ::fdopen(ends[1], "w");
    ASSERT_TRUE(sink);
    const std::size_t chunk = 64 * 1024;
    // Three times queue_limit in all, in chunks of 64 KiB. That is meant to exceed what the queue,
    // the stream and the pipe can hold together.
    const std::size_t chunks = 3 * log_writer::queue_limit / chunk;
    std::string expected;
    for (std::size_t i = 0; i < chunks; ++i)
        expected += std::string(chunk, char('a' + i % 26));
    std::atomic<bool> all_handed{false};
    {
        log_writer writer;
        std::thread logger([&] {
            for (std::size_t i = 0; i < chunks; ++i)
                writer.write(sink, expected.substr(i * chunk, chunk), false);
            all_handed = true;
        });
        // Nobody reads the pipe yet: three times the bound cannot all be queued.
        QThread::msleep(200);
        EXPECT_FALSE(all_handed.load());
        std::string received;
        char buffer[65536];
        // The reader has to start before logger.join(), because the logger stays blocked until
        // somebody empties the pipe.
        std::thread reader([&] {
            for (;;) {
                const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
                if (n <= 0)
                    return;
                received.append(buffer, std::size_t(n));
            }
        });
        logger.join();
        EXPECT_TRUE(all_handed.load());
        writer.drain();
        std::fflush(sink);
        // Closing the sink also closes ends[1], which gives the reader its end of file; joining it
        // earlier would wait forever. drain() comes first so that the writer has nothing left for
        // a closed stream.
        std::fclose(sink);
        reader.join();
        // received may be read only after the join. EXPECT_TRUE with the sizes keeps a failure
        // from printing megabytes of text.
        EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";
    }
    ::close(ends[0]);
}

}  // namespace
