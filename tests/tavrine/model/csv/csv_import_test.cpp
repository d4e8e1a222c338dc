/*
 * Runs import_csv on real paths and compares its whole outcome: the entries, the messages about
 * single lines, the number of the form found and the reason for a failure. A table holds short
 * inputs that are plain bytes; they go to a temporary file, through the import and then field by
 * field against the expected values. Pipes, a device, a directory and a missing path are tested
 * apart, and where a pipe is fed, a second thread writes while the import reads. The message texts
 * are spelled out here, so a new wording in the importer needs the same change here.
 */
#include "model/csv/csv_task_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct expected_entry {
    QString name;
    QString host;
    std::uint16_t port;
    QString user;
    QString password;
    // True for a flag made of digits whose value is not zero: 1, 01, 2 and even
    // 99999999999999999999, which fits no 64-bit integer. False for 0, 00, -1, the word yes and an
    // empty field. Spaces around the digits don't count, so " 1 " is true.
    bool encrypted;
};

struct import_case {
    const char* what;
    QByteArray content;
    // 1, 2 and 3 stand for lines of four, five and six fields. The first line with one of these
    // counts fixes the form for the file, even if it gives no entry: "port,host,user,password"
    // fails on its port and still leaves 1. Without such a line the value is 0.
    std::int32_t format;
    std::vector<expected_entry> entries;
    std::vector<std::pair<std::int32_t, QString>> messages;
};

void PrintTo(const import_case& c, std::ostream* os)
{
    *os << c.what;
}

