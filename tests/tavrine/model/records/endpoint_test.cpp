/*
 * Checks how an endpoint record becomes display text, a masked description, a map of field texts
 * and a device, and what the two records hold by default and after copying. A helper fills host,
 * port and user, and a test sets further fields on the result before passing it to the conversion
 * it checks. The device with kind 2989, a null mac and an all-zero network record recurs as the
 * expected state both after default construction and after conversion from an endpoint. The tests
 * share no state, so they can run in any order.
 */
#include "model/records/endpoint.h"

#include <QVariant>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Leaves name, mac, password and mtype at their defaults. The empty name matters, because a set
// name replaces the whole address text in to_string.
endpoint make_endpoint(const QString& host, std::uint16_t port, const QString& user)
{
    endpoint e;
    e.host = host;
    e.port = port;
    e.user = user;
    return e;
}

}  // namespace

TEST(endpoint, text_form_follows_the_scheme_and_user_flags)
{
    // The name wins over everything else: with mtype 2 and port 80 set, all four flag combinations
    // must still give just "Front door", with no scheme, user or port.
    endpoint named = make_endpoint(QStringLiteral("10.0.0.5"), 80, QStringLiteral("u"));
    named.name = QStringLiteral("Front door");
    named.mtype = 2;

    endpoint scheme3 = make_endpoint(QStringLiteral("10.0.0.5"), 34567, QStringLiteral("u"));
    scheme3.mtype = 3;

    const struct {
        endpoint e;
        bool with_scheme;
        bool without_user;
        const char* expected;
    } cases[] = {
        {make_endpoint(QStringLiteral("10.0.0.5"), 34567, QStringLiteral("u")), false, false, "u@10.0.0.5"},
        {scheme3, true, false, "hsk3://u@10.0.0.5"},
        {make_endpoint(QStringLiteral("10.0.0.5"), 80, QStringLiteral("u")), false, true, "10.0.0.5:80"},
        {make_endpoint(QStringLiteral("10.0.0.5"), 80, QStringLiteral("u")), true, true, "hsk0://10.0.0.5:80"},
        {make_endpoint(QStringLiteral("cam.local"), 0, QString()), false, false, "@cam.local:0"},
        {named, false, false, "Front door"},
        {named, true, false, "Front door"},
        {named, true, true, "Front door"},
        {named, false, true, "Front door"},
    };
    for (const auto& c : cases) {
        // The expected text labels a failure, so the table row that broke can be told from the
        // others.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(endpoint::to_string(c.e, c.with_scheme, c.without_user), QString::fromUtf8(c.expected));
    }
}

