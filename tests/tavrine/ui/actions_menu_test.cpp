// The menu "Actions": its entries in order, and the command and arguments each one sends.
#include "menu_probe.h"
#include "model/program/settings_store.h"
#include "scripting/commands.h"
#include "ui/actions_menu.h"

#include <QTemporaryDir>

using scripting::commands;

namespace {

// The menu is tested alone, without a main window: it is built under a bare QMenu, and the probe
// records what each triggered entry emits. Tests read titles from `root` and commands from
// `probe`.
class actions_menu_test : public ::testing::Test {
protected:
    actions_menu_test()
    {
        // The constructor body runs after the members below are built, so the probe is already
        // attached when the entries are created.
        menu.create();
        menu.retranslate();
    }

    // The order of these members matters: the settings need the directory's path, the menu points
    // to `root` and `settings`, and the probe refers to the menu. Destruction runs the other way
    // round, so nothing outlives what it points to.
    QTemporaryDir dir;
    // The directory is new for each test, so the file does not exist yet and no user's settings
    // are read or written.
    settings_store settings{dir.filePath(QStringLiteral("tq.config"))};
    QMenu root;
    dynmenu::actions_menu menu{&root, &settings};
    menu_probe probe{menu};
};

}  // namespace

TEST_F(actions_menu_test, entries_appear_in_order_and_none_is_checkable)
{
    // In this notation "-" is a separator, " >" follows the title of a submenu, and two spaces
    // indent its entries. "Assign addresses" is a plain entry, while "Assign addresses:" with the
    // colon is a submenu.
    EXPECT_EQ(menu_probe::layout(&root),
              (QStringList{"Find devices",
                           "Add device...",
                           "Assign addresses",
                           "Reset configuration",
                           "-",
                           "Clear",
                           "-",
                           "Assign addresses: >",
                           "  192.168.1.9",
                           "  192.168.1.10",
                           "Set transfer policy >",
                           "  Quality",
                           "Set language to: >",
                           "  1. Russian",
                           "  2. English",
                           "Set subnet mask",
                           "Change port >",
                           "  NETIP TCP port",
                           "  NETIP UDP port",
                           "  SSL port",
                           "  HTTP port",
                           "DHCP management >",
                           "  Enable",
                           "  Disable",
                           "Reboot",
                           "-",
                           "Import configuration..."}));
}

TEST_F(actions_menu_test, every_entry_sends_its_command_and_arguments)
{
    // `path` holds the titles from the top level down to the entry, without the " >" of the
    // layout.
    struct expected {
        QStringList path;
        // Kept as a number and not as an enumerator, so that renumbering scripting::commands fails
        // here instead of passing unnoticed.
        int command;
        QVariantList args;
    };
    // Entries may share a command and differ in the arguments: 8 goes out with "seq" from the
    // plain entry and with the address from the submenu.
    const expected cases[] = {
        {{"Find devices"}, 62, {}},
        {{"Add device..."}, 4, {}},
        {{"Assign addresses"}, 8, {QStringLiteral("seq")}},
        {{"Reset configuration"}, 58, {}},
        {{"Clear"}, 16, {}},
        {{"Assign addresses:", "192.168.1.9"}, 8, {QStringLiteral("192.168.1.9")}},
        {{"Assign addresses:", "192.168.1.10"}, 8, {QStringLiteral("192.168.1.10")}},
        {{"Set transfer policy", "Quality"}, 13, {QStringLiteral("quality")}},
        {{"Set language to:", "1. Russian"}, 63, {QStringLiteral("ru/RU")}},
        {{"Set language to:", "2. English"}, 63, {QStringLiteral("en/US")}},
        {{"Set subnet mask"}, 66, {}},
        {{"Change port", "NETIP TCP port"}, 12, {QStringLiteral("NETIP TCP")}},
        {{"Change port", "NETIP UDP port"}, 12, {QStringLiteral("NETIP UDP")}},
        {{"Change port", "SSL port"}, 12, {QStringLiteral("SSL")}},
        {{"Change port", "HTTP port"}, 12, {QStringLiteral("HTTP")}},
        {{"DHCP management", "Enable"}, 64, {true}},
        {{"DHCP management", "Disable"}, 64, {false}},
        {{"Reboot"}, 54, {}},
        {{"Import configuration..."}, 31, {}},
    };
    for (const expected& e : cases) {
        SCOPED_TRACE(e.path.join(" / ").toStdString());
        // Emptied for each entry, so the size of 1 checked below means that this trigger emitted
        // once, neither missing nor doubled.
        probe.emitted.clear();
        QAction* action = menu_probe::find(&root, e.path);
        ASSERT_NE(action, nullptr);
        action->trigger();
        ASSERT_EQ(probe.emitted.size(), 1);
        const menu_emission& got = probe.emitted.first();
        // The command is a scripting::commands, which the main window reads as a number.
        EXPECT_EQ(got.cmd.userType(), qMetaTypeId<commands>());
        EXPECT_EQ(static_cast<int>(got.cmd.value<commands>()), e.command);
        EXPECT_EQ(got.cmd.toUInt(), static_cast<uint>(e.command));
        EXPECT_EQ(got.args, e.args);
        // DHCP passes a bool, not a text.
        if (e.command == 64) {
            // Comparing the lists does not settle the type, since QVariant converts between
            // numbers and bool: an int 1 equals true.
            EXPECT_EQ(got.args.first().userType(), QMetaType::Bool);
        }
        EXPECT_FALSE(got.checked);
    }
}

TEST_F(actions_menu_test, a_change_of_language_translates_all_but_the_addresses)
{
    // The marking translator puts "~" before each text that went through translation, so a text
    // without it was set directly.
    const QStringList shown = marking_translator::marked_layout(menu, &root, "dynmenu::actions_menu");
    EXPECT_TRUE(shown.contains("~Find devices"));
    EXPECT_TRUE(shown.contains("~Assign addresses: >"));
    // The mark stands before the "2.", so the number is part of the translated text and not added
    // afterwards.
    EXPECT_TRUE(shown.contains("  ~2. English"));
    // The full list of unmarked texts is compared, so a new entry that misses translation fails
    // here by name.
    EXPECT_EQ(marking_translator::unmarked(shown), (QStringList{"192.168.1.9", "192.168.1.10"}));
}
