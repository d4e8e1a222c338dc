/*
 * Checks that endpoints written to a CSV file come back unchanged through the importer, and that a
 * row which would read back differently is refused with a message while the other rows are still
 * written. Most tests send a list through export_csv, import_csv and decrypt_csv_entry with one
 * shared key. The columns are name, host, port, user, encryption flag and password. What can be
 * written depends on the tokenizer, so one test compares the refusals with what the tokenizer can
 * give back. Others cover file replacement, permissions and envelopes that do not open.
 */
#include "model/crypto/aes_envelope.h"
#include "model/crypto/export_password_key.h"
#include "model/csv/csv_task_file.h"
#include "model/csv/tokenizer.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <iterator>
#include <vector>

#include <sys/stat.h>

namespace {

// Sets the five fields that the file stores; the others keep their defaults.
endpoint make_endpoint(const QString& name, const QString& host, std::uint16_t port, const QString& user,
                       const QString& password)
{
    endpoint e;
    e.name = name;
    e.host = host;
    e.port = port;
    e.user = user;
    e.password = password;
    return e;
}

// The check on open() is an EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Export, import and decrypt: the endpoints as a caller of the importer gets them back.
std::vector<endpoint> round_trip(const QString& path, const QList<endpoint>& list, bool encrypt,
                                 csv_export_result* exported = nullptr)
{
    // One key serves both directions, so an error from decrypting points to the envelope or its
    // text and not to the key.
    const QByteArray key = export_password_key();
    const csv_export_result written = csv::export_csv(path, list, encrypt, key);
    EXPECT_FALSE(written.failed) << written.error.toStdString();
    // Handed out before the import, so the caller can compare the refused rows with the entries
    // that come back.
    if (exported)
        *exported = written;
    const csv_import_result read = import_csv(path);
    EXPECT_FALSE(read.failed);
    std::vector<endpoint> out;
    // The flag is stored per row but chosen per export, so each entry read back must carry the
    // same one. Refused rows are simply absent here, which makes the result shorter than the list.
    for (const csv_entry& entry : read.entries) {
        EXPECT_EQ(entry.encrypted, encrypt);
        const csv_decrypted_entry plain = csv::decrypt_csv_entry(entry, key);
        EXPECT_TRUE(plain.error.isEmpty()) << plain.error.toStdString();
        out.push_back(plain.ep);
    }
    return out;
}

// Compares only what the file stores. mtype and password_encrypted are left out, as
// decrypt_csv_entry sets them itself.
void expect_same(const endpoint& got, const endpoint& want)
{
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.host, want.host);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.user, want.user);
    EXPECT_EQ(got.password, want.password);
}

// The 95 printable ASCII characters, 0x20 to 0x7E, once each and rotated to begin with the given
// one. From 'A' the offset is 33, so i = 62 reaches 95, wraps to 0 and gives the space. Only the
// order changes, so the starting character alone decides whether the file can hold the text.
QString printable_ascii_from(char first)
{
    QString s;
    for (int i = 0; i < 95; ++i)
        s += QChar(0x20 + (first - 0x20 + i) % 95);
    return s;
}

TEST(csv_export, default_fields_are_left_empty_and_the_empty_name_still_counts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    // 34567 and admin are the values the importer puts in for an empty port and user, so the
    // exporter leaves those two columns empty.
    const csv_export_result result = csv::export_csv(
        path, {make_endpoint({}, QStringLiteral("10.0.0.1"), 34567, QStringLiteral("admin"), QStringLiteral("pw"))},
        false, export_password_key());
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.written, 1);
    EXPECT_TRUE(result.messages.empty());
    // Written as ",10.0.0.1,,,0,pw" the tokenizer would drop the empty name and read five fields.
    EXPECT_EQ(read_all(path), QByteArray(",,,10.0.0.1,,,0,pw\n"));

    const csv_import_result read = import_csv(path);
    EXPECT_EQ(read.format, 3);
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries.front().name, QString());
    EXPECT_EQ(read.entries.front().host, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(read.entries.front().port, 34567);
    EXPECT_EQ(read.entries.front().user, QStringLiteral("admin"));
}

