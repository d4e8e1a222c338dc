/*
 * Checks the functions that talk to an update repository and judge its answers: building request
 * addresses, reading the JSON answer, deciding whether to announce a build, rendering the
 * changelog as HTML and verifying signatures. The tests need no network, since they pass literal
 * bodies and compare the results. The changelog tests assemble their expected HTML from small
 * helpers, while the signature tests sign data with a test key and then vary one input at a time.
 */
#include "services/update_repository.h"

#include "ed25519_signer.h"

#include <QHostAddress>
#include <gtest/gtest.h>

#include <vector>

namespace {

using update_repository::changelog_entry;
using update_repository::update_info;

// Each pair is the since_rev and the important flag of one entry. Messages are numbered from m1 in
// the order given, so expected output can show where an entry ended up after grouping.
update_info log_of(const std::vector<std::pair<int, bool>>& entries)
{
    update_info info;
    int n = 0;
    for (const auto& [since, important] : entries) {
        changelog_entry entry;
        entry.message = QStringLiteral("m%1").arg(++n);
        entry.important = important;
        entry.since_rev = since;
        info.changelog.append(entry);
    }
    return info;
}

// Inserts the message as it is, without escaping, so it suits only plain messages such as "m1".
// Both arguments go into one arg() call, which keeps a "%1" inside a message from being replaced.
QString item(const QString& message, bool important = false)
{
    return QStringLiteral("<li><span style='%1'>%2</span>")
        .arg(important ? QStringLiteral("text-decoration: underline;") : QString(), message);
}

// Leaves the list open: the caller appends the items and then the closing "</ul>".
QString group(int since)
{
    return QStringLiteral("<div style='margin-top: 2px;'>Начиная со сборки %1:</div><ul>").arg(since);
}

TEST(update_repository, request_addresses_carry_platform_text_and_revision)
{
    // The platform number selects the path segment: 1 gives "l", 2 "w64" and 3 "w32". An unknown
    // number such as 9 leaves the segment empty, hence the double slash. An IPv6 address needs
    // brackets, as its colons would otherwise run into the port.
    const QString base = update_repository::repository_base(QHostAddress(QStringLiteral("127.0.0.1")), 8088);
    EXPECT_EQ(base, "http://127.0.0.1:8088/repo/");
    EXPECT_EQ(update_repository::check_url(base, 1, 1964), "http://127.0.0.1:8088/repo/check/l/1964/");
    EXPECT_EQ(update_repository::download_url(base, 2, 1970), "http://127.0.0.1:8088/repo/file/w64/1970/");
    EXPECT_EQ(update_repository::check_url(base, 3, 7), "http://127.0.0.1:8088/repo/check/w32/7/");
    EXPECT_EQ(update_repository::check_url(base, 9, 7), "http://127.0.0.1:8088/repo/check//7/");
    EXPECT_EQ(update_repository::repository_base(QHostAddress(QStringLiteral("::1")), 81), "http://[::1]:81/repo/");
    EXPECT_TRUE(update_repository::repository_base(QHostAddress(), 8088).isEmpty());
}

TEST(update_repository, installer_program_by_platform)
{
    EXPECT_EQ(update_repository::installer_program(1), "updater");
    EXPECT_EQ(update_repository::installer_program(2), "updater.exe");
    EXPECT_EQ(update_repository::installer_program(3), "updater.exe");
    EXPECT_TRUE(update_repository::installer_program(0).isEmpty());
}

TEST(update_repository, check_answers_that_announce_nothing)
{
    // The last three bodies each lack one of latest, time and changelog, so all three must be
    // present. An empty object is enough for the changelog.
    const char* const bodies[] = {
        "",
        "{}",
        "[1, 2]",
        "\"text\"",
        "not json",
        R"({"latest": 1970, "time": "01.01.2024 00:00:00"})",
        R"({"latest": 1970, "changelog": {}})",
        R"({"time": "01.01.2024 00:00:00", "changelog": {}})",
    };
    for (const char* body : bodies)
        EXPECT_FALSE(update_repository::parse_check_answer(body)) << body;
}

TEST(update_repository, check_answer_is_read_in_changelog_key_order)
{
    // The keys are written as b, a, c but read as a, b, c, so the order in the text does not
    // matter. The empty object under "c" still counts as an entry, with an empty message and
    // revision 0.
    const auto answer = update_repository::parse_check_answer(R"({
        "latest": 1970, "time": "02.03.2024 10:20:30",
        "changelog": {"b": {"message": "second", "since_rev": 1966},
                      "a": {"message": "first", "important": true, "since_rev": 1965},
                      "c": {}}})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->info.latest, 1970);
    // The day comes first: "02.03.2024" is 2 March.
    EXPECT_EQ(answer->info.time, QDateTime(QDate(2024, 3, 2), QTime(10, 20, 30)));
    ASSERT_EQ(answer->info.changelog.size(), 3);
    EXPECT_EQ(answer->info.changelog[0].message, "first");
    EXPECT_TRUE(answer->info.changelog[0].important);
    EXPECT_EQ(answer->info.changelog[0].since_rev, 1965);
    EXPECT_EQ(answer->info.changelog[1].message, "second");
    EXPECT_FALSE(answer->info.changelog[1].important);
    EXPECT_EQ(answer->info.changelog[2].message, "");
    EXPECT_EQ(answer->info.changelog[2].since_rev, 0);
    EXPECT_TRUE(answer->signature.isEmpty());
    // An answer without a signature member is not malformed. Callers can tell "unsigned" from
    // "signed but unreadable" by this flag.
    EXPECT_FALSE(answer->signature_malformed);
}

