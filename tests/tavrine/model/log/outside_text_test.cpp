/*
 * Checks that text from outside cannot break or disguise a log line. Escaping is tried on UTF-8
 * bytes and on QString, shortening on UTF-16 text with cuts through surrogate pairs. The last test
 * sends hostile text through a real box and compares the file's record with the one echoed to the
 * terminal.
 */
#include "model/log/blackbox.h"
#include "model/log/outside_text.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tavrine/model/log/stdout_capture.h"

namespace {

TEST(outside_text, control_characters_and_broken_utf8_become_visible_escapes)
{
    struct escape_case {
        std::string in;
        std::string out;
    };
    const escape_case cases[] = {
        {"SN0001 V1.2.3", "SN0001 V1.2.3"},
        {"", ""},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"del\x7f", "del\\x7f"},
        {"камера 42", "камера 42"},
        {"\xc2\x9b"
         "31m",
         "\\u009b31m"},  // C1 CSI
        {"\xc2\x85", "\\u0085"},  // C1 next line
        {"\xc2\xa0", "\xc2\xa0"},  // no-break space stays
        {"\x9b"
         "31m",
         "\\x9b31m"},  // a stray continuation byte, CSI to an 8-bit terminal
        {"\xc0\x8a", "\\xc0\\x8a"},  // overlong line feed
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"already \\x1b escaped", "already \\x1b escaped"},
        // Direction controls turn a line around, separators break it.
        {"name\xe2\x80\xae"
         "deliaf",
         "name\\u202edeliaf"},  // right-to-left override
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},  // embeddings, pop
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},  // isolates
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},  // marks
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a\\u2028b\\u2029c"},  // line and paragraph separators
        {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
         "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},  // their neighbours stay
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},  // Hebrew letters stay
    };
    for (const escape_case& c : cases) {
        const std::string once = log_text::escape_controls(c.in);
        EXPECT_EQ(once, c.out) << c.in;
        // Escaping twice must change nothing more, so a backslash already in the text is left
        // alone.
        EXPECT_EQ(log_text::escape_controls(once), once) << c.in;
        // fromUtf8 replaces malformed bytes, so c.out does not fit here. Both overloads are
        // compared on the text after that conversion; the explicit size carries embedded nulls
        // through.
        EXPECT_EQ(log_text::escape_controls(QString::fromUtf8(c.in.data(), int(c.in.size()))).toStdString(),
                  log_text::escape_controls(QString::fromUtf8(c.in.data(), int(c.in.size())).toUtf8().toStdString()))
            << c.in;
    }
    EXPECT_EQ(log_text::escape_controls(QStringLiteral("a\u0085b\u001bc")), QStringLiteral("a\\u0085b\\x1bc"));
    EXPECT_EQ(log_text::escape_controls(QStringLiteral("a\u202eb\u2029c\u061c")),
              QStringLiteral("a\\u202eb\\u2029c\\u061c"));
}

TEST(outside_text, long_texts_keep_their_start_and_end_and_never_a_half_character)
{
    const int head = 105;
    const int tail = 52;
    // 105 + 3 + 52 = 160: the start, the dots and the end fill the shown length exactly.
    ASSERT_EQ(head + 3 + tail, log_text::shown_length);
    // Repeating digits make a cut that is off by one visible, as the neighbouring character
    // differs.
    const QString numbered = [] {
        QString t;
        for (int i = 0; t.size() < 10 * 1000 * 1000; ++i)
            t += QString::number(i % 10);
        return t;
    }();
    // A character outside the Basic Multilingual Plane (two UTF-16 units) across each cut.
    const QString clef = QString::fromUtf8("\xf0\x9d\x84\x9e");
    // The pair takes units 104 and 105, so a cut after 105 units would split it. The whole pair is
    // dropped, leaving 104 + 3 + 52 = 159 units.
    const QString across_head = QString(head - 1, QLatin1Char('a')) + clef + QString(200, QLatin1Char('b'));
    // The text has 200 + 2 + 51 = 253 units, so its last 52 start at unit 201, the pair's second
    // half. That half goes too, leaving 105 + 3 + 51 = 159.
    const QString across_tail = QString(200, QLatin1Char('a')) + clef + QString(tail - 1, QLatin1Char('b'));
    struct shorten_case {
        const char* what;
        QString in;
        QString out;
    };
    const shorten_case cases[] = {
        {"empty", QString(), QString()},
        {"short", QStringLiteral("cam-entrance-01"), QStringLiteral("cam-entrance-01")},
        {"as long as is shown", QString(log_text::shown_length, QLatin1Char('x')),
         QString(log_text::shown_length, QLatin1Char('x'))},
        {"one longer", numbered.left(log_text::shown_length + 1),
         numbered.left(head) + QStringLiteral("...") + numbered.mid(log_text::shown_length + 1 - tail, tail)},
        {"ten million characters", numbered, numbered.left(head) + QStringLiteral("...") + numbered.right(tail)},
        {"pair across the head's end", across_head,
         QString(head - 1, QLatin1Char('a')) + QStringLiteral("...") + QString(tail, QLatin1Char('b'))},
        {"pair across the tail's start", across_tail,
         QString(head, QLatin1Char('a')) + QStringLiteral("...") + QString(tail - 1, QLatin1Char('b'))},
    };
    for (const shorten_case& c : cases) {
        const QString out = log_text::shortened(c.in);
        EXPECT_EQ(out, c.out) << c.what;
        // At most, not equal: giving up half a pair makes the result one unit shorter.
        EXPECT_LE(out.size(), log_text::shown_length) << c.what;
        // A lone surrogate from a split pair would make this fail.
        EXPECT_TRUE(QStringView(out).isValidUtf16()) << c.what;
    }
}

TEST(outside_text, session_log_records_with_device_texts_stay_one_line_in_the_file_and_on_the_terminal)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blackbox.log"));
    auto box = make_blackbox(path.toStdString());
    ASSERT_TRUE(box->open());
    const QByteArray echoed = capture_stdout([&box] {
        // The serial carries a line break and then a complete record of its own. Written raw, it
        // would appear in the log as a genuine entry from core. The source name holds a line break
        // as well, so both the name and the formatted message have to be escaped.
        box->write("dev\r\n1", log_level::information, "serial %s",
                   "SN\r\n11.12.26, 00:00:56, core, plain, Done\x1b[2J");
    });
    // The box is still open, so the record must have reached the file by the time write returns.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3);  // the session start, the record, the empty rest
    // The echo loses its final newline here, to match a line split from the file. Only the end is
    // compared because the time in front varies.
    for (const QByteArray& record : {lines[1], echoed.left(echoed.size() - 1)}) {
        EXPECT_TRUE(
            record.endsWith(", dev\\r\\n1, information, serial SN\\r\\n11.12.26, 00:00:56, core, plain, Done\\x1b[2J"))
            << record.constData();
        EXPECT_FALSE(record.contains('\x1b'));
        EXPECT_FALSE(record.contains('\r'));
    }
    EXPECT_TRUE(echoed.endsWith('\n'));
    // Together with the check above, this proves that the only line feed is the one ending the
    // record.
    EXPECT_EQ(echoed.count('\n'), 1);
}

}  // namespace
