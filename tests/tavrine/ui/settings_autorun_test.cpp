// The Autorun page of the settings window with the real core: scripts added through the file
// chooser, enabled and disabled, reordered (a selected block stays whole), deleted, a
// command-language script edited in the script editor and written back, and the list stored.
#include "core/command_executor.h"
#include "core/core_constants.h"
#include "model/program/languages.h"
#include "scripting/cmd_processor.h"
#include "scripting/autorun.h"
#include "settings_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/stat.h>

namespace {

using ui_test::settings_fixture;

// Works the page through synthesized clicks and keys, then checks the result in three places: the
// table's model, the stored settings and the script files on disk. A case seeds the store or the
// folders first, opens the page, selects rows and presses buttons found by object name. The
// inherited `script` object supplies the answers to the file chooser and to questions, and records
// each such call as text. Changes to the list reach the store through OK, while the script editor
// writes its file by itself.
class settings_autorun_test : public settings_fixture {
protected:
    // Uses EXPECT because ASSERT needs a function returning void. The file is closed when f goes
    // out of scope, so the contents are on disk before the caller gets the path back.
    QString write(const QString& path, const QByteArray& contents)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        return path;
    }

    // Writes the list straight to the store, past the page. Call it before open_autorun, so that
    // the page shows these rows.
    void store_list(const QList<scripting::autorun::entry>& entries)
    {
        scripting::autorun::save_entries(settings(), entries);
    }

    void open_autorun()
    {
        open_settings();
        go_to("Autorun");
    }

    QTableView* table() { return field<QTableView>("script_autorun_list"); }

    // Each row as "path|Yes/No|type".
    QStringList table_rows()
    {
        QStringList out;
        QAbstractItemModel* m = table()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out.append(QStringList{m->index(r, 0).data().toString(), m->index(r, 1).data().toString(),
                                   m->index(r, 2).data().toString()}
                           .join('|'));
        return out;
    }

    // Clicks the rows, the first plainly, the others with Ctrl, in the order given.
    void select_rows(const QList<int>& rows)
    {
        for (int i = 0; i < rows.size(); ++i) {
            // visualRect gives viewport coordinates, so the click must go to the viewport and not
            // to the table itself. The row has to be in view: a scrolled-out row yields a point
            // outside the widget.
            const QPoint at = table()->visualRect(table()->model()->index(rows[i], 0)).center();
            // The plain click drops any earlier selection; Ctrl then toggles each further row, so
            // a row listed twice would end up unselected.
            QTest::mouseClick(table()->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier, at);
        }
    }

    QList<int> selected_rows()
    {
        QList<int> out;
        // selectedRows counts only rows selected across all columns, and its order is not the
        // table's, hence the sort below.
        for (const QModelIndex& i : table()->selectionModel()->selectedRows())
            out.append(i.row());
        std::sort(out.begin(), out.end());
        return out;
    }

    QString button_text(const char* name) { return field<QAbstractButton>(name)->text(); }
    bool enabled(const char* name) { return field<QWidget>(name)->isEnabled(); }

    // Looks through the application's top-level windows and returns null when none has the name. A
    // hidden editor is returned too, so callers test isVisible themselves.
    QDialog* script_editor()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "edit_script")
                return qobject_cast<QDialog*>(w);
        return nullptr;
    }

    // Removed with the fixture object, so files do not carry over between tests. Scripts in it lie
    // outside the program folder and are listed by full path.
    QTemporaryDir folder;
};

// Each entry is path, enabled, Lua. No such files are created, since moving and deleting rows
// needs only the names. The first letters differ because the reordering test identifies a row by
// its first character.
QList<scripting::autorun::entry> five_scripts()
{
    return {{"a.script", true, false},
            {"b.script", true, false},
            {"c.script", true, false},
            {"d.script", true, false},
            {"e.script", true, false}};
}

}  // namespace

TEST_F(settings_autorun_test, an_empty_store_shows_no_scripts_and_the_switch_off)
{
    open_autorun();
    // The number is the index in the page stack, not the position in the tree.
    EXPECT_EQ(page(), 2);
    EXPECT_FALSE(field<QCheckBox>("script_autorun_enable")->isChecked());
    EXPECT_TRUE(table_rows().isEmpty());
    EXPECT_FALSE(enabled("script_autorun_edit_btn"));
    const QAbstractItemModel* m = table()->model();
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "Script");
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Enabled");
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "Type");
}

