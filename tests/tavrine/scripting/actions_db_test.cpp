/*
 * Exercises a store that keeps actions by uuid next to an ordered layout of uuids and separators.
 * Actions are added first, then placed in the layout by the uuid that adding returned; the results
 * are read back through two list models, the toolbar entries or a settings file. Tests that change
 * rows also watch the actions_altered signal. The settings file and the images live in temporary
 * folders, so each test starts from an empty store.
 */
#include "model/items/generic_icons_list_model.h"
#include "model/program/settings_store.h"
#include "scripting/actions_db.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using scripting::actions_db;
using mode = actions_db::action_mode;

namespace {

// Members are initialised in declaration order, and config and store are built from the two
// temporary folders, so dir must stay above config and program_dir above store.
class actions_db_test : public ::testing::Test {
protected:
    // The file is named after its size, so image(16, 16) writes 16x16.png and a second call with
    // the same size overwrites it and returns the same path.
    QString image(int width, int height)
    {
        const QString file = dir.filePath(QString("%1x%2.png").arg(width).arg(height));
        QImage picture(width, height, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        picture.save(file);
        return file;
    }

    // Collects the display text of each row from top to bottom, so a whole model can be compared
    // with one list.
    QStringList rows(const generic_icons_list_model* model) const
    {
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r) {
            out << model->index(r).data().toString();
        }
        return out;
    }

    QTemporaryDir dir;
    QString config = dir.filePath("tq.config");
    // The program folder that icons near the program are kept relative to.
    QTemporaryDir program_dir;
    actions_db store{program_folders(program_dir.path())};
};

}  // namespace

TEST_F(actions_db_test, an_empty_store_shows_only_the_end_marker)
{
    settings_store settings(config);
    store.load(settings);
    store.refresh_models();
    // The end marker belongs to the layout model alone; the actions model has no row of its own
    // for it.
    EXPECT_EQ(store.actions_model()->rowCount(), 0);
    EXPECT_EQ(rows(store.layout_model()), QStringList{"-- end --"});
    // The marker row is told apart by its user data "/", not by its visible text.
    EXPECT_EQ(store.layout_model()->index(0).data(Qt::UserRole).toString(), "/");
}

TEST_F(actions_db_test, actions_and_layout_round_trip_through_a_real_settings_file)
{
    const QString a = store.add_action("", "Caps", mode::text_form, "caps").toString();
    const QString b = store.add_action(image(16, 16), "Lines", mode::command_lines, "print 1\n\nprint 2").toString();
    const QString c = store.add_action("", "Script", mode::script_file, "/tmp/x.lua").toString();
    // 38 characters are the 36 of a uuid plus two braces. The store hands out uuids with braces
    // but writes them without, which is why mid(1, 36) is used on the stored form below.
    EXPECT_TRUE(a.startsWith('{') && a.endsWith('}') && a.size() == 38);
    // Position -1 appends and 0 puts in front, and one action may appear more than once. The
    // layout grows as [b], [b, ""], [b, "", a] and ends as [b, b, "", a].
    store.insert_action(b, -1);
    store.insert_separator(-1);
    store.insert_action(a, -1);
    store.insert_action(b, 0);
    {
        // The scope ends this settings object before the next one opens the same file, so the
        // checks read what was stored rather than what is still held in memory.
        settings_store settings(config);
        store.save(settings);
    }
    {
        settings_store settings(config);
        settings.beginGroup("QuickActions/Actions");
        EXPECT_TRUE(settings.childKeys().contains(a.mid(1, 36)));
        // The exact text fixes the stored format: compact JSON with the keys in alphabetical order
        // and the mode as a number, 0 for text_form. Renumbering the modes would change the
        // meaning of files already written.
        EXPECT_EQ(settings.value(a.mid(1, 36)).toString(), R"({"icon":"","mode":0,"title":"Caps","value":"caps"})");
        settings.endGroup();
        // The layout is a JSON array of uuids without braces, where an empty string is a
        // separator. %1 appears twice because b was inserted twice.
        EXPECT_EQ(settings.value("QuickActions/layout").toString(),
                  QString(R"(["%1","%1","","%2"])").arg(b.mid(1, 36), a.mid(1, 36)));
    }
    actions_db loaded{program_folders(program_dir.path())};
    settings_store settings(config);
    loaded.load(settings);
    loaded.refresh_models();
    EXPECT_EQ(loaded.uuids(), store.uuids());
    EXPECT_EQ(loaded.layout(), (QStringList{b, b, "", a}));
    const actions_db::action lines = loaded.find_action(b);
    EXPECT_EQ(lines.title, "Lines");
    EXPECT_EQ(lines.mode, mode::command_lines);
    EXPECT_EQ(lines.value, "print 1\n\nprint 2");
    EXPECT_EQ(loaded.find_action(c).value, "/tmp/x.lua");
    EXPECT_EQ(rows(loaded.layout_model()), (QStringList{"Lines", "Lines", "-- separator --", "Caps", "-- end --"}));
    // An unknown uuid gives an empty action instead of failing, so callers can't tell it from a
    // stored action without a title by the title alone.
    EXPECT_EQ(loaded.find_action("{nothing}").title, "");
}