TEST(csv_export, plain_fields_are_written_as_they_are)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    csv::export_csv(
        path,
        {make_endpoint(QStringLiteral("cam 1"), QStringLiteral("h"), 80, QStringLiteral("root"), QString()),
         make_endpoint(QStringLiteral("n"), QStringLiteral("h"), 2, QStringLiteral("u"), QStringLiteral("p "))},
        false, export_password_key());
    // An empty password still leaves its comma, so the row keeps six columns. The space at the end
    // of the second password must survive too, so neither side may trim it.
    EXPECT_EQ(read_all(path), QByteArray("cam 1,h,80,root,0,\nn,h,2,u,0,p \n"));
}

TEST(csv_export, existing_file_is_replaced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Far longer than the 12-byte row that replaces it, so old content left behind the new row
        // would show.
        f.write(QByteArray(4096, 'x'));
    }
    csv::export_csv(
        path, {make_endpoint(QStringLiteral("n"), QStringLiteral("h"), 1, QStringLiteral("u"), QStringLiteral("p"))},
        false, export_password_key());
    EXPECT_EQ(read_all(path), QByteArray("n,h,1,u,0,p\n"));
}

TEST(csv_export, unwritable_path_fails_and_writes_nothing)
{
    QTemporaryDir dir;
    // The parent directories do not exist, and the exporter does not create them. This fails the
    // whole export, unlike a refused row, which only adds a message.
    const csv_export_result result =
        csv::export_csv(dir.filePath(QStringLiteral("no/such/dir/out.csv")),
                        {make_endpoint({}, QStringLiteral("h"), 1, QStringLiteral("u"), QStringLiteral("p"))}, false,
                        export_password_key());
    EXPECT_TRUE(result.failed);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(result.written, 0);
}

TEST(csv_export, full_disk_leaves_the_old_file_as_it_was_and_is_reported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    // 20 rows of 14 bytes, 280 in all: well under the size limit set below, and easy to tell from
    // the new rows.
    const QByteArray old = QByteArray("old,h,1,u,0,p\n").repeated(20);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    QList<endpoint> many;
    // The shortest of these rows takes 41 bytes, so 3000 of them need more than 120,000, far
    // beyond the limit of 8192. Dividing by 250 keeps the numbers in the host valid: the last row
    // gets 10.0.11.249.
    for (int i = 0; i < 3000; ++i) {
        many << make_endpoint(QStringLiteral("camera %1").arg(i),
                              QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250), 8000, QStringLiteral("user"),
                              QStringLiteral("password %1").arg(i));
    }
    csv_export_result result;
    {
        // The limit holds only inside this block; the export further down needs it gone.
        file_size_limit limit(8192);
        result = csv::export_csv(path, many, false, export_password_key());
    }
    EXPECT_TRUE(result.failed);
    EXPECT_FALSE(result.error.isEmpty());
    // Rows that reached a temporary file before the failure do not count, because none of them is
    // in the final file.
    EXPECT_EQ(result.written, 0);
    EXPECT_EQ(read_all(path), old);
    // No half-written temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.csv")});

    // With room again the same export replaces the file whole.
    result = csv::export_csv(path, many, false, export_password_key());
    EXPECT_FALSE(result.failed) << result.error.toStdString();
    EXPECT_EQ(result.written, 3000);
    EXPECT_EQ(import_csv(path).entries.size(), 3000u);
}

TEST(csv_export, the_file_is_readable_by_its_owner_only)
{
    QTemporaryDir dir;
    const QString created = dir.filePath(QStringLiteral("new.csv"));
    const QString replaced = dir.filePath(QStringLiteral("old.csv"));
    {
        QFile f(replaced);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x\n");
    }
    // Gives the old file wider permissions on purpose: a replacement that kept its mode would
    // leave the passwords readable by others.
    ASSERT_EQ(::chmod(QFile::encodeName(replaced).constData(), 0644), 0);
    const QList<endpoint> list{
        make_endpoint(QStringLiteral("n"), QStringLiteral("h"), 1, QStringLiteral("u"), QStringLiteral("secret"))};
    for (const QString& path : {created, replaced}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_FALSE(csv::export_csv(path, list, false, export_password_key()).failed);
        struct stat info { };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits, which st_mode holds as well, and keeps the
        // permissions with the set-id and sticky bits.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(read_all(path), QByteArray("n,h,1,u,0,secret\n"));
    }
}

