/*
 * Pins the texts shown for protocol message ids and return codes, and the numeric values of a few
 * constants. Both lookup functions share one rule: a known number gives its fixed text, and
 * another number gives a placeholder containing it in decimal, so a log line still shows what
 * arrived.
 */
#include "device/netip/messages.h"

#include <gtest/gtest.h>

TEST(netip_messages, message_name_gives_the_log_name_of_every_catalogued_id)
{
    // Texts are compared in full, so a change of wording or letter case in the catalogue fails
    // here.
    const struct {
        std::uint16_t id;
        const char* name;
    } cases[] = {
        {1000, "Login request"},           {1001, "Login response"},
        {1020, "System info request"},     {1021, "System info response"},
        {1040, "Config set request"},      {1041, "Config set response"},
        {1042, "Config get request"},      {1043, "Config get response"},
        {1450, "System manager request"},  {1451, "System manager response"},
        {1488, "Modify password request"}, {1520, "Upgrade request"},
        {1521, "Upgrade response"},        {1522, "Upgrade data"},
        {1523, "Upgrade data response"},   {1524, "Upgrade progress"},
        {1525, "Upgrade info request"},    {1526, "Upgrade info response"},
        {1540, "Config import request"},   {1541, "Config import response"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(netip::message_name(c.id), QString::fromLatin1(c.name)) << c.id;
}

TEST(netip_messages, message_name_of_an_uncatalogued_id_is_unknown_with_the_decimal_id)
{
    // Several ids sit right beside named ones, such as 1489 after 1488 and 1527 after 1526, so a
    // lookup that works by ranges would fail. 0 and 65535 are the ends of the 16-bit range.
    const struct {
        std::uint16_t id;
        const char* name;
    } cases[] = {
        {1530, "-unknown[1530]-"},     {1531, "-unknown[1531]-"}, {1489, "-unknown[1489]-"},
        {1525 + 2, "-unknown[1527]-"}, {999, "-unknown[999]-"},   {0, "-unknown[0]-"},
        {65535, "-unknown[65535]-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(netip::message_name(c.id), QString::fromLatin1(c.name)) << c.id;
}

TEST(netip_messages, ret_code_text_gives_the_text_of_every_known_code)
{
    const struct {
        std::uint16_t code;
        const char* text;
    } cases[] = {
        {100, "OK"},
        {203, "Incorrect password"},
        {205, "User is locked"},
        {206, "User blacklisted"},
        {512, "Did not start the upgrade"},
        {514, "l level failure"},
        {603, "Need to reboot the system"},
        {607, "Configuration does not exist"},
        {608, "Configuration parsing error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(netip::ret_code_text(c.code), QString::fromLatin1(c.text)) << c.code;
}

TEST(netip_messages, ret_code_text_of_an_unknown_code_shows_it_as_unsigned_16_bit)
{
    // Converting -2 to 16 unsigned bits gives 65536 - 2 = 65534, the same value as 0xFFFE, so no
    // minus sign may appear in the text.
    const struct {
        std::uint16_t code;
        const char* text;
    } cases[] = {
        {0xFFFE, "-unknown[65534]-"}, {static_cast<std::uint16_t>(-2), "-unknown[65534]-"},
        {515, "-unknown[515]-"},      {0, "-unknown[0]-"},
        {101, "-unknown[101]-"},      {65535, "-unknown[65535]-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(netip::ret_code_text(c.code), QString::fromLatin1(c.text)) << c.code;
}

// Ids and codes that no text table above pins down.
TEST(netip_messages, uncatalogued_constants_hold_their_wire_values)
{
    // The tables above use bare numbers and expect "unknown" for these three, so a wrong constant
    // would go unnoticed there.
    EXPECT_EQ(netip::message::discovery_response, 1531);
    EXPECT_EQ(netip::ret::upgrade_done, 515);
    EXPECT_EQ(netip::ret::missing, 65534);
}
