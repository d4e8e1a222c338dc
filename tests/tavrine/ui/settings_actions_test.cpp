// The Scripting page of the settings window with the real core: quick actions created, edited
// and deleted through the editing toolbar and the quick-action editor, the scripting toolbar
// arranged on "Customize toolbar", and the main window's toolbar after Apply running what the
// page made. Cancel leaves the toolbar with what is stored.
#include "model/items/generic_icons_list_model.h"
#include "scripting/actions_db.h"
#include "settings_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

namespace {

using mode = scripting::actions_db::action_mode;
using test_support::wait_until;
using ui_test::settings_fixture;

// Tests put actions into the core first, open the window, work on the page with mouse and keys,
// and end with Apply, Ok or Cancel. Until Apply or Ok the page's changes must not show in the
// core's quick actions or on the main toolbar.
class settings_actions_test : public settings_fixture {
protected:
    // An action as stored before the window opens.
    QString stored_action(const QString& title, const QString& value, mode m = mode::command_lines)
    {
        // Only adds the action to the stored set and returns its uuid. It gets no place on the
        // toolbar; tests that need one call insert_action with the uuid and save again.
        const QString uuid = c->quick_actions().add_action(QString(), title, m, value).toString();
        c->quick_actions().save(settings());
        return uuid;
    }

    // Tab 0 lists the actions with the editing toolbar, and tab 1 arranges the scripting toolbar.
    // A failed ASSERT leaves just this helper, not the test that called it.
    void open_scripting_tab(int tab)
    {
        open_settings();
        go_to("Scripting");
        auto* tabs = field<QTabWidget>("scripting_submenu");
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(tab).center());
        ASSERT_EQ(tabs->currentIndex(), tab);
    }

    void tool(const char* name)
    {
        auto* bar = field<QToolBar>("scripting_editing_toolbar");
        auto* a = bar->findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(a, nullptr) << name;
        // Clicks the button that the toolbar made for the action instead of calling trigger(), so
        // the entry has to be reachable with the mouse.
        QTest::mouseClick(bar->widgetForAction(a), Qt::LeftButton);
    }

    QListView* list(const char* name) { return field<QListView>(name); }