TEST(csv_export, encrypted_password_is_base64_envelope_under_the_key)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    const QByteArray key = export_password_key();
    csv::export_csv(path,
                    {make_endpoint(QStringLiteral("n"), QStringLiteral("h"), 1, QStringLiteral("u"),
                                   QString::fromUtf8("p\xc3\xa4ss"))},
                    true, key);
    // A plain split is enough here, because Base64 text contains no commas.
    const QList<QByteArray> fields = read_all(path).trimmed().split(',');
    ASSERT_EQ(fields.size(), 6);
    EXPECT_EQ(fields[4], QByteArray("1"));
    // The envelope holds the password as UTF-8, so the one accented letter is two bytes in the
    // decrypted data.
    EXPECT_EQ(envelope_decrypt(QByteArray::fromBase64(fields[5]), key), QByteArray("p\xc3\xa4ss"));
}

// One value that is hard to store, with what to expect of it. The two flags are separate because
// encryption helps only the password: its envelope is written as Base64, while name, host and user
// are written as they are in both modes.
struct awkward_value {
    const char* what;
    QString value;
    bool plain_ok;  // the file can hold it as it is (not as an envelope)
    bool envelope_ok = true;  // as a password it has a UTF-8 form to encrypt
};

const std::vector<awkward_value>& awkward_values()
{
    // Refused in plain form are values that begin with a space or a quote, contain a line break,
    // or have the two kinds of quote next to each other or with just a space between them. The
    // same quotes with a letter between them are accepted. The unpaired surrogate has no UTF-8
    // form, so encryption cannot save it either.
    static const std::vector<awkward_value> values{
        {"comma", QStringLiteral("a,b"), true},
        {"only_commas", QStringLiteral(",,,"), true},
        {"inner_space", QStringLiteral("a b"), true},
        {"trailing_spaces", QStringLiteral("ab  "), true},
        {"apostrophe", QStringLiteral("it's"), true},
        {"double_quotes_inside", QStringLiteral("say \"hi\""), true},
        {"both_quote_kinds_apart", QStringLiteral("a'b\"c"), true},
        {"both_quote_kinds_and_commas", QStringLiteral("x,'y',\"z\",w"), true},
        {"unicode", QString::fromUtf8("\xd0\xba\xd0\xb0\xd0\xbc\xd0\xb5\xd1\x80\xd0\xb0 \xe2\x82\xac \xf0\x9d\x84\x9e"),
         true},
        {"tab_and_nul", QStringLiteral("a\tb") + QChar(0) + QStringLiteral("c"), true},
        {"printable_ascii_from_A", printable_ascii_from('A'), true},
        {"printable_ascii_from_tilde", printable_ascii_from('~'), true},
        {"printable_ascii_from_space", printable_ascii_from(' '), false},
        {"leading_space", QStringLiteral(" a"), false},
        {"leading_double_quote", QStringLiteral("\"a\""), false},
        {"leading_apostrophe", QStringLiteral("'a"), false},
        {"quote_kinds_side_by_side", QStringLiteral("a'\"b"), false},
        {"quote_kinds_with_a_space_between", QStringLiteral("a' \"b"), false},
        {"line_feed", QStringLiteral("a\nb"), false},
        {"carriage_return", QStringLiteral("a\rb"), false},
        {"unpaired_surrogate", QStringLiteral("a") + QChar(0xd800), false, false},
        // A character outside the Basic Multilingual Plane just before a change of quote kind.
        {"astral_before_a_quote_change",
         QStringLiteral("x\"") + QString::fromUtf8("\xf0\x9f\x98\x80") + QStringLiteral("'y"), true},
        {"astral_pairs_around_quotes",
         QString::fromUtf8("\xf0\x9f\x98\x80\"\xf0\x9f\x98\x80\xf0\x9f\x98\x81'\xf0\x9f\x98\x82\"z"), true},
    };
    return values;
}