TEST(endpoint, description_masks_the_password_and_names_its_form)
{
    // The password has six characters here and eight in the encrypted case, yet both must show six
    // asterisks, so the mask does not give away the length.
    endpoint plain = make_endpoint(QStringLiteral("10.0.0.5"), 34567, QStringLiteral("admin"));
    plain.password = QStringLiteral("s3cr3t");
    plain.mac = QStringLiteral("AA-BB-CC-DD-EE-FF");
    plain.mtype = 1;

    endpoint encrypted = plain;
    encrypted.password = QStringLiteral("QkFTRTY0");
    encrypted.password_encrypted = true;

    // An empty password reads "-none-" even with the encrypted flag set: emptiness is decided
    // before the flag is looked at. The empty user still leaves its "@" in front of the host.
    endpoint none = make_endpoint(QStringLiteral("10.0.0.6"), 80, QString());
    none.password_encrypted = true;

    const struct {
        endpoint e;
        const char* expected;
    } cases[] = {
        {plain, "admin@10.0.0.5, password: ****** (plain), mac: AA-BB-CC-DD-EE-FF, mtype: 1"},
        {encrypted, "admin@10.0.0.5, password: ****** (encrypted), mac: AA-BB-CC-DD-EE-FF, mtype: 1"},
        {none, "@10.0.0.6:80, password: -none-, mac: , mtype: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const QString text = endpoint_text(c.e);
        EXPECT_EQ(text, QString::fromUtf8(c.expected));
        // An empty string is contained in every QString, so the check for a leaked password would
        // fail for the case without one.
        if (!c.e.password.isEmpty()) {
            EXPECT_FALSE(text.contains(c.e.password));
        }
    }
}

TEST(endpoint, description_does_not_expand_variables_inside_user_texts)
{
    // The values look like QString::arg place markers. Filling a template with chained arg calls
    // would replace the "%1" or "%2" that an earlier call had just inserted; the texts must come
    // out exactly as entered.
    endpoint e = make_endpoint(QStringLiteral("%2"), 34567, QStringLiteral("%1"));
    e.password = QStringLiteral("hunter2");
    e.mac = QStringLiteral("%4");
    EXPECT_EQ(endpoint_text(e), QStringLiteral("%1@%2, password: ****** (plain), mac: %4, mtype: 0"));
}

TEST(endpoint, device_made_from_it_carries_address_and_credentials_only)
{
    endpoint e = make_endpoint(QStringLiteral("192.168.1.10"), 8000, QStringLiteral("admin"));
    e.name = QStringLiteral("Gate");
    e.mac = QStringLiteral("aa:bb:cc:dd:ee:ff");
    e.password = QStringLiteral("pw");
    e.password_encrypted = true;
    e.mtype = 2;

    // Name, mac and mtype are set above to show that they do not reach the device: its mac stays
    // null although the endpoint has one. The password and its encrypted flag must travel
    // together, since the flag tells how to read the text.
    const device d = endpoint::to_device(e);
    EXPECT_EQ(d.kind, 2989);
    EXPECT_TRUE(d.mac.is_null());
    EXPECT_EQ(d.host, QStringLiteral("192.168.1.10"));
    EXPECT_EQ(d.port, 8000);
    EXPECT_EQ(d.user, QStringLiteral("admin"));
    EXPECT_EQ(d.password, QStringLiteral("pw"));
    EXPECT_TRUE(d.password_encrypted);
    const SDK_CONFIG_NET_COMMON_V2 zero{};
    // A bytewise comparison covers the whole network record, so a field filled by the conversion
    // would show up whichever one it is.
    EXPECT_EQ(std::memcmp(&d.net, &zero, sizeof zero), 0);
}

TEST(endpoint, fields_map_every_value_as_text)
{
    endpoint e = make_endpoint(QStringLiteral("h"), 34567, QStringLiteral("u"));
    e.password = QStringLiteral("p");
    e.mac = QStringLiteral("m");
    e.mtype = 7;
    // Comparing whole maps also fails on a surplus key. The map has no entry for the name, gives
    // numbers and the flag as text, and holds the password itself where endpoint_text masks it.
    const QMap<QString, QString> expected{
        {QStringLiteral("user"), QStringLiteral("u")},
        {QStringLiteral("password"), QStringLiteral("p")},
        {QStringLiteral("password_encrypted"), QStringLiteral("No")},
        {QStringLiteral("host"), QStringLiteral("h")},
        {QStringLiteral("port"), QStringLiteral("34567")},
        {QStringLiteral("mac"), QStringLiteral("m")},
        {QStringLiteral("mtype"), QStringLiteral("7")},
    };
    EXPECT_EQ(endpoint_fields(e), expected);
    e.password_encrypted = true;
    EXPECT_EQ(endpoint_fields(e).value(QStringLiteral("password_encrypted")), QStringLiteral("Yes"));
}

TEST(endpoint, default_has_zero_port_and_type)
{
    // A const object without an initializer shows the values that the type itself supplies; port
    // and mtype would otherwise be indeterminate.
    const endpoint e;
    EXPECT_TRUE(e.name.isEmpty());
    EXPECT_TRUE(e.host.isEmpty());
    EXPECT_EQ(e.port, 0);
    EXPECT_FALSE(e.password_encrypted);
    EXPECT_EQ(e.mtype, 0);
}

TEST(device, default_is_the_no_data_record)
{
    const device d;
    EXPECT_EQ(d.kind, 2989);
    EXPECT_TRUE(d.mac.is_null());
    EXPECT_FALSE(d.net_text_numbers);
    EXPECT_EQ(d.port, 0);
    EXPECT_FALSE(d.password_encrypted);
    const SDK_CONFIG_NET_COMMON_V2 zero{};
    EXPECT_EQ(std::memcmp(&d.net, &zero, sizeof zero), 0);
}

TEST(device, copies_and_moves_carry_the_whole_network_record)
{
    device d;
    // Kind 0 differs from the default 2989, so a copy or move that skipped the field would be
    // noticed.
    d.kind = 0;
    d.mac = mac(QStringLiteral("01:02:03:04:05:06"));
    // The pattern makes every byte nonzero, including padding and fields not named here, so memcmp
    // detects a copy that carries only some of the members. It has to run before the strcpy, which
    // it would otherwise overwrite.
    std::memset(&d.net, 0x5a, sizeof d.net);
    std::strcpy(d.net.SN, "SN-0001");
    d.net_text_numbers = true;
    d.host = QStringLiteral("h");
    d.port = 34567;

    const device copy(d);
    EXPECT_EQ(std::memcmp(&copy.net, &d.net, sizeof d.net), 0);
    EXPECT_EQ(copy.mac, d.mac);
    EXPECT_TRUE(copy.net_text_numbers);

    // The target starts as a default record with a zeroed network part, so the values found in it
    // at the end must have come through both assignments.
    device assigned;
    assigned = copy;
    device moved;
    moved = std::move(assigned);
    EXPECT_EQ(std::memcmp(&moved.net, &d.net, sizeof d.net), 0);
    EXPECT_EQ(moved.kind, 0);
    EXPECT_EQ(moved.host, QStringLiteral("h"));
}

TEST(records, travel_in_qvariants_under_their_names)
{
    // QMetaType::type gives 0 for a name that is not registered. The lookup goes by text, so the
    // registered name must be spelled exactly like the type.
    EXPECT_NE(QMetaType::type("endpoint"), 0);
    EXPECT_NE(QMetaType::type("device"), 0);

    endpoint e;
    e.host = QStringLiteral("10.1.1.1");
    const QVariant ve = QVariant::fromValue(e);
    EXPECT_STREQ(ve.typeName(), "endpoint");
    EXPECT_EQ(ve.value<endpoint>().host, QStringLiteral("10.1.1.1"));

    device d;
    d.kind = 0;
    const QVariant vd = QVariant::fromValue(d);
    EXPECT_STREQ(vd.typeName(), "device");
    EXPECT_EQ(vd.value<device>().kind, 0);
    // A variable of another type reads as the default record.
    EXPECT_EQ(QVariant(QStringLiteral("x")).value<device>().kind, 2989);
}