TEST_F(settings_autorun_test, added_scripts_keep_a_bare_name_in_the_program_folder_and_lua_by_suffix)
{
    // None of the three files is written: adding takes the paths as given. They cover a file in
    // the program folder, one outside it, and a suffix in capitals, which counts as command
    // language because only lower-case .lua is taken as Lua.
    const QString here = program_file("autorun_here.script");
    const QString lua = folder.filePath("far.lua");
    const QString capitals = folder.filePath("shout.LUA");
    script.files_to_open = QStringList{here, lua, capitals};
    open_autorun();
    click("script_autorun_add_btn");
    EXPECT_EQ(script.calls.last(),
              "open files Select script files|All supported scripts (*.script *.vezirozo *.lua);;"
              "Tavrine scripts (*.script *.vezirozo);;Lua scripts (*.lua)");
    EXPECT_EQ(table_rows(),
              (QStringList{"autorun_here.script|Yes|VEZirozo", lua + "|Yes|Lua", capitals + "|Yes|VEZirozo"}));
    // An empty answer stands for a chooser closed without a choice; the three rows must stay as
    // they are.
    script.files_to_open.clear();
    click("script_autorun_add_btn");
    EXPECT_EQ(table_rows().size(), 3);

    toggle("script_autorun_enable");
    press(QDialogButtonBox::Ok);
    EXPECT_TRUE(settings().value(core_constants::keys::autorun_enabled).toBool());
    // Entries are joined by ";;" and the fields of one entry by ";", as path;enabled;Lua. So
    // "x.lua;1;1" is an enabled Lua script and "x.script;1;0" an enabled command script.
    EXPECT_EQ(settings().value("Autorun/list").toString(),
              "autorun_here.script;1;0;;" + lua + ";1;1;;" + capitals + ";1;0");
}

TEST_F(settings_autorun_test, edit_follows_the_type_and_the_enable_button_flips_the_selected_rows)
{
    store_list({{"one.script", true, false}, {"two.lua", false, true}, {"three.script", true, false}});
    open_autorun();
    select_rows({1});
    EXPECT_FALSE(enabled("script_autorun_edit_btn"));
    EXPECT_EQ(button_text("script_autorun_enable_btn"), "Enable");
    select_rows({0});
    EXPECT_TRUE(enabled("script_autorun_edit_btn"));
    EXPECT_EQ(button_text("script_autorun_enable_btn"), "Disable");
    // The row stays selected after the flip, and the button's text must turn over at once, without
    // a new selection.
    click("script_autorun_enable_btn");
    EXPECT_EQ(table_rows().value(0), "one.script|No|VEZirozo");
    EXPECT_EQ(button_text("script_autorun_enable_btn"), "Enable");

    // Each row flips from its own state instead of taking a common one: No, No, Yes becomes Yes,
    // Yes, No.
    select_rows({0, 1, 2});
    click("script_autorun_enable_btn");
    EXPECT_EQ(table_rows(), (QStringList{"one.script|Yes|VEZirozo", "two.lua|Yes|Lua", "three.script|No|VEZirozo"}));
    press(QDialogButtonBox::Ok);
    EXPECT_EQ(settings().value("Autorun/list").toString(), "one.script;1;0;;two.lua;1;1;;three.script;0;0");
}

TEST_F(settings_autorun_test, delete_asks_once_and_removes_every_selected_row)
{
    store_list(five_scripts());
    open_autorun();
    // With nothing selected the button must not even ask.
    click("script_autorun_delete_btn");
    EXPECT_TRUE(script.of("ask").isEmpty());
    // The click order matters here. Removing by row number in this order would take e, then a,
    // then row 2 of the remaining b c d, which is d, and leave b and c instead of b and d.
    select_rows({4, 0, 2});
    script.answer = front_end::answer::no;
    click("script_autorun_delete_btn");
    EXPECT_EQ(script.calls.last(), "ask Deleting scripts|Remove selected scripts?");
    EXPECT_EQ(table_rows().size(), 5);
    script.answer = front_end::answer::yes;
    click("script_autorun_delete_btn");
    // One question per click, the refused one and the accepted one, not one per row.
    EXPECT_EQ(script.of("ask").size(), 2);
    EXPECT_EQ(table_rows(), (QStringList{"b.script|Yes|VEZirozo", "d.script|Yes|VEZirozo"}));
}

