// The menu "Options": the switches as the settings store holds them, and the command, argument
// and new state each one sends.
#include "menu_probe.h"
#include "model/program/settings_store.h"
#include "scripting/menu_options.h"
#include "ui/options_menu.h"

#include <QTemporaryDir>

#include <memory>

namespace {

// The menu is built by each test and not by the fixture's constructor, so that a test can first
// store the switches it wants shown. After build(), the entries are read through the root menu and
// the emissions through the probe.
class options_menu_test : public ::testing::Test {
protected:
    // Builds the menu over the settings as they are now.
    void build()
    {
        // The probe connects in its constructor, so it needs the new menu first, and it is in
        // place before create() runs. retranslate() comes last and gives the entries the texts by
        // which the tests find them. On a repeated call the new menu is constructed before the one
        // it replaces is destroyed.
        menu = std::make_unique<dynmenu::options_menu>(&root, &settings);
        probe = std::make_unique<menu_probe>(*menu);
        menu->create();
        menu->retranslate();
    }

    // Gives the checked entries in menu order, whatever submenu they are in. Submenu titles end in
    // " >" and are passed over.
    QStringList checked_items() const
    {
        QStringList out;
        for (const QString& line : menu_probe::layout(&root))
            if (line.endsWith(" [x]"))
                out.append(line.trimmed().chopped(4));
        return out;
    }

    QTemporaryDir dir;
    settings_store settings{dir.filePath(QStringLiteral("tq.config"))};
    QMenu root;
    std::unique_ptr<dynmenu::options_menu> menu;
    std::unique_ptr<menu_probe> probe;
};

}  // namespace

TEST_F(options_menu_test, a_fresh_settings_file_shows_the_defaults)
{
    build();
    // Nothing is stored in the new temporary directory, so each state here is a default. The whole
    // layout is compared, which also fixes the order of the entries and the place of the
    // separators.
    EXPECT_EQ(menu_probe::layout(&root),
              (QStringList{"Reset only network settings [ ]",
                           "Reboot after: >",
                           "  Transfer policy changed [ ]",
                           "  Language changed [x]",
                           "  Configuration import [x]",
                           "  -",
                           "  Wait for device after reboot [ ]",
                           "Preferred subnet mask: >",
                           "  1. 255.255.0.0 (/16) [ ]",
                           "  2. 255.255.255.0 (/24) [x]",
                           "  -",
                           "  Check after changing IP-address [x]",
                           "-",
                           "Register devices [x]",
                           "Register MAC-addresses [x]",
                           "-",
                           "Log filtering: >",
                           "  Main [x]",
                           "  Tasks [x]",
                           "Autorun tasks [x]"}));
}

TEST_F(options_menu_test, the_menu_shows_the_stored_switches)
{
    struct stored_case {
        QMap<QString, QVariant> values;  // keys in "Extended/menu_options"
        QStringList checked;
    };
    // The first case stores the opposite of the default for each switch, so a key that is not read
    // shows up as a difference. The later cases store just a few keys and expect the defaults for
    // the rest. The expected texts must be in menu order, because the lists are compared item by
    // item.
    const stored_case cases[] = {
        {{{"reset_only_network", true},
          {"reboot_after/transfer_policy", true},
          {"reboot_after/language", false},
          {"reboot_after/config", false},
          {"wait_after_reboot", true},
          {"subnet_mask", "16"},
          {"check_mask", false},
          {"register_devices", false},
          {"register_macs", false},
          {"log_filter", "tasks"},
          {"autorun_tasks", false}},
         {"Reset only network settings", "Transfer policy changed", "Wait for device after reboot",
          "1. 255.255.0.0 (/16)", "Tasks"}},
        // Both log sources unchecked and saved as the empty text come back unchecked.
        {{{"log_filter", ""}},
         {"Language changed", "Configuration import", "2. 255.255.255.0 (/24)", "Check after changing IP-address",
          "Register devices", "Register MAC-addresses", "Autorun tasks"}},
        // A mask written by hand whose third octet is zero checks /16.
        {{{"subnet_mask", "255.0.0.0"}, {"log_filter", "core"}},
         {"Language changed", "Configuration import", "1. 255.255.0.0 (/16)", "Check after changing IP-address",
          "Register devices", "Register MAC-addresses", "Main", "Autorun tasks"}},
    };
    for (const stored_case& c : cases) {
        // Without this, values of the preceding case would carry over: "autorun_tasks" stored as
        // false by the first case would uncheck "Autorun tasks", which the second expects checked.
        settings.remove(QStringLiteral("Extended"));
        for (auto it = c.values.cbegin(); it != c.values.cend(); ++it)
            settings.setValue("Extended/menu_options/" + it.key(), it.value());
        // The root menu outlives each build, so it is emptied first and checked_items() sees just
        // the entries of the new menu.
        root.clear();
        build();
        EXPECT_EQ(checked_items(), c.checked);
    }
}