// The order must match the names array in PrintTo, which is indexed by these values.
enum class field { name, host, user, password };

struct round_trip_case {
    awkward_value value;
    field where;
    bool encrypt;
};

// gtest finds this function by its name and argument type and uses it to describe a case in
// failure output; without it the case would be printed as raw bytes.
void PrintTo(const round_trip_case& c, std::ostream* os)
{
    static const char* names[] = {"name", "host", "user", "password"};
    *os << c.value.what << " in " << names[static_cast<int>(c.where)] << (c.encrypt ? " encrypted" : " plain");
}

class csv_round_trip : public ::testing::TestWithParam<round_trip_case> { };

// Puts the awkward value in the middle of three rows. The ordinary rows around it show that
// neither a strange value nor a refused one disturbs its neighbours.
TEST_P(csv_round_trip, export_then_import_gives_the_same_list_or_names_the_row_it_cannot_write)
{
    const round_trip_case& c = GetParam();
    endpoint odd = make_endpoint(QStringLiteral("n"), QStringLiteral("10.0.0.7"), 8080, QStringLiteral("op"),
                                 QStringLiteral("pw"));
    switch (c.where) {
    case field::name:
        odd.name = c.value.value;
        break;
    case field::host:
        odd.host = c.value.value;
        break;
    case field::user:
        odd.user = c.value.value;
        break;
    case field::password:
        odd.password = c.value.value;
        break;
    }
    // The first row uses the default port and user and an empty name and password, so it also has
    // empty columns next to the odd row.
    const endpoint before = make_endpoint({}, QStringLiteral("10.0.0.1"), 34567, QStringLiteral("admin"), {});
    const endpoint after =
        make_endpoint(QStringLiteral("last"), QStringLiteral("h"), 1, QStringLiteral("u"), QStringLiteral("p"));

    QTemporaryDir dir;
    csv_export_result exported;
    const std::vector<endpoint> back =
        round_trip(dir.filePath(QStringLiteral("out.csv")), {before, odd, after}, c.encrypt, &exported);

    // A line feed in an encrypted password is writable, since the file shows only Base64. The same
    // line feed in a name is not, even with encryption on, and an unpaired surrogate is refused
    // everywhere.
    const bool writable = c.value.plain_ok || (c.encrypt && c.where == field::password && c.value.envelope_ok);
    if (writable) {
        EXPECT_TRUE(exported.messages.empty());
        ASSERT_EQ(back.size(), 3u);
        expect_same(back[1], odd);
    } else {
        // The message gives the position in the list, counted from 1, so the odd row is number 2.
        ASSERT_EQ(exported.messages.size(), 1u);
        EXPECT_EQ(exported.messages.front().line, 2);
        // An ASSERT, because front() and back() below need a list that is not empty.
        ASSERT_EQ(back.size(), 2u);
    }
    EXPECT_EQ(exported.written, static_cast<int>(back.size()));
    expect_same(back.front(), before);
    expect_same(back.back(), after);
}

// Combines each value with the four fields and both modes, so one new value in the table adds
// eight cases.
std::vector<round_trip_case> round_trip_cases()
{
    std::vector<round_trip_case> out;
    for (const awkward_value& v : awkward_values())
        for (field f : {field::name, field::host, field::user, field::password})
            for (bool encrypt : {false, true})
                out.push_back({v, f, encrypt});
    return out;
}

INSTANTIATE_TEST_SUITE_P(awkward_values, csv_round_trip, ::testing::ValuesIn(round_trip_cases()));