// Rows selected together move together, whatever order they were clicked in; a block already
// at the top (bottom) stays, and rows apart move each on its own.
TEST_F(settings_autorun_test, up_and_down_keep_a_selected_block_together)
{
    // Example for rows 0, 1 and 3 moved up: a and b are already at the top and stay, d changes
    // places with c, giving a b d c e with rows 0, 1 and 2 selected. For 1, 2, 3 moved up, a drops
    // below the whole block: b c d a e.
    const struct {
        const char* button;
        QList<int> clicked;
        const char* order;
        QList<int> selected_after;
    } cases[] = {
        {"script_autorun_up_btn", {2, 1}, "b c a d e", {0, 1}},
        {"script_autorun_up_btn", {1, 2, 3}, "b c d a e", {0, 1, 2}},
        {"script_autorun_down_btn", {2, 1}, "a d b c e", {2, 3}},
        {"script_autorun_down_btn", {1, 3, 2}, "a e b c d", {2, 3, 4}},
        {"script_autorun_up_btn", {0, 1}, "a b c d e", {0, 1}},
        {"script_autorun_down_btn", {4, 3}, "a b c d e", {3, 4}},
        {"script_autorun_up_btn", {0, 1, 3}, "a b d c e", {0, 1, 2}},
        {"script_autorun_down_btn", {0, 2}, "b a d c e", {1, 3}},
    };
    for (const auto& c : cases) {
        // Every case starts from the same five rows: the list is stored afresh and the window
        // reopened, and Cancel at the end discards the move. Inside the loop `c` is the case and
        // hides the fixture's core of that name.
        store_list(five_scripts());
        open_autorun();
        select_rows(c.clicked);
        click(c.button);
        QStringList order;
        for (const QString& row : table_rows())
            order.append(row.left(1));
        EXPECT_EQ(order.join(' '), c.order) << c.button << " " << QString::number(c.clicked.value(0)).toStdString();
        // The selection has to follow the scripts to their new rows, so that another click moves
        // the same ones on.
        EXPECT_EQ(selected_rows(), c.selected_after) << c.order;
        press(QDialogButtonBox::Cancel);
    }
}

TEST_F(settings_autorun_test, a_command_script_is_edited_and_written_back_at_once)
{
    const QString path = write(program_file("autorun_edit.script"), "print one\n");
    store_list({{"autorun_edit.script", true, false}});
    open_autorun();
    select_rows({0});
    click("script_autorun_edit_btn");
    ASSERT_NE(script_editor(), nullptr);
    ASSERT_TRUE(script_editor()->isVisible());
    // The list holds only the bare name; the title shows it resolved against the program folder.
    EXPECT_EQ(script_editor()->windowTitle(), "Script editing — " + path);
    auto* text = script_editor()->findChild<QPlainTextEdit*>("code_editor");
    EXPECT_EQ(text->toPlainText(), "print one\n");
    // Puts the typed text after the existing line. The quotes typed next are outside ASCII, so the
    // comparison also checks that the file is written as UTF-8.
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, "print «two»");
    QTest::mouseClick(script_editor()->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), "print one\nprint «two»");
    // Written before OK or Apply, and the settings are not.
    EXPECT_TRUE(dialog().isVisible());
    EXPECT_TRUE(script.of("message").filter("Access error").isEmpty());
}

