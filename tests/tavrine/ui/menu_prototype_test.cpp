// The menu prototype: items registered by id, what a triggered item reports, and the visibility
// kept under a settings key.
#include "menu_probe.h"
#include "model/program/settings_store.h"

#include <QTemporaryDir>

namespace {

// A menu of each kind of entry: a plain item, a checkable one, a separator, and a submenu with
// an item that shares the first one's command with other arguments. No translations are
// loaded, so the texts show as written.
const std::vector<dynmenu::menu_entry>& sample_entries()
{
    using dynmenu::entry_kind;
    // The third field is the id of the parent entry, with -1 for the top level: row 5 names 4 and
    // so appears under "More". Only "Switch" has a function in its last field, and only it shows
    // as checkable; although that function returns true, the item starts unchecked in these tests.
    static const std::vector<dynmenu::menu_entry> table = {
        {1, entry_kind::item, -1, "Run", false, QStringLiteral("run"), {QStringLiteral("first")}},
        {2,
         entry_kind::item,
         -1,
         "Switch",
         false,
         QStringLiteral("switch"),
         {},
         [](const dynmenu::menu_options&) { return true; }},
        {3, entry_kind::separator, -1, nullptr, false, {}, {}},
        {4, entry_kind::submenu, -1, "More", false, {}, {}},
        {5, entry_kind::item, 4, "Run second", false, QStringLiteral("run"), {QStringLiteral("second")}},
    };
    return table;
}

class sample_menu : public dynmenu::menu_prototype {
public:
    sample_menu(QMenu* menu, settings_store* settings)
        : menu_prototype(menu, settings, sample_entries(), QStringLiteral("Window/mv/test"))
    {
    }
};

// Members are built in the order declared, so the probe is already connected when the constructor
// body calls create(). The order also keeps the root menu and the settings alive for as long as
// the sample menu that was given pointers to them.
class menu_prototype_test : public ::testing::Test {
protected:
    menu_prototype_test() { menu.create(); }

    QTemporaryDir dir;
    settings_store settings{dir.filePath(QStringLiteral("tq.config"))};
    QMenu root;
    sample_menu menu{&root, &settings};
    menu_probe probe{menu};
};

}  // namespace

TEST_F(menu_prototype_test, entries_have_no_text_until_retranslated)
{
    // create() alone fixes the structure: the check box, separator, submenu and indent are there,
    // each with an empty text.
    EXPECT_EQ(menu_probe::layout(&root), (QStringList{"", " [ ]", "-", " >", "  "}));
    menu.retranslate();
    EXPECT_EQ(menu_probe::layout(&root), (QStringList{"Run", "Switch [ ]", "-", "More >", "  Run second"}));
}

TEST_F(menu_prototype_test, a_checkable_item_reports_its_state_after_the_toggle_and_a_plain_item_false)
{
    menu.retranslate();
    // find() compares texts, so it returns null for this path until retranslate() has run.
    QAction* toggle = menu_probe::find(&root, {"Switch"});
    toggle->trigger();
    toggle->trigger();
    menu_probe::find(&root, {"Run"})->trigger();
    ASSERT_EQ(probe.emitted.size(), 3);
    EXPECT_EQ(probe.emitted.at(0).cmd, QVariant(QStringLiteral("switch")));
    // "Switch" starts unchecked, so the two triggers report true and then false.
    EXPECT_TRUE(probe.emitted.at(0).checked);
    EXPECT_FALSE(probe.emitted.at(1).checked);
    EXPECT_FALSE(probe.emitted.at(2).checked);
}

TEST_F(menu_prototype_test, two_items_with_one_command_report_their_own_arguments)
{
    menu.retranslate();
    menu_probe::find(&root, {"More", "Run second"})->trigger();
    menu_probe::find(&root, {"Run"})->trigger();
    ASSERT_EQ(probe.emitted.size(), 2);
    EXPECT_EQ(probe.emitted.at(0).cmd, probe.emitted.at(1).cmd);
    EXPECT_EQ(probe.emitted.at(0).args, QVariantList{QStringLiteral("second")});
    EXPECT_EQ(probe.emitted.at(1).args, QVariantList{QStringLiteral("first")});
}

TEST_F(menu_prototype_test, separators_and_submenus_never_emit)
{
    for (QAction* a : root.actions())
        if (a->isSeparator() || a->menu() != nullptr)
            a->trigger();
    EXPECT_TRUE(probe.emitted.isEmpty());
}

TEST_F(menu_prototype_test, visibility_is_stored_only_while_the_menu_is_open)
{
    // Storing true first makes the check below meaningful: saving while the menu is closed has to
    // remove the key, not merely leave it unwritten.
    settings.setValue(QStringLiteral("Window/mv/test"), true);
    menu.save_visibility();
    EXPECT_FALSE(settings.contains(QStringLiteral("Window/mv/test")));

    menu.restore_visibility();
    EXPECT_FALSE(root.isVisible());

    // popup() returns at once, unlike exec(), so the state can be saved while the menu is still
    // open.
    root.popup(QPoint(0, 0));
    menu.save_visibility();
    EXPECT_TRUE(settings.value(QStringLiteral("Window/mv/test")).toBool());
    root.hide();
    menu.restore_visibility();
    EXPECT_TRUE(root.isVisible());
    root.hide();
}