TEST_F(options_menu_test, every_switch_sends_its_command_argument_and_new_state)
{
    build();
    struct expected {
        QStringList path;
        QString command;
        QVariantList args;
        bool checked;
    };
    // The cases share one menu and run in order, each expecting the opposite of the state just
    // before it. The /24 mask starts checked, but the /16 row ahead of it unchecks it, so choosing
    // /24 reports true again.
    const expected cases[] = {
        {{"Reset only network settings"}, "reset_only_network_settings", {}, true},
        {{"Reboot after:", "Transfer policy changed"}, "reboot_after_transfer_policy", {}, true},
        {{"Reboot after:", "Language changed"}, "reboot_after_language", {}, false},
        {{"Reboot after:", "Configuration import"}, "reboot_after_configuration_import", {}, false},
        {{"Reboot after:", "Wait for device after reboot"}, "wait_after_reboot", {}, true},
        {{"Preferred subnet mask:", "1. 255.255.0.0 (/16)"}, "preferred_subnet", {16}, true},
        {{"Preferred subnet mask:", "2. 255.255.255.0 (/24)"}, "preferred_subnet", {24}, true},
        {{"Preferred subnet mask:", "Check after changing IP-address"}, "check_subnet_on_ip_change", {}, false},
        {{"Register devices"}, "register_devices", {}, false},
        {{"Register MAC-addresses"}, "register_macs", {}, false},
        {{"Log filtering:", "Main"}, "log_filter", {QStringLiteral("core")}, false},
        {{"Log filtering:", "Tasks"}, "log_filter", {QStringLiteral("tasks")}, false},
        {{"Autorun tasks"}, "autorun_tasks", {}, false},
    };
    for (const expected& e : cases) {
        SCOPED_TRACE(e.path.join(" / ").toStdString());
        // Emptied for each case, so that the size below counts the emissions of a single trigger.
        probe->emitted.clear();
        QAction* action = menu_probe::find(&root, e.path);
        // A wrong path ends the test here, before the null action is used.
        ASSERT_NE(action, nullptr);
        action->trigger();
        // Choosing a mask also unchecks the other one, and that must not send a second command.
        ASSERT_EQ(probe->emitted.size(), 1);
        EXPECT_EQ(probe->emitted.first().cmd, QVariant(e.command));
        EXPECT_EQ(probe->emitted.first().args, e.args);
        EXPECT_EQ(probe->emitted.first().checked, e.checked);
    }
}

TEST_F(options_menu_test, choosing_one_subnet_mask_unchecks_the_other)
{
    build();
    QAction* wide = menu_probe::find(&root, {"Preferred subnet mask:", "1. 255.255.0.0 (/16)"});
    QAction* narrow = menu_probe::find(&root, {"Preferred subnet mask:", "2. 255.255.255.0 (/24)"});
    wide->trigger();
    EXPECT_TRUE(wide->isChecked());
    EXPECT_FALSE(narrow->isChecked());
    // Choosing the checked one again keeps it checked.
    wide->trigger();
    EXPECT_TRUE(wide->isChecked());
    // The second choice changed nothing, yet it is still reported, with the state true.
    ASSERT_EQ(probe->emitted.size(), 2);
    EXPECT_TRUE(probe->emitted.last().checked);
}

TEST_F(options_menu_test, a_change_of_language_translates_all_but_the_masks)
{
    build();
    // The context has to match the one the menu translates in: the translator returns a null
    // string for any other, and those texts would stay unmarked.
    const QStringList shown = marking_translator::marked_layout(*menu, &root, "dynmenu::options_menu");
    EXPECT_TRUE(shown.contains("~Reset only network settings [ ]"));
    EXPECT_TRUE(shown.contains("~Reboot after: >"));
    EXPECT_TRUE(shown.contains("  ~Tasks [x]"));
    EXPECT_EQ(marking_translator::unmarked(shown),
              (QStringList{"1. 255.255.0.0 (/16) [ ]", "2. 255.255.255.0 (/24) [x]"}));
}