TEST(csv_export, empty_values_round_trip_where_the_file_can_hold_them)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    const endpoint empty_name_and_password = make_endpoint({}, QStringLiteral("h"), 1, QStringLiteral("u"), {});
    // Both passes use the same path, so the second replaces the first file. With encryption on,
    // the empty password must still be written as an envelope, because the importer side reports
    // an empty encrypted column as an error.
    for (bool encrypt : {false, true}) {
        const std::vector<endpoint> back = round_trip(path, {empty_name_and_password}, encrypt);
        ASSERT_EQ(back.size(), 1u);
        expect_same(back[0], empty_name_and_password);
    }
}

TEST(csv_export, byte_order_mark_at_the_start_of_the_first_name_is_kept)
{
    QTemporaryDir dir;
    // Text readers often drop U+FEFF at the start of a file as an encoding mark. Here it is the
    // first character of the name and belongs to the data.
    const endpoint e = make_endpoint(QString(QChar(QChar::ByteOrderMark)) + QStringLiteral("cam"), QStringLiteral("h"),
                                     1, QStringLiteral("u"), QStringLiteral("p"));
    const std::vector<endpoint> back = round_trip(dir.filePath(QStringLiteral("out.csv")), {e}, false);
    ASSERT_EQ(back.size(), 1u);
    expect_same(back[0], e);
}

TEST(csv_export, refused_password_is_not_shown_in_the_message)
{
    QTemporaryDir dir;
    csv_export_result exported;
    // The line feed makes the password unwritable, so the row is refused. The message must name
    // the field but not repeat the secret, as messages may be shown to the user.
    round_trip(dir.filePath(QStringLiteral("out.csv")),
               {make_endpoint({}, QStringLiteral("h"), 1, QStringLiteral("u"), QStringLiteral("S3cr3t\nX"))}, false,
               &exported);
    ASSERT_EQ(exported.messages.size(), 1u);
    EXPECT_FALSE(exported.messages.front().text.contains(QStringLiteral("S3cr3t")));
    EXPECT_TRUE(exported.messages.front().text.contains(QStringLiteral("password")));
}

TEST(csv_export, empty_host_or_user_or_port_0_is_refused_because_it_reads_back_otherwise)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    csv_export_result exported;
    // An empty host or user, or port 0, cannot be told from a column left empty for its default:
    // an empty user, for instance, would come back as admin. Only the last row, which states admin
    // itself, is written.
    const std::vector<endpoint> back = round_trip(
        path,
        {make_endpoint(QStringLiteral("a"), {}, 1, QStringLiteral("u"), QStringLiteral("p")),
         make_endpoint(QStringLiteral("b"), QStringLiteral("h"), 1, {}, QStringLiteral("p")),
         make_endpoint(QStringLiteral("d"), QStringLiteral("h"), 0, QStringLiteral("u"), QStringLiteral("p")),
         make_endpoint(QStringLiteral("c"), QStringLiteral("h"), 1, QStringLiteral("admin"), QStringLiteral("p"))},
        false, &exported);
    ASSERT_EQ(exported.messages.size(), 3u);
    // The numbers are positions in the list, and they go on counting past the rows already
    // refused.
    EXPECT_EQ(exported.messages.front().line, 1);
    EXPECT_EQ(std::next(exported.messages.begin())->line, 2);
    EXPECT_EQ(exported.messages.back().line, 3);
    EXPECT_TRUE(exported.messages.back().text.contains(QStringLiteral("port 0")))
        << exported.messages.back().text.toStdString();
    EXPECT_EQ(exported.written, 1);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, QStringLiteral("c"));
    EXPECT_EQ(back[0].user, QStringLiteral("admin"));
}