TEST_F(settings_autorun_test, a_script_that_cannot_be_read_or_written_is_said_and_kept)
{
    const QString missing = folder.filePath("gone.script");
    const QString fifo = folder.filePath("pipe.script");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    store_list({{missing, true, false}, {fifo, true, false}});
    open_autorun();
    select_rows({0});
    click("script_autorun_edit_btn");
    EXPECT_EQ(script.calls.last(), "message 1|Access error|Can't open the file \"" + missing + "\".");
    // A pipe would hold the window until something writes to it.
    select_rows({1});
    click("script_autorun_edit_btn");
    EXPECT_EQ(script.calls.last(), "message 1|Access error|Can't open the file \"" + fifo + "\".");

    // The folder goes while the script is open: the edits are not lost without a word.
    QTemporaryDir gone;
    // A directory of its own, so that it can be deleted while `folder` and the pipe in it stay.
    const QString inside = gone.filePath("inner.script");
    write(inside, "print 1\n");
    store_list({{inside, true, false}});
    // The window still shows the former two rows; it is closed without storing them, and the
    // reopened page shows the new list.
    press(QDialogButtonBox::Cancel);
    open_autorun();
    select_rows({0});
    click("script_autorun_edit_btn");
    ASSERT_TRUE(script_editor()->isVisible());
    // With the directory gone the file can be neither overwritten nor created again. Taking away
    // write permission would not stop a run as root.
    ASSERT_TRUE(gone.remove());
    QTest::mouseClick(script_editor()->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    EXPECT_EQ(script.calls.last(), "message 1|Access error|Can't write the file \"" + inside + "\".");
}

// What the page stores is what the next start runs: the enabled scripts, in the table's order.
TEST_F(settings_autorun_test, the_stored_list_runs_at_the_next_start_in_order_without_disabled_scripts)
{
    // Both scripts set `seen`, which records the order, and each sets a variable of its own, which
    // shows that it ran.
    const QString a = write(folder.filePath("a.script"), "seen = a\nautorun_a = 1\n");
    const QString b = write(folder.filePath("b.script"), "seen = b\nautorun_b = 1\n");
    const QString off = write(folder.filePath("off.script"), "autorun_off = 1\n");
    script.files_to_open = QStringList{a, b, off};
    open_autorun();
    click("script_autorun_add_btn");
    // Puts b before a, so the stored order differs from the order of adding. Row 2 is still
    // off.script, which the next step disables.
    select_rows({1});
    click("script_autorun_up_btn");
    select_rows({2});
    click("script_autorun_enable_btn");
    toggle("script_autorun_enable");
    EXPECT_EQ(table_rows(), (QStringList{b + "|Yes|VEZirozo", a + "|Yes|VEZirozo", off + "|No|VEZirozo"}));
    press(QDialogButtonBox::Ok);

    stop_windows();
    ASSERT_TRUE(start_windows());
    // Asks the processor anew at each call, so the waits below see variables as the scripts set
    // them.
    const auto variables = [this] { return c->commands().processor().variables(); };
    ASSERT_TRUE(test_support::wait_until([&] { return variables().contains("autorun_a"); }));
    // A line typed after start-up runs after every autorun script.
    c->commands().execute_input_line(QUuid::createUuid(), scripting::script_type::command_language, "typed = 1");
    // Acts as a fence: once `typed` exists the autorun scripts are through, and only then does the
    // absence of autorun_off below mean that it was skipped.
    ASSERT_TRUE(test_support::wait_until([&] { return variables().contains("typed"); }));
    EXPECT_TRUE(variables().contains("autorun_b"));
    EXPECT_EQ(variables().value("seen").value, "a");
    // b ran first and a replaced its value. The opposite order would leave "b" as the value and
    // "a" in the history.
    EXPECT_EQ(variables().value("seen").history, QStringList{"b"});
    EXPECT_FALSE(variables().contains("autorun_off"));
}

TEST_F(settings_autorun_test, the_enable_button_speaks_the_chosen_language)
{
    // Translators belong to the whole application, so English is put back on every way out of the
    // test; otherwise later tests would compare English texts with Russian ones.
    struct back_to_english {
        ~back_to_english() { install_translators(QStringLiteral("en_US")); }
    } restore;
    install_translators(QStringLiteral("ru_RU"));
    store_list({{"one.script", true, false}, {"two.lua", false, true}});
    open_autorun();
    select_rows({0});
    EXPECT_EQ(button_text("script_autorun_enable_btn"), QString::fromUtf8("Отключить"));
    select_rows({1});
    EXPECT_EQ(button_text("script_autorun_enable_btn"), QString::fromUtf8("Включить"));
}