TEST_F(actions_db_test, stored_garbage_and_dangling_layout_entries)
{
    const QString kept = "11111111-1111-1111-1111-111111111111";
    {
        settings_store settings(config);
        settings.setValue("QuickActions/Actions/" + kept, "not json");
        settings.setValue("QuickActions/layout",
                          QString(R"(["%1","22222222-2222-2222-2222-222222222222",""])").arg(kept));
    }
    settings_store settings(config);
    store.load(settings);
    // Three entries are stored and two remain. The uuid starting with 2222 has no action and is
    // dropped, the empty string stays as a separator, and the first stays because its key exists
    // even though its JSON can't be read.
    EXPECT_EQ(store.layout(), (QStringList{"{" + kept + "}", ""}));
    const actions_db::action broken = store.find_action("{" + kept + "}");
    EXPECT_EQ(broken.title, "");
    EXPECT_EQ(broken.mode, mode::text_form);
}

TEST_F(actions_db_test, stored_json_that_repeats_a_key_or_holds_a_raw_control_character_reads_as_garbage)
{
    // Read as Qt reads it, the first would keep one title and lose the other's memory, and the
    // second would keep a title with a raw line break.
    const QStringList stored{R"({"title":{"a":1},"title":"second","mode":1})",
                             "{\"title\":\"line\nbreak\",\"mode\":1}"};
    QStringList uuids;
    {
        settings_store settings(config);
        for (int i = 0; i < stored.size(); ++i) {
            // The index becomes the eighth digit, giving uuids that start with 33333330 and
            // 33333331.
            uuids.append(QString("3333333%1-3333-3333-3333-333333333333").arg(i));
            settings.setValue("QuickActions/Actions/" + uuids.last(), stored.at(i));
        }
        // \t puts a raw tab inside the last string, which makes the whole array unreadable. That
        // is why the layout ends up empty although its first two uuids have stored actions.
        settings.setValue("QuickActions/layout", QString("[\"%1\",\"%2\",\"\t\"]").arg(uuids[0], uuids[1]));
    }
    settings_store settings(config);
    store.load(settings);
    for (const QString& uuid : uuids) {
        const actions_db::action read = store.find_action("{" + uuid + "}");
        EXPECT_EQ(read.title, "") << uuid.toStdString();
        // Both texts carry mode 1, so text_form shows that nothing is taken over from an object
        // that fails to parse, not even its well-formed members.
        EXPECT_EQ(read.mode, mode::text_form) << uuid.toStdString();
    }
    EXPECT_TRUE(store.layout().isEmpty());
}

TEST_F(actions_db_test, removing_an_action_removes_all_its_layout_entries_with_one_signal)
{
    const QString a = store.add_action("", "A", mode::text_form, "caps").toString();
    const QString b = store.add_action("", "B", mode::text_form, "version").toString();
    store.insert_action(a, -1);
    store.insert_action(b, -1);
    store.insert_action(a, -1);
    int altered = 0;
    // Connected after the setup, so the signals of the inserts aren't counted. The layout is [a,
    // b, a] at this point, and dropping the action with both of its entries must count as one
    // change.
    QObject::connect(&store, &actions_db::actions_altered, [&] { ++altered; });
    store.remove_actions({a});
    EXPECT_EQ(altered, 1);
    EXPECT_EQ(store.layout(), QStringList{b});
    EXPECT_EQ(rows(store.actions_model()), QStringList{"B"});
    EXPECT_EQ(rows(store.layout_model()), (QStringList{"B", "-- end --"}));
}

TEST_F(actions_db_test, layout_edits_keep_the_end_marker_last)
{
    const QString a = store.add_action("", "A", mode::text_form, "caps").toString();
    store.refresh_models();
    store.insert_action(a, -1);
    store.insert_separator(0);
    store.insert_separator(7);  // outside the layout: ignored
    EXPECT_EQ(rows(store.layout_model()), (QStringList{"-- separator --", "A", "-- end --"}));

    int altered = 0;
    QObject::connect(&store, &actions_db::actions_altered, [&] { ++altered; });
    store.remove_layout_entry(2);  // the end marker
    EXPECT_EQ(altered, 0);
    // The rows are 0 separator, 1 "A" and 2 end marker. Moving row 1 down or row 2 up would put an
    // entry below the marker, and row 0 has nothing above it.
    EXPECT_FALSE(store.move_down(1));  // the last entry stays above the end marker
    EXPECT_FALSE(store.move_up(0));
    EXPECT_FALSE(store.move_up(2));
    EXPECT_TRUE(store.move_up(1));
    EXPECT_EQ(rows(store.layout_model()), (QStringList{"A", "-- separator --", "-- end --"}));
    store.remove_layout_entry(1);
    EXPECT_EQ(store.layout(), QStringList{a});
    EXPECT_EQ(rows(store.layout_model()), (QStringList{"A", "-- end --"}));
    // One signal comes from the accepted move and one from the removal; the refused calls emit
    // none.
    EXPECT_EQ(altered, 2);
}