// Every value of up to three characters from a small alphabet is either written so that it
// reads back the same, or refused; and a value is refused only when no text of up to seven
// characters makes the tokenizer give it back as a field.
TEST(csv_export, refuses_exactly_the_values_the_tokenizer_cannot_give_back)
{
    // One ordinary letter plus the characters that mean something to the tokenizer: space, comma
    // and both quotes. Five characters give 1 + 5 + 25 + 125 = 156 values of up to three
    // characters, few enough to try them all.
    const QString alphabet = QStringLiteral("a ,\"'");
    std::vector<QString> values;
    // A std::function rather than auto, because the lambda calls itself by name.
    std::function<void(const QString&, int)> grow = [&](const QString& prefix, int left) {
        values.push_back(prefix);
        if (left == 0)
            return;
        for (QChar c : alphabet)
            grow(prefix + c, left - 1);
    };
    grow(QString(), 3);

    // The fields that some text makes the tokenizer return. The search tries 97,656 texts, and its
    // length of seven leaves up to four extra characters around a three-character value, for
    // quotes and the like.
    QSet<QString> reachable;
    std::function<void(const QString&, int)> texts = [&](const QString& text, int left) {
        // The text stands between two known fields. It counts only if exactly three fields come
        // back with x and y intact, so a text that swallows a neighbour or splits in two proves
        // nothing about the middle field.
        const QStringList fields = tokenize(QStringLiteral("x,") + text + QStringLiteral(",y"), ',', {});
        if (fields.size() == 3 && fields[0] == QLatin1String("x") && fields[2] == QLatin1String("y"))
            reachable.insert(fields[1]);
        if (left == 0)
            return;
        for (QChar c : alphabet)
            texts(text + c, left - 1);
    };
    texts(QString(), 7);

    QList<endpoint> list;
    // The values go into the password column, one per row, so row n holds values[n - 1].
    for (const QString& v : values)
        list.append(make_endpoint(QStringLiteral("n"), QStringLiteral("h"), 1, QStringLiteral("u"), v));
    QTemporaryDir dir;
    csv_export_result exported;
    const std::vector<endpoint> back = round_trip(dir.filePath(QStringLiteral("out.csv")), list, false, &exported);

    QSet<int> refused;
    for (const csv_message& m : exported.messages)
        refused.insert(m.line);
    // Two positions move at different speeds: row counts all values, next only those that were
    // written and so came back.
    std::size_t next = 0;
    for (int row = 1; row <= static_cast<int>(values.size()); ++row) {
        const QString& v = values[static_cast<std::size_t>(row - 1)];
        // Both directions matter: a reachable value must not be refused, and an unreachable one
        // must not be written.
        EXPECT_EQ(refused.contains(row), !reachable.contains(v)) << '"' << v.toStdString() << '"';
        if (!refused.contains(row)) {
            ASSERT_LT(next, back.size());
            EXPECT_EQ(back[next].password, v);
            ++next;
        }
    }
    // Catches extra entries, which a value split over two rows would cause.
    EXPECT_EQ(next, back.size());
}

TEST(csv_decrypt, plain_entry_passes_through_with_mtype_zero)
{
    csv_entry entry;
    entry.host = QStringLiteral("h");
    entry.password = QStringLiteral("pw");
    // mtype and password_encrypted are given values other than the expected ones, so the test
    // shows that the result does not take them from the entry.
    entry.mtype = 7;
    entry.password_encrypted = true;
    const csv_decrypted_entry out = csv::decrypt_csv_entry(entry, export_password_key());
    EXPECT_TRUE(out.error.isEmpty());
    EXPECT_EQ(out.ep.password, QStringLiteral("pw"));
    EXPECT_EQ(out.ep.mtype, 0);
    EXPECT_FALSE(out.ep.password_encrypted);
}

// An envelope of data under another key that `key` cannot open. An envelope has no check but its
// padding: about one in 256 made under any other key opens to some bytes, so a row that took any
// other key would fail about once in 256 runs.
QByteArray envelope_not_for(const QByteArray& data, const QByteArray& key)
{
    // Tries keys of 32 equal bytes until one makes an envelope that the given key rejects. Each
    // attempt succeeds about 255 times in 256, so the first is nearly always enough.
    for (char other = 1;; ++other) {
        const QByteArray envelope = envelope_encrypt(data, QByteArray(32, other));
        // What remains without the overhead is the ciphertext, and the IV follows it directly.
        // aes_decrypt is used because its code tells failure from success; envelope_decrypt
        // returns empty data in both cases when the data itself is empty.
        const int cipher = envelope.size() - envelope_overhead;
        if (QByteArray(32, other) != key && aes_decrypt(envelope.left(cipher), key, envelope.mid(cipher, 16)).code != 0)
            return envelope;
    }
}

