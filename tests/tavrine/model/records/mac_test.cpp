/*
 * Checks the six-byte address type: reading it from text, writing it back, the null test, ordering
 * and conversion. Most checks go through the text form, where whatever was parsed comes out as
 * lowercase pairs joined by colons. Parsing reports no error; unreadable input shows as zero
 * bytes, so malformed text can yield the same value as an all-zero address.
 */
#include "model/records/mac.h"

#include <QString>
#include <QVariant>
#include <gtest/gtest.h>
#include <map>

namespace {

struct parse_case {
    const char* text;
    const char* expected;
};

}  // namespace

TEST(mac, parses_separated_text_and_leaves_short_or_malformed_pairs_zero)
{
    // The pairs are read at offsets 0, 3, 6, 9, 12 and 15, which needs 17 characters. In
    // "aabbccddeeff0011223" offset 3 falls on "bc" and offset 6 on "dd", giving aa:bc:dd:ef:00:12.
    // Blanks, signs and the "0x" prefix, which common number parsers accept, make a pair zero.
    const parse_case cases[] = {
        {"aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"},
        {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"},
        {"00.12.Ab.cD.eF.01", "00:12:ab:cd:ef:01"},
        {"00:12:ab:cd:ef:01 trailing", "00:12:ab:cd:ef:01"},
        // Separators are skipped unread, whatever they are.
        {"aaXbbXccXddXeeXff", "aa:bb:cc:dd:ee:ff"},
        // Sixteen characters or fewer: nothing is read.
        {"aabbccddeeff", "00:00:00:00:00:00"},
        {"aa:bb:cc:dd:ee:f", "00:00:00:00:00:00"},
        {"", "00:00:00:00:00:00"},
        // A pair that is not hexadecimal gives 0, the others are still read.
        {"aa:bb:zz:dd:ee:ff", "aa:bb:00:dd:ee:ff"},
        {"aa:bb:cc:dd:ee:fX", "aa:bb:cc:dd:ee:00"},
        {" a:+b:0x:-1:ee:ff", "00:00:00:00:ee:ff"},
        // A long unseparated text is still read at every third position.
        {"aabbccddeeff0011223", "aa:bc:dd:ef:00:12"},
        {"gg:hh:ii:jj:kk:ll", "00:00:00:00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mac(QString::fromLatin1(c.text)).to_string(), QString::fromLatin1(c.expected));
    }
}

TEST(mac, non_latin_characters_read_as_zero_bytes)
{
    // Full-width digits and letters are not hexadecimal digits.
    const QString text = QString::fromUtf8("\xef\xbc\xa1\xef\xbc\xa1:bb:cc:dd:ee:ff");
    // Two full-width letters and the 15 characters after them make exactly 17, so the text passes
    // the length limit and only its first byte is zero. The length counts QString characters, not
    // UTF-8 bytes.
    EXPECT_EQ(mac(text).to_string(), QStringLiteral("00:bb:cc:dd:ee:ff"));
}

TEST(mac, null_means_every_byte_zero)
{
    EXPECT_TRUE(mac().is_null());
    EXPECT_TRUE(mac(QStringLiteral("00:00:00:00:00:00")).is_null());
    // A one in the last byte and a high bit in the first check both ends of the address, so a null
    // test that skipped either would fail.
    EXPECT_FALSE(mac(QStringLiteral("00:00:00:00:00:01")).is_null());
    EXPECT_FALSE(mac(QStringLiteral("80:00:00:00:00:00")).is_null());
}

TEST(mac, orders_bytes_as_unsigned_values_from_the_first)
{
    // As signed char, 0x80 would be -128 and sort before 0x7f. Unsigned comparison puts it after,
    // and the first byte decides although all later bytes of the low address are larger.
    const mac low(QStringLiteral("7f:ff:ff:ff:ff:ff"));
    const mac high(QStringLiteral("80:00:00:00:00:00"));
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_FALSE(low < low);

    std::map<mac, int> found;
    found[high] = 1;
    found[low] = 2;
    // The same address written with dashes is an equal key, so this replaces the value 1 by 3 and
    // the map stays at two entries.
    found[mac(QStringLiteral("80-00-00-00-00-00"))] = 3;
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.begin()->first.to_string(), QStringLiteral("7f:ff:ff:ff:ff:ff"));
    EXPECT_EQ(found.rbegin()->second, 3);
}

TEST(mac, converts_to_and_from_the_generic_address)
{
    const mac original(QStringLiteral("01:23:45:67:89:ab"));
    // The address is passed on through a reference to the generic type, and a mac built from that
    // must equal the one it came from.
    const generic_address<6>& generic = original;
    const mac copy(generic);
    EXPECT_EQ(copy, original);

    mac target;
    target.from_mac(original);
    EXPECT_EQ(target.to_std_string(), std::string("01:23:45:67:89:ab"));
}

TEST(mac, travels_in_a_qvariant_under_its_name)
{
    EXPECT_NE(QMetaType::type("mac"), 0);
    const QVariant v = QVariant::fromValue(mac(QStringLiteral("01:02:03:04:05:06")));
    EXPECT_STREQ(v.typeName(), "mac");
    EXPECT_EQ(v.value<mac>().to_string(), QStringLiteral("01:02:03:04:05:06"));
}