TEST(update_repository, odd_member_types_read_as_defaults)
{
    // All three members are present here, so the answer is accepted although each has the wrong
    // type. The string "1970" is not converted and reads as 0, and a changelog given as an array
    // yields no entries.
    const auto array_log =
        update_repository::parse_check_answer(R"({"latest": "1970", "time": 5, "changelog": [{"message": "x"}]})");
    ASSERT_TRUE(array_log);
    EXPECT_EQ(array_log->info.latest, 0);
    EXPECT_FALSE(array_log->info.time.isValid());
    EXPECT_TRUE(array_log->info.changelog.isEmpty());
}

TEST(update_repository, signature_member_is_decoded_or_marked_malformed)
{
    const QByteArray signature(64, '\x5a');
    struct {
        // Raw JSON, including any quotes, because it is spliced into the body below. That allows a
        // number or null as well as a string. The 63-byte case is valid Base64 but one byte short
        // of a signature, and null counts as malformed although leaving the member out does not.
        QByteArray member;
        bool has_signature;
        bool malformed;
    } const cases[] = {
        {"\"" + signature.toBase64() + "\"", true, false},
        {"\"#not base64#\"", false, true},
        {"\"" + QByteArray(63, 'x').toBase64() + "\"", false, true},
        {"42", false, true},
        {"null", false, true},
    };
    for (const auto& c : cases) {
        const auto answer = update_repository::parse_check_answer(
            R"({"latest": 2, "time": "", "changelog": {}, "signature": )" + c.member + "}");
        ASSERT_TRUE(answer) << c.member.constData();
        EXPECT_EQ(answer->signature == signature, c.has_signature) << c.member.constData();
        EXPECT_EQ(answer->signature_malformed, c.malformed) << c.member.constData();
    }
}

TEST(update_repository, only_builds_above_the_own_one_are_announced_once)
{
    // The own build is 1964 throughout, and last is the number announced before. So 1970 is
    // announced when last is 0 but not when last is 1970, and 1971 is announced again after 1970.
    // 1964 itself is not above the own build.
    struct {
        int latest;
        int last;
        bool announced;
    } const cases[] = {
        {1970, 0, true},  {1970, 1970, false}, {1971, 1970, true}, {1964, 0, false},
        {1900, 0, false}, {0, 0, false},       {-5, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_repository::is_announced(c.latest, 1964, c.last), c.announced) << c.latest << " " << c.last;
}

TEST(update_repository, empty_changelog_is_plain_text)
{
    EXPECT_EQ(update_repository::changelog_html(update_info()), "Изменения не указаны");
}

TEST(update_repository, changelog_texts_are_shown_as_text_never_as_markup)
{
    // The angle brackets, the ampersand and the double quote are escaped, while single quotes stay
    // as they are. The second case tries to close the surrounding span and list, which would break
    // the page if it were inserted unchanged.
    const struct {
        QString message;
        QString shown;
    } cases[] = {
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"</span></ul><a href='file:///etc'>x</a>", "&lt;/span&gt;&lt;/ul&gt;&lt;a href='file:///etc'&gt;x&lt;/a&gt;"},
        {"Fixes & \"quotes\"", "Fixes &amp; &quot;quotes&quot;"},
        {"plain text", "plain text"},
    };
    for (const auto& c : cases) {
        update_info info;
        info.changelog.append(changelog_entry{c.message, false, 1970});
        EXPECT_EQ(update_repository::changelog_html(info),
                  "<h3>Изменения:</h3>" + group(1970) + "<li><span style=''>" + c.shown + "</span></ul>")
            << c.message.toStdString();
    }
}

TEST(update_repository, signature_binds_the_build_number)
{
    const test_support::ed25519_signer signer;
    const QByteArray file(60000, 'f');
    const QByteArray message = update_repository::signed_message(1970, file);
    // The number precedes the file as four bytes, lowest first: 1970 is 0x07b2, which gives b2 07
    // 00 00.
    EXPECT_EQ(message.left(4), QByteArray::fromHex("b2070000"));
    EXPECT_EQ(message.mid(4), file);
    const QByteArray signature = signer.sign(message);
    EXPECT_TRUE(update_repository::verify_build_signature(1970, file, signature, signer.public_key()));
    // The same bytes served again under another number.
    EXPECT_FALSE(update_repository::verify_build_signature(1971, file, signature, signer.public_key()));
    // Adding 65536 gives 67506, or b2 07 01 00, so the two lower bytes match those of 1970. The
    // call would succeed if only 16 bits of the number were covered.
    EXPECT_FALSE(update_repository::verify_build_signature(1970 + (1 << 16), file, signature, signer.public_key()));
    // A signature of the bare file is not one of the build.
    EXPECT_FALSE(update_repository::verify_build_signature(1970, file, signer.sign(file), signer.public_key()));
}