TEST_F(actions_db_test, small_icons_are_shown_at_48_pixels)
{
    // The 64 by 32 image comes out as 48 by 48, so one side under 48 is enough for the fixed size.
    // The 64 by 64 image keeps its own.
    const struct {
        int width, height, shown_width, shown_height;
    } cases[] = {{16, 16, 48, 48}, {64, 32, 48, 48}, {64, 64, 64, 64}};
    for (const auto& c : cases) {
        // A new store for each case keeps the tested action at row 0.
        actions_db icons{program_folders(program_dir.path())};
        icons.add_action(image(c.width, c.height), "x", mode::text_form, "caps");
        const QIcon icon = icons.actions_model()->index(0).data(Qt::DecorationRole).value<QIcon>();
        ASSERT_FALSE(icon.availableSizes().isEmpty());
        EXPECT_EQ(icon.availableSizes().first(), QSize(c.shown_width, c.shown_height)) << c.width << "x" << c.height;
    }
}

TEST_F(actions_db_test, updating_an_action_changes_its_row_but_not_the_layout_rows)
{
    const QString a = store.add_action("", "Old", mode::text_form, "caps").toString();
    store.refresh_models();
    store.insert_action(a, -1);
    store.update_action(a, "", "New", mode::command_lines, "print 1");
    EXPECT_EQ(rows(store.actions_model()), QStringList{"New"});
    // An update reaches the actions model at once, while layout rows keep the title they were
    // built with until refresh_models runs. find_action already returns the new values in between.
    EXPECT_EQ(rows(store.layout_model()), (QStringList{"Old", "-- end --"}));
    EXPECT_EQ(store.find_action(a).mode, mode::command_lines);
    store.refresh_models();
    EXPECT_EQ(rows(store.layout_model()), (QStringList{"New", "-- end --"}));
}

TEST_F(actions_db_test, the_toolbar_shows_ampersands_and_separators)
{
    const QString a = store.add_action("", "Save & run", mode::text_form, "caps").toString();
    const QString icon = image(16, 16);
    const QString b = store.add_action(icon, "B", mode::text_form, "version").toString();
    store.insert_action(a, -1);
    store.insert_separator(-1);
    store.insert_action(b, -1);
    const QList<actions_db::toolbar_entry> entries = store.toolbar_entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_FALSE(entries.at(0).separator);
    // Qt reads a single ampersand in an action's text as the mark of a shortcut letter, so it is
    // doubled to be shown as one.
    EXPECT_EQ(entries.at(0).text, "Save && run");
    EXPECT_EQ(entries.at(0).uuid, a);
    // An action without an icon gets this built-in picture in the toolbar.
    EXPECT_EQ(entries.at(0).icon, ":/svg/question");
    EXPECT_TRUE(entries.at(1).separator);
    EXPECT_EQ(entries.at(2).uuid, b);
    EXPECT_EQ(entries.at(2).icon, icon);
}

TEST_F(actions_db_test, an_icon_kept_relative_to_the_program_folder_is_found_from_any_current_folder)
{
    const QDir program(program_dir.path());
    const QString name = QStringLiteral("icon.png");
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(program.filePath(name)));
    const QString before = QDir::currentPath();
    // Moves the current folder away from the program folder, so a bare "icon.png" can't be found
    // by accident through the current folder.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    const QString a = store.add_action(name, "Near the program", mode::text_form, "caps").toString();
    store.insert_action(a, -1);
    const QIcon icon = store.actions_model()->index(0).data(Qt::DecorationRole).value<QIcon>();
    const QList<actions_db::toolbar_entry> entries = store.toolbar_entries();

    // Put back before the first ASSERT below, since a failing ASSERT leaves the test at once and
    // would leave later tests in the wrong folder.
    QDir::setCurrent(before);
    ASSERT_FALSE(icon.availableSizes().isEmpty());
    EXPECT_EQ(icon.availableSizes().first(), QSize(48, 48));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.at(0).icon, program.filePath(name));
    // What is stored stays relative, so the program folder may move.
    EXPECT_EQ(store.find_action(a).icon, name);
}