    // Clicks the rows shown with these titles, the first plainly, the others with Ctrl.
    void select(const char* view_name, const QStringList& titles)
    {
        QListView* view = list(view_name);
        // The plain first click drops any earlier selection, and the Ctrl clicks then extend the
        // new one. Titles are matched whole, so "a" does not find "alpha".
        for (int i = 0; i < titles.size(); ++i) {
            const QModelIndex at =
                view->model()
                    ->match(view->model()->index(0, 0), Qt::DisplayRole, titles[i], 1, Qt::MatchExactly)
                    .value(0);
            ASSERT_TRUE(at.isValid()) << titles[i].toStdString();
            view->scrollTo(at);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                              view->visualRect(at).center());
        }
    }

    // Selects by row because titles are not unique in the layout: an action may stand there twice,
    // and separators share one text.
    void select_layout_row(int row)
    {
        QListView* view = list("scripting_toolbar_layout");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(row, 0)).center());
    }

    // Finds the editor among the top-level windows. It is null until the page has made one, and a
    // closed editor may still be found hidden, so a test that expects no editor has to check for
    // both.
    QDialog* editor()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "script_action")
                return qobject_cast<QDialog*>(w);
        return nullptr;
    }

    // Needs an existing editor, since the result of editor() is used unchecked.
    template <typename T>
    T* in_editor(const char* name)
    {
        return editor()->findChild<T*>(QString::fromLatin1(name));
    }

    void editor_ok()
    {
        QTest::mouseClick(in_editor<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

    // The main window's scripting toolbar: each button's text, "|" for a separator.
    QStringList toolbar()
    {
        QStringList out;
        for (QAction* a : find<QToolBar>("scriptbar")->actions())
            out.append(a->isSeparator() ? QStringLiteral("|") : a->text());
        return out;
    }

    // Takes the text as the button holds it, with "&" doubled, and gives null if no button has it.
    QAction* toolbar_button(const QString& text)
    {
        for (QAction* a : find<QToolBar>("scriptbar")->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
};

}  // namespace

TEST_F(settings_actions_test, the_layouts_separator_and_end_follow_a_language_switch_while_the_window_is_open)
{
    stored_action(QStringLiteral("a"), QStringLiteral("print a"));
    open_scripting_tab(1);
    select("scripting_toolbar_available", {"a"});
    click("scripting_toolbar_add");
    click("scripting_toolbar_add_separator");
    // The action's title "a" belongs to the user and stays the same in both languages; only the
    // separator and the end marker are translated. The second case checks the way back.
    const struct {
        const char* language;
        QStringList rows;
    } cases[] = {
        {"Russian (русский)", {"a", QString::fromUtf8("-- разделитель --"), QString::fromUtf8("-- конец --")}},
        {"English (American English)", {"a", "-- separator --", "-- end --"}},
    };
    // Inside this loop c is the case and hides the fixture's core of the same name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        choose_language(QString::fromUtf8(c.language));
        EXPECT_EQ(rows(list("scripting_toolbar_layout")), c.rows);
    }
}

TEST_F(settings_actions_test, an_action_made_in_the_editor_reaches_the_main_toolbar_after_apply_and_runs)
{
    open_scripting_tab(0);
    tool("scripting_action_add");
    ASSERT_NE(editor(), nullptr);
    ASSERT_TRUE(editor()->isVisible());
    EXPECT_EQ(editor()->windowTitle(), "Add action");
    // The ampersand is deliberate input: Qt reads a single "&" in a button's text as a shortcut
    // mark. The lists show "Mark & go" as typed, while the toolbar button has to hold "Mark &&
    // go".
    QTest::keyClicks(in_editor<QLineEdit>("title"), "Mark & go");
    QTest::mouseClick(in_editor<QAbstractButton>("r_macro"), Qt::LeftButton);
    QTest::keyClicks(in_editor<QPlainTextEdit>("input_macro"), "display.log.toggle true");
    editor_ok();
    EXPECT_EQ(rows(list("scripting_actions")), QStringList{"Mark & go"});

    auto* tabs = field<QTabWidget>("scripting_submenu");
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    select("scripting_toolbar_available", {"Mark & go"});
    click("scripting_toolbar_add");
    click("scripting_toolbar_add_separator");
    // New entries go in before the end marker, which stays last.
    EXPECT_EQ(rows(list("scripting_toolbar_layout")), (QStringList{"Mark & go", "-- separator --", "-- end --"}));
    // Nothing reaches the main window before the window stores.
    EXPECT_TRUE(toolbar().isEmpty());

    press(QDialogButtonBox::Apply);
    // The end marker belongs to the page's layout only and gets no place on the toolbar.
    EXPECT_EQ(toolbar(), (QStringList{"Mark && go", "|"}));
    // Checked first, because the log becoming visible is the proof that the button ran the macro.
    ASSERT_TRUE(log_list()->isHidden());
    toolbar_button("Mark && go")->trigger();
    ASSERT_TRUE(wait_until([this] { return !log_list()->isHidden(); }, 60000));

    // Edited by a double click on it, and deleted.
    select("scripting_toolbar_available", {"Mark & go"});
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    QListView* actions = list("scripting_actions");
    const QPoint at = actions->visualRect(actions->model()->index(0, 0)).center();
    QTest::mouseClick(actions->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(actions->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(editor()->isVisible());
    EXPECT_EQ(editor()->windowTitle(), "Edit action");
    EXPECT_EQ(in_editor<QLineEdit>("title")->text(), "Mark & go");
    EXPECT_EQ(in_editor<QPlainTextEdit>("input_macro")->toPlainText(), "display.log.toggle true");
    in_editor<QLineEdit>("title")->selectAll();
    QTest::keyClicks(in_editor<QLineEdit>("title"), "Renamed");
    // Confirms with the shortcut this time instead of the OK button.
    QTest::keyClick(in_editor<QLineEdit>("title"), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(rows(actions), QStringList{"Renamed"});
    press(QDialogButtonBox::Ok);
    // The layout was not touched after the renaming, so the button has to follow the action itself
    // and not its old title.
    EXPECT_EQ(toolbar(), (QStringList{"Renamed", "|"}));

    open_scripting_tab(0);
    select("scripting_actions", {"Renamed"});
    // Has to be set before the click, because the deletion asks its question during it.
    script.answer = front_end::answer::yes;
    tool("scripting_action_delete");
    EXPECT_EQ(script.calls.last(), "ask Delete actions|Delete this actions (1)?");
    EXPECT_TRUE(rows(actions).isEmpty());
    press(QDialogButtonBox::Ok);
    // Deleting the action also takes its button off the toolbar, while the separator beside it
    // stays.
    EXPECT_EQ(toolbar(), QStringList{"|"});
}

TEST_F(settings_actions_test, delete_asks_for_the_number_selected_and_no_keeps_them)
{
    for (const char* title : {"a", "B", "c", "D"})
        stored_action(title, "print 1");
    open_scripting_tab(0);
    // With nothing selected there must be a message and no question.
    tool("scripting_action_delete");
    EXPECT_EQ(script.calls.last(), "message 1|Delete actions|Nothing is selected");
    // Leaves out "B", so the selection has a gap and the count of 3 cannot come from a range of
    // rows.
    select("scripting_actions", {"a", "c", "D"});
    script.answer = front_end::answer::no;
    tool("scripting_action_delete");
    EXPECT_EQ(script.calls.last(), "ask Delete actions|Delete this actions (3)?");
    EXPECT_EQ(c->quick_actions().uuids().size(), 4);
    // No new selection is made after the refusal, so answering no has to leave the three rows
    // selected as well.
    script.answer = front_end::answer::yes;
    tool("scripting_action_delete");
    EXPECT_EQ(rows(list("scripting_actions")), QStringList{"B"});
}

TEST_F(settings_actions_test, edit_needs_exactly_one_action_selected)
{
    stored_action("one", "print 1");
    stored_action("two", "print 2");
    open_scripting_tab(0);
    tool("scripting_action_edit");
    EXPECT_EQ(script.calls.last(), "message 1|Can't edit|Select action to edit.");
    select("scripting_actions", {"one", "two"});
    // Two selected actions get a different message from none, and neither case may open the
    // editor.
    tool("scripting_action_edit");
    EXPECT_EQ(script.calls.last(), "message 1|Can't edit|Select only one action before edit.");
    EXPECT_TRUE(editor() == nullptr || !editor()->isVisible());
    // The plain click replaces the selection of two with this one row.
    select("scripting_actions", {"two"});
    tool("scripting_action_edit");
    ASSERT_TRUE(editor()->isVisible());
    EXPECT_EQ(in_editor<QLineEdit>("title")->text(), "two");
    // A title emptied in the editor is no action.
    in_editor<QLineEdit>("title")->clear();
    editor_ok();
    EXPECT_EQ(rows(list("scripting_actions")), (QStringList{"one", "two"}));
}

TEST_F(settings_actions_test, the_lists_sort_by_title_whatever_the_case)
{
    for (const char* title : {"delta", "Bravo", "alpha", "Charlie"})
        stored_action(title, "print 1");
    open_scripting_tab(1);
    // An order by character code would put the capitals first: Bravo, Charlie, alpha, delta.
    const QStringList sorted{"alpha", "Bravo", "Charlie", "delta"};
    EXPECT_EQ(rows(list("scripting_actions")), sorted);
    EXPECT_EQ(rows(list("scripting_toolbar_available")), sorted);
}

TEST_F(settings_actions_test, layout_entries_go_where_selected_and_move_with_their_selection)
{
    for (const char* title : {"a", "b", "c", "d"}) {
        const QString uuid = stored_action(title, "print 1");
        // A position of -1 appends, so the toolbar holds a, b, c, d in the order of the loop.
        c->quick_actions().insert_action(uuid, -1);
    }
    c->quick_actions().save(settings());
    open_scripting_tab(1);
    QListView* layout = list("scripting_toolbar_layout");
    EXPECT_EQ(rows(layout), (QStringList{"a", "b", "c", "d", "-- end --"}));

    // Adding puts the entry before the selected row: with row 2, "c", selected, a b c d becomes a
    // b d c d. An action may be added although it is in the layout already.
    select("scripting_toolbar_available", {"d"});
    select_layout_row(2);
    click("scripting_toolbar_add");
    EXPECT_EQ(rows(layout), (QStringList{"a", "b", "d", "c", "d", "-- end --"}));

    // The first row cannot move further up; the order and the selection stay as they are.
    select_layout_row(0);
    click("scripting_toolbar_move_up");
    EXPECT_EQ(rows(layout).first(), "a");
    EXPECT_EQ(layout->selectionModel()->selectedIndexes().value(0).row(), 0);

    // Row 3 is now "c". Moving it up swaps it with the "d" in row 2, and the selection goes along,
    // so the next move needs no new click.
    select_layout_row(3);
    click("scripting_toolbar_move_up");
    EXPECT_EQ(rows(layout), (QStringList{"a", "b", "c", "d", "d", "-- end --"}));
    EXPECT_EQ(layout->selectionModel()->selectedIndexes().value(0).row(), 2);
    // From row 2 the first two moves bring "c" to rows 3 and 4. The third must do nothing, since
    // only the end marker in row 5 follows.
    click("scripting_toolbar_move_down");
    click("scripting_toolbar_move_down");
    click("scripting_toolbar_move_down");
    EXPECT_EQ(rows(layout), (QStringList{"a", "b", "d", "d", "c", "-- end --"}));
    EXPECT_EQ(layout->selectionModel()->selectedIndexes().value(0).row(), 4);

    // The end marker stays; a separator goes.
    select_layout_row(5);
    click("scripting_toolbar_remove");
    click("scripting_toolbar_add_separator");
    EXPECT_EQ(rows(layout), (QStringList{"a", "b", "d", "d", "c", "-- separator --", "-- end --"}));
    select_layout_row(5);
    click("scripting_toolbar_remove");
    select_layout_row(0);
    click("scripting_toolbar_remove");
    EXPECT_EQ(rows(layout), (QStringList{"b", "d", "d", "c", "-- end --"}));
}

TEST_F(settings_actions_test, the_icon_scale_follows_the_slider_and_is_kept_even_when_cancelled)
{
    open_scripting_tab(0);
    auto* slider = field<QSlider>("scripting_icon_scale");
    auto* label = field<QLabel>("scripting_icon_scale_label");
    EXPECT_EQ(label->text(), "16");
    EXPECT_EQ(list("scripting_actions")->iconSize(), QSize(16, 16));
    slider->setFocus();
    // Each step of the slider adds 16 pixels: from 1 (16) two steps lead to 3, which is 48.
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(label->text(), "48");
    EXPECT_EQ(list("scripting_actions")->iconSize(), QSize(48, 48));
    press(QDialogButtonBox::Cancel);
    // The setting holds the slider's step and not the pixels. Unlike the actions, it is kept
    // although the window was cancelled.
    EXPECT_EQ(settings().value("QuickActions/icon_scale").toInt(), 3);

    // Changed behind the closed window, so that the next opening has to read the setting again
    // instead of showing the 3 it had before.
    settings().setValue("QuickActions/icon_scale", 2);
    open_settings();
    EXPECT_EQ(slider->value(), 2);
    EXPECT_EQ(label->text(), "32");
    EXPECT_EQ(list("scripting_actions")->iconSize(), QSize(32, 32));
}

TEST_F(settings_actions_test, a_title_too_long_for_its_cell_shows_whole_as_a_tooltip)
{
    stored_action("Go", "print 1");
    stored_action("Restart every camera of the second floor and report back", "print 2");
    open_scripting_tab(0);
    QListView* view = list("scripting_actions");
    // Sends the tooltip event straight to the viewport, so the test need not rest a pointer there
    // and wait for Qt's delay. The event carries the position both in the viewport and on the
    // screen.
    const auto hover = [view](int row) {
        const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
        QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
    };
    hover(0);
    // Asks just that no tip with this title is shown: a title that fits its cell needs none.
    EXPECT_FALSE(QToolTip::isVisible() && QToolTip::text().contains("Go"));
    hover(1);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains("Restart every camera of the second floor and report back"));
    // Tooltips are shared by the whole application, so this one must not stay for a later test.
    QToolTip::hideText();
}

TEST_F(settings_actions_test, cancel_leaves_the_toolbar_running_what_is_stored)
{
    const QString uuid = stored_action("Mark", "display.log.toggle true");
    c->quick_actions().insert_action(uuid, -1);
    c->quick_actions().save(settings());
    // Brings the stored action to the main toolbar without the settings window, as the starting
    // point for both cancelled changes.
    c->apply_settings();
    ASSERT_EQ(toolbar(), QStringList{"Mark"});

    open_scripting_tab(0);
    select("scripting_actions", {"Mark"});
    tool("scripting_action_edit");
    QPlainTextEdit* macro = in_editor<QPlainTextEdit>("input_macro");
    macro->selectAll();
    // The edited macro does the opposite of the stored one. If Cancel let it through, the button
    // would keep the log hidden and the wait below would fail.
    QTest::keyClicks(macro, "display.log.toggle false");
    editor_ok();
    press(QDialogButtonBox::Cancel);

    // Checks the core's record first, then the button, which has to run the stored text as well.
    EXPECT_EQ(c->quick_actions().find_action(uuid).value, "display.log.toggle true");
    ASSERT_TRUE(log_list()->isHidden());
    toolbar_button("Mark")->trigger();
    ASSERT_TRUE(wait_until([this] { return !log_list()->isHidden(); }, 60000));

    // A deletion cancelled likewise.
    open_scripting_tab(0);
    select("scripting_actions", {"Mark"});
    script.answer = front_end::answer::yes;
    // The deletion is confirmed with yes, so just the Cancel of the whole window can bring the
    // action back.
    tool("scripting_action_delete");
    press(QDialogButtonBox::Cancel);
    EXPECT_EQ(c->quick_actions().uuids(), QStringList{uuid});
    // The list model has to show the action again too, not only the stored set.
    EXPECT_EQ(c->quick_actions().actions_model()->rowCount(), 1);
}