// The QFile is destroyed on return, which flushes and closes it before the import opens the path.
// The check uses EXPECT because ASSERT returns without a value and won't compile in a function
// that returns a QString.
QString write_file(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath(QStringLiteral("tasks.csv"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path;
}

// For a line of blanks the message depends on whether the form is known yet. Before that, "   "
// counts as empty; afterwards it has the wrong number of fields and is malformed. A line with no
// characters at all is reported as empty in both places.
const QString empty_line = QStringLiteral("Empty line, skipping...");
const QString malformed = QStringLiteral("Malformed line, skipping...");
// The address is checked before the other fields and ends the handling of its line: "n,,,u,x,p"
// gives this message alone, though its port is empty too.
const QString no_address = QStringLiteral("Address field is empty");
const QString no_port = QStringLiteral("Empty port, assuming default (\"34567\") value");
const QString no_user = QStringLiteral("Empty user, assuming default (\"admin\") value");
const QString no_password = QStringLiteral("Empty password, assuming default (no password) value");
// A header is recognised before the first device line, also after an empty line. Case and
// surrounding spaces don't matter, so " Port " and "PASS" match, but order does: names in another
// order, or after a device, are read as a device and fail on the port.
const QString header = QStringLiteral("Header line, skipping...");
// In "n,h,1,u,pw1," the last comma makes a sixth field, so pw1 lands in the flag and the password
// is empty. Beside an empty password, a flag of digits or an empty one still gives an entry
// without a password, while -1 counts as no number and leaves the line out.
const QString trailing_comma =
    QStringLiteral("Malformed line: the encrypted field is not a number and the password "
                   "field is empty, as when a five-field line ends with a comma, skipping...");
// Digits are read by value once surrounding spaces are trimmed: " 80 " is 80 and "00001" is 1. A
// plus sign is refused, so "+80" fails as "-1" does, and a number too long for an integer type
// gives this message rather than a wrapped port.
QString bad_port(const char* field)
{
    return QStringLiteral("Port \"%1\" is not a number from 1 to 65535, skipping...").arg(QString::fromUtf8(field));
}

class csv_import_table : public ::testing::TestWithParam<import_case> { };

TEST_P(csv_import_table, reads_entries_and_line_messages)
{
    const import_case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const csv_import_result result = import_csv(write_file(dir, c.content));

    EXPECT_FALSE(result.failed);
    EXPECT_TRUE(result.error.isEmpty());
    EXPECT_EQ(result.format, c.format);

    std::vector<std::pair<std::int32_t, QString>> messages;
    for (const csv_message& m : result.messages) {
        messages.emplace_back(m.line, m.text);
        // Only the messages of lines left out of the list say so.
        EXPECT_EQ(m.skipped,
                  m.text == malformed || m.text == trailing_comma || m.text == no_address ||
                      m.text.startsWith(QStringLiteral("Port ")))
            << m.text.toStdString();
    }
    EXPECT_EQ(messages, c.messages);

    // Has to stop the test on a mismatch: the loop moves an iterator through the result in step
    // with the expected rows and would run past the end of a shorter list.
    ASSERT_EQ(result.entries.size(), c.entries.size());
    auto it = result.entries.begin();
    for (const expected_entry& e : c.entries) {
        EXPECT_EQ(it->name, e.name);
        EXPECT_EQ(it->host, e.host);
        EXPECT_EQ(it->port, e.port);
        EXPECT_EQ(it->user, e.user);
        EXPECT_EQ(it->password, e.password);
        EXPECT_EQ(it->encrypted, e.encrypted);
        // Holds for entries with the flag set as well: the flag from the file shows up in
        // encrypted and leaves password_encrypted alone.
        EXPECT_FALSE(it->password_encrypted);
        EXPECT_TRUE(it->mac.isEmpty());
        EXPECT_EQ(it->mtype, 0);
        ++it;
    }
}

// Two rows need care. ",h,1,u,0,p" loses its empty first field, so five fields remain: h is taken
// for the name, 1 for the host, and u fails as the port. The row with binary bytes passes its
// length of 19 to QByteArray, since the zero byte after h would otherwise end the content there.
INSTANTIATE_TEST_SUITE_P(
    forms, csv_import_table,
    ::testing::Values(
        import_case{"four_fields",
                    "10.0.0.1,80,root,pw\n10.0.0.2,81,u,p",
                    1,
                    {{"", "10.0.0.1", 80, "root", "pw", false}, {"", "10.0.0.2", 81, "u", "p", false}},
                    {}},
        import_case{"five_fields_take_name_first",
                    "cam,10.0.0.1,80,root,pw\n",
                    2,
                    {{"cam", "10.0.0.1", 80, "root", "pw", false}},
                    {}},
        import_case{"six_fields_with_flag",
                    "cam,10.0.0.1,80,root,1,c2VjcmV0\nb,h,1,u,0,p\nc,h,2,u,1 ,p\n",
                    3,
                    {{"cam", "10.0.0.1", 80, "root", "c2VjcmV0", true},
                     {"b", "h", 1, "u", "p", false},
                     {"c", "h", 2, "u", "p", true}},
                    {}},
        // The flag is its decimal value, a word is no flag; only a flag that is no number beside an
        // empty password is the shape of a comma after the password of a five-field line.
        import_case{"flag_read_as_its_value_and_only_a_trailing_comma_left_out",
                    "n,h,1,u,pw1,\nn,h,1,u,2,p\nn,h,1,u,yes,p\nn,h,1,u,,p\nn,h,1,u,01,p\nn,h,1,u,-1,p\n"
                    "n,h,1,u,00,p\nn,h,1,u,99999999999999999999,p\nn,h,1,u,0,\nn,h,1,u,2,\nn,h,1,u,,\n"
                    "n,h,1,u,-1,\nn,,,u,x,p\nn,h,1,u, 1 ,p\n",
                    3,
                    {{"n", "h", 1, "u", "p", true},
                     {"n", "h", 1, "u", "p", false},
                     {"n", "h", 1, "u", "p", false},
                     {"n", "h", 1, "u", "p", true},
                     {"n", "h", 1, "u", "p", false},
                     {"n", "h", 1, "u", "p", false},
                     {"n", "h", 1, "u", "p", true},
                     {"n", "h", 1, "u", "", false},
                     {"n", "h", 1, "u", "", true},
                     {"n", "h", 1, "u", "", false},
                     {"n", "h", 1, "u", "p", true}},
                    {{1, trailing_comma},
                     {9, no_password},
                     {10, no_password},
                     {11, no_password},
                     {12, trailing_comma},
                     {13, no_address}}},
        import_case{"crlf_line_ends",
                    "h1,1,u,p\r\nh2,2,u,p\r\n",
                    1,
                    {{"", "h1", 1, "u", "p", false}, {"", "h2", 2, "u", "p", false}},
                    {}},
        import_case{"defaults_for_empty_fields_share_the_line_number",
                    "10.0.0.9,,,",
                    1,
                    {{"", "10.0.0.9", 34567, "admin", "", false}},
                    {{1, no_port}, {1, no_user}, {1, no_password}}},
        import_case{"port_that_is_no_number_from_1_to_65535_leaves_the_line_out",
                    "h,abc,u,p\nh,70000,u,p\nh, 80 ,u,p\nh,99999,u,p\nh,80x,u,p\nh,0,u,p\nh,-1,u,p\nh,+80,u,p\n"
                    "h,65535,u,p\nh,00001,u,p\nh,123456789012345678901234567890,u,p\n",
                    1,
                    {{"", "h", 80, "u", "p", false}, {"", "h", 65535, "u", "p", false}, {"", "h", 1, "u", "p", false}},
                    {{1, bad_port("abc")},
                     {2, bad_port("70000")},
                     {4, bad_port("99999")},
                     {5, bad_port("80x")},
                     {6, bad_port("0")},
                     {7, bad_port("-1")},
                     {8, bad_port("+80")},
                     {11, bad_port("123456789012345678901234567890")}}},
        import_case{"lines_before_the_form_are_malformed_and_numbers_are_file_lines",
                    "a,b,c\n   \nx,1,u,p\ny,,u,p\n",
                    1,
                    {{"", "x", 1, "u", "p", false}, {"", "y", 34567, "u", "p", false}},
                    {{1, malformed}, {2, empty_line}, {4, no_port}}},
        import_case{"header_of_each_form_is_noted_and_not_read",
                    "\nHost, Port ,user,PASS\nh,1,u,p\n",
                    1,
                    {{"", "h", 1, "u", "p", false}},
                    {{1, empty_line}, {2, header}}},
        import_case{"header_with_names",
                    "name,host,port,user,password\nn,h,2,u,p\n",
                    2,
                    {{"n", "h", 2, "u", "p", false}},
                    {{1, header}}},
        import_case{"header_with_the_encrypted_flag",
                    "name,host,port,user,encrypted,password\nn,h,3,u,0,p\n",
                    3,
                    {{"n", "h", 3, "u", "p", false}},
                    {{1, header}}},
        import_case{"field_names_after_the_first_line_are_a_device_with_a_bad_port",
                    "h,1,u,p\nhost,port,user,password\n",
                    1,
                    {{"", "h", 1, "u", "p", false}},
                    {{2, bad_port("port")}}},
        import_case{
            "field_names_in_another_order_are_no_header", "port,host,user,password\n", 1, {}, {{1, bad_port("host")}}},
        import_case{"empty_lines_are_reported_and_counted",
                    "\nh,1,u,p\n\nh,2,u,p\n",
                    1,
                    {{"", "h", 1, "u", "p", false}, {"", "h", 2, "u", "p", false}},
                    {{1, empty_line}, {3, empty_line}}},
        import_case{"other_field_counts_are_malformed",
                    "a,1,u,p\nb,2\nn,c,3,u,p\n   \nd,4,u,p\n",
                    1,
                    {{"", "a", 1, "u", "p", false}, {"", "d", 4, "u", "p", false}},
                    {{2, malformed}, {3, malformed}, {4, malformed}}},
        import_case{"empty_address_skips_the_line",
                    "n,,80,u,p\nm,h,80,u,p\n",
                    2,
                    {{"m", "h", 80, "u", "p", false}},
                    {{1, no_address}}},
        import_case{"quoted_fields_keep_commas_and_quotes",
                    "\"a,b\",h,1,'say \"hi\"',\"it's\"\n",
                    2,
                    {{"a,b", "h", 1, "say \"hi\"", "it's", false}},
                    {}},
        import_case{"leading_empty_name_is_dropped_so_the_line_has_one_field_less",
                    ",h,1,u,0,p\n",
                    2,
                    {},
                    {{1, bad_port("u")}}},
        import_case{"no_lines", "", 0, {}, {}},
        import_case{"only_unusable_lines", "a,b\n\n", 0, {}, {{1, malformed}, {2, empty_line}}},
        import_case{
            "nul_and_binary_bytes",
            QByteArray("h\0,1,u,p\n\xff\xfe\x01,2,\x80,\0\n", 19),
            1,
            {{QString(), QString::fromUtf8("h\0", 2), 1, "u", "p", false},
             {QString(), QString::fromUtf8("\xff\xfe\x01"), 2, QString::fromUtf8("\x80"), QString(QChar(0)), false}},
            {}}));

TEST(csv_import, missing_file_fails_with_file_not_found_only)
{
    QTemporaryDir dir;
    const csv_import_result result = import_csv(dir.filePath(QStringLiteral("absent.csv")));
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.error, QStringLiteral("File not found"));
    EXPECT_TRUE(result.messages.empty());
    EXPECT_TRUE(result.entries.empty());
    EXPECT_EQ(result.format, 0);
}

TEST(csv_import, files_that_are_no_task_list_fail_with_the_reason_at_once)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir.filePath(QStringLiteral("huge.csv"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(csv_max_file_size + 1));
    }
    // /dev/zero has no end, so it has to be refused by its type and not by reading it through.
    // Nothing opens the fifo for writing, so its row takes about the second named in its message.
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {dir.path(), QStringLiteral("Is a directory")},
        {QStringLiteral("/dev/zero"), QStringLiteral("Is a character device")},
        // Opening never waits for a writer that does not come.
        {fifo, QStringLiteral("No program is writing to the pipe (waited 1 s)")},
        {huge, QStringLiteral("File is larger than 64 MiB")},
    };
    for (const auto& c : cases) {
        const csv_import_result result = import_csv(c.path);
        EXPECT_TRUE(result.failed) << c.path.toStdString();
        EXPECT_EQ(result.error, c.error) << c.path.toStdString();
        EXPECT_TRUE(result.entries.empty());
    }
}