// The password is a function of the key because some cases must build their envelope with that
// key, or make sure that it does not fit.
struct bad_password_case {
    const char* what;
    std::function<QString(const QByteArray& key)> password;
    const char* error;
};

void PrintTo(const bad_password_case& c, std::ostream* os)
{
    *os << c.what;
}

class csv_decrypt_failure : public ::testing::TestWithParam<bad_password_case> { };

// A failed decryption must leave the password empty, so that neither the envelope text nor garbage
// is used as one. The host is checked to show that the rest of the entry is still delivered with
// the error.
TEST_P(csv_decrypt_failure, bad_envelope_is_an_error_with_an_empty_password)
{
    const QByteArray key = export_password_key();
    csv_entry entry;
    entry.host = QStringLiteral("h");
    entry.encrypted = true;
    entry.password = GetParam().password(key);
    const csv_decrypted_entry out = csv::decrypt_csv_entry(entry, key);
    EXPECT_EQ(out.error, QLatin1String(GetParam().error));
    EXPECT_TRUE(out.ep.password.isEmpty());
    EXPECT_EQ(out.ep.host, QStringLiteral("h"));
}

constexpr const char* no_base64 = "Encrypted password is not valid Base64 text";
// Damage and a wrong key share one message, since the padding check cannot tell them apart.
constexpr const char* does_not_open =
    "Encrypted password does not open with the export key (damaged, or made with another key)";

// The cases follow the stages of decryption: no text, text that is not Base64, bytes that do not
// open, and bytes that open but are not UTF-8. The word secret consists of Base64 characters and
// decodes to 4 bytes, so it passes the second stage and fails as an envelope. 111 bytes is one
// less than the smallest envelope.
INSTANTIATE_TEST_SUITE_P(
    envelopes, csv_decrypt_failure,
    ::testing::Values(
        bad_password_case{"not_base64", [](const QByteArray&) { return QStringLiteral("not base64!"); }, no_base64},
        bad_password_case{"empty", [](const QByteArray&) { return QString(); }, "Encrypted password is empty"},
        bad_password_case{"blanks_only", [](const QByteArray&) { return QStringLiteral("  \t "); },
                          "Encrypted password is empty"},
        bad_password_case{"plain_password_marked_encrypted", [](const QByteArray&) { return QStringLiteral("secret"); },
                          does_not_open},
        bad_password_case{"too_short",
                          [](const QByteArray&) { return QString::fromLatin1(QByteArray(111, 'x').toBase64()); },
                          does_not_open},
        bad_password_case{
            "other_key",
            [](const QByteArray& key) { return QString::fromLatin1(envelope_not_for("secret", key).toBase64()); },
            does_not_open},
        bad_password_case{
            "empty_password_under_other_key",
            [](const QByteArray& key) { return QString::fromLatin1(envelope_not_for({}, key).toBase64()); },
            does_not_open},
        bad_password_case{"damaged_ciphertext",
                          [](const QByteArray& key) {
                              // 29 bytes take 3 bytes of padding and fill two blocks. In CBC a
                              // change to byte 15 of the first block changes the last byte of the
                              // second in the same way, so the padding length 3 becomes 0x43, or
                              // 67, more than the 16 allowed.
                              QByteArray env = envelope_encrypt("a longer secret of two blocks", key);
                              // The last byte of the first cipher block: the padding's length byte of the
                              // second turns to more than a block, whatever the IV. Damage elsewhere in
                              // the last block leaves valid padding about once in 256 envelopes.
                              env[15] = static_cast<char>(env[15] ^ 0x40);
                              return QString::fromLatin1(env.toBase64());
                          },
                          does_not_open},
        bad_password_case{
            "not_utf8",
            [](const QByteArray& key) { return QString::fromLatin1(envelope_encrypt("\xff\xfe\xc3", key).toBase64()); },
            "Decrypted password is not UTF-8 text"}));

}  // namespace