TEST(update_repository, changelog_groups_newest_first_and_marks_important_entries)
{
    // m1 and m3 share revision 1965 although m2 stands between them. They are expected in one
    // group, in their original order, below the group of the higher revision 1967.
    const update_info info = log_of({{1965, false}, {1967, true}, {1965, true}});
    EXPECT_EQ(update_repository::changelog_html(info),
              "<h3>Изменения:</h3>" + group(1967) + item("m2", true) + "</ul>" + group(1965) + item("m1") +
                  item("m3", true) + "</ul>");
}

TEST(update_repository, changelog_of_twelve_shows_ten_and_counts_the_rest)
{
    std::vector<std::pair<int, bool>> entries;
    // The older entries come first in the input, so m1 to m4 belong to 1960 and m5 to m12 to 1963.
    // The limit of ten applies after sorting: all eight of 1963 are shown, then m1 and m2, and the
    // remaining m3 and m4 make up the count of 2.
    for (int i = 0; i < 4; ++i)
        entries.push_back({1960, false});
    for (int i = 0; i < 8; ++i)
        entries.push_back({1963, false});
    QString expected = "<h3>Изменения:</h3>" + group(1963);
    for (int i = 5; i <= 12; ++i)
        expected += item(QStringLiteral("m%1").arg(i));
    expected += "</ul>" + group(1960) + item("m1") + item("m2");
    expected += "</ul><div>...</div><div>+ ещё 2 изменений.</div>";
    EXPECT_EQ(update_repository::changelog_html(log_of(entries)), expected);
}

TEST(update_repository, changelog_of_exactly_ten_has_no_remaining_count)
{
    // Ten is the largest number shown in full, so the output must end with the last item and its
    // closing tag. The single shared revision puts all the entries into one group.
    const QString html = update_repository::changelog_html(log_of(std::vector<std::pair<int, bool>>(10, {1, false})));
    EXPECT_TRUE(html.endsWith(item("m10") + "</ul>")) << html.toStdString();
    EXPECT_FALSE(html.contains("ещё"));
}

TEST(update_repository, signature_verifies_only_for_the_signed_bytes_and_key)
{
    const test_support::ed25519_signer signer;
    const test_support::ed25519_signer other;
    const QByteArray data(70000, 'b');
    const QByteArray signature = signer.sign(update_repository::signed_message(1970, data));
    ASSERT_EQ(signature.size(), 64);
    QByteArray altered = data;
    // Changes one byte in the middle of the 70000, so a check that covered only the start or the
    // end of the file would not notice it.
    altered[35000] = 'c';
    // Holds the build number at 1970, so the calls below differ only in the file, the signature or
    // the key.
    const auto verifies = [](const QByteArray& file, const QByteArray& s, const QByteArray& key) {
        return update_repository::verify_build_signature(1970, file, s, key);
    };

    EXPECT_TRUE(verifies(data, signature, signer.public_key()));
    EXPECT_FALSE(verifies(altered, signature, signer.public_key()));
    EXPECT_FALSE(verifies(data, signature, other.public_key()));
    EXPECT_FALSE(verifies(data, other.sign(update_repository::signed_message(1970, data)), signer.public_key()));
    EXPECT_FALSE(verifies(data, signature.left(63), signer.public_key()));
    EXPECT_FALSE(verifies(data, QByteArray(), signer.public_key()));
    EXPECT_FALSE(verifies(data, signature, QByteArray()));
    EXPECT_FALSE(verifies(data, signature, QByteArray(32, '\0')));
    EXPECT_FALSE(update_repository::verify_build_signature(0, data, signature, signer.public_key()));
}

TEST(update_repository, public_key_text_must_be_64_hex_characters)
{
    // fromHex takes both letter cases, so the mixed and the lowercase spelling below stand for the
    // same 32 bytes.
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");
    // Surrounding spaces and the newline are accepted, but 63 characters or a 'g' are not. The
    // text with two Arabic-Indic digits also has 64 characters, and Unicode classes those as
    // digits, so the check must allow only ASCII hex. A refused text gives an empty key.
    struct {
        QString text;
        QByteArray expected;
    } const cases[] = {
        {"00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF", key},
        {"  00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n", key},
        {"00112233445566778899aabbccddeeff00112233445566778899aabbccddeef", {}},
        {"00112233445566778899aabbccddeeff00112233445566778899aabbccddeefg", {}},
        {QString::fromUtf8("00112233445566778899aabbccddeeff00112233445566778899aabbccddee١١"), {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_repository::parse_public_key(c.text), c.expected) << c.text.toStdString();
}

}  // namespace