TEST(csv_import, pipe_is_read_to_the_end_of_its_stream)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The writer has not written yet when the import opens the pipe, and writes in pieces.
    std::thread writer([&ends] {
        const QByteArray lines[] = {"10.0.0.1,34567,admin,a\n", "10.0.0.2,34567,admin,b\n10.0.0.3,"};
        for (const QByteArray& piece : lines) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(::write(ends[1], piece.constData(), size_t(piece.size())), piece.size());
        }
        EXPECT_EQ(::write(ends[1], "1,admin,c\n", 10), 10);
        ::close(ends[1]);
    });
    // Opens the read end a second time through its path in /proc. ends[0] stays open until the
    // writer is joined, so a write can't meet a pipe that has no reader.
    const csv_import_result result = import_csv(QStringLiteral("/proc/self/fd/%1").arg(ends[0]));
    // Joined before any assertion that can leave the test, since destroying a std::thread that is
    // still joinable terminates the program.
    writer.join();
    ::close(ends[0]);
    EXPECT_FALSE(result.failed) << result.error.toStdString();
    ASSERT_EQ(result.entries.size(), 3u);
    EXPECT_EQ(result.entries.back().host, QStringLiteral("10.0.0.3"));
    EXPECT_EQ(result.entries.back().port, 1);
}

TEST(csv_import, fifo_whose_writer_opens_after_the_import_is_read_whole)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // As "producer > fifo" does: its open waits for the import's.
    std::thread writer([&fifo] {
        // Leaving the lambda destroys the QFile, which flushes and closes it; that close is the
        // end of the stream for the import.
        QFile out(fifo);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("10.0.0.1,34567,admin,a\n");
    });
    const csv_import_result result = import_csv(fifo);
    writer.join();
    EXPECT_FALSE(result.failed) << result.error.toStdString();
    EXPECT_EQ(result.entries.size(), 1u);
}

TEST(csv_import, huge_line_is_one_malformed_line)
{
    QTemporaryDir dir;
    QByteArray content("h,1,u,p\n");
    // 8 MiB of commas stay below the 64 MiB limit, so the file is accepted and the line itself
    // gets judged. It must cost one message, not one per field, and the device after it must still
    // be read.
    content += QByteArray(8 * 1024 * 1024, ',');
    content += "\nh,2,u,p\n";
    const csv_import_result result = import_csv(write_file(dir, content));
    ASSERT_EQ(result.entries.size(), 2u);
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages.front().line, 2);
    EXPECT_EQ(result.messages.front().text, malformed);
}

}  // namespace
