// The quick-action editor driven as a user does: fields typed, mode buttons and OK clicked,
// Ctrl+Return pressed, icons picked from files and from the resource viewer; what it hands
// back through done.
#include "scripting/cmddb.h"
#include "ui/resource_viewer.h"
#include "ui/script_action.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Holds one emission of done. The members stand in the order of the signal's arguments, because
// the slot below fills them by position from a braced list.
struct result {
    QVariant tag;
    QString icon, title;
    int mode = -1;
    QString value;
};

class script_action_test : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The command database has to be built before an
    // editor is made, since the tests compare the editor's list with its help texts.
    static void SetUpTestSuite()
    {
        scripting::cmddb::build();
        scripting::cmddb::retranslate(nullptr);
    }

    // Sets the two hooks before handing modal to the editor, so the editor never sees them empty.
    // Tests then steer the hooks through file_to_open and in_viewer.
    script_action_test()
    {
        // Answers the file chooser without opening a window: the caption and filter are logged as
        // "caption|filter", and file_to_open comes back as the chosen path. An empty path plays a
        // cancelled chooser.
        modal.open_file = [this](QWidget*, const QString& caption, const QString& filter) {
            calls.append(caption + "|" + filter);
            return file_to_open;
        };
        // Runs no event loop for the dialog. The handler in in_viewer may work on its widgets and
        // decides the result; with no handler set, the dialog counts as rejected.
        modal.run = [this](QDialog& dialog) {
            calls.append("run " + dialog.objectName());
            return in_viewer ? in_viewer(dialog) : int(QDialog::Rejected);
        };
        // EXPECT is used here because a fatal ASSERT contains a return statement that a
        // constructor does not accept.
        EXPECT_TRUE(QDir().mkpath(program_folder));
        editor = std::make_unique<script_action>(program_folders(program_folder), modal);
        QObject::connect(
            editor.get(), &script_action::done,
            [this](const QVariant& tag, const QString& icon, const QString& title, int mode, const QString& value) {
                results.append({tag, icon, title, mode, value});
            });
    }

    // Looks a child up by object name and type together, and gives null if either does not fit.
    // Callers use the result directly, so the names must follow those in the editor.
    template <typename T>
    T* find(const char* name)
    {
        return editor->findChild<T*>(QString::fromLatin1(name));
    }

    // Asks for QAbstractButton, the common base, so that radio, push and tool buttons can all be
    // clicked through one helper.
    void click(const char* name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    void click_ok()
    {
        QTest::mouseClick(find<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }
    QListView* list() { return find<QListView>("list_actions"); }
    // The action's command name lies under Qt::UserRole. Without a current row the index is
    // invalid and the result is an empty string.
    QString current_action() { return list()->currentIndex().data(Qt::UserRole).toString(); }

    // A picture file at the path (folders made).
    QString picture_at(const QString& path)
    {
        // QImage::save does not create folders, so the parent path is made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::green);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // The test's own folder, three levels above the editor's program folder, so that the
    // pictures near the program stay inside it.
    QTemporaryDir root;
    // Initialised from root, so it must stay declared after it. With a/b/program below root,
    // "../../" leads to root/a and "../../../" to root itself, which is as far up as the tests go.
    const QString program_folder = root.filePath(QStringLiteral("a/b/program"));
    dialogs modal;
    QStringList calls;
    // The next answer of the file chooser; empty means cancelled.
    QString file_to_open;
    // Plays the user inside a dialog that the editor runs, and returns its QDialog result code.
    std::function<int(QDialog&)> in_viewer;
    std::unique_ptr<script_action> editor;
    QList<result> results;
};

}  // namespace

TEST_F(script_action_test, a_new_action_confirmed_without_choice_has_no_tag_and_an_empty_value)
{
    editor->add();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_FALSE(list()->currentIndex().isValid());
    // A new action has no tag yet, so there is no identifier to copy.
    EXPECT_FALSE(find<QPushButton>("uuid_btn")->isEnabled());
    EXPECT_TRUE(find<QRadioButton>("r_action")->isChecked());
    // The list offers the help catalogue's actions by their help text.
    EXPECT_EQ(list()->model()->rowCount(), scripting::cmddb::help_texts().size());
    QTest::keyClicks(find<QLineEdit>("title"), "Scan");
    click_ok();
    EXPECT_FALSE(editor->isVisible());
    ASSERT_EQ(results.size(), 1);
    EXPECT_FALSE(results[0].tag.isValid());
    EXPECT_EQ(results[0].title, "Scan");
    EXPECT_EQ(results[0].mode, script_action::mode_action);
    // No row was chosen, so there is no command to hand back. The comparison accepts a null string
    // as well as an empty one.
    EXPECT_EQ(results[0].value, "");
    EXPECT_EQ(results[0].icon, "");
}

// Uses one editor for three actions in a row, so add() must also reset the mode and the fields
// left by the round before.
TEST_F(script_action_test, each_mode_hands_back_its_own_field)
{
    editor->add();
    QTest::keyClicks(find<QLineEdit>("title"), "Lines");
    click("r_macro");
    EXPECT_EQ(find<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    QTest::keyClicks(find<QPlainTextEdit>("input_macro"), "print 1");
    // Return is sent as a key of its own, and the value must join the two lines with "\n".
    QTest::keyClick(find<QPlainTextEdit>("input_macro"), Qt::Key_Return);
    QTest::keyClicks(find<QPlainTextEdit>("input_macro"), "print 2");
    click_ok();

    editor->add();
    QTest::keyClicks(find<QLineEdit>("title"), "File");
    click("r_script");
    EXPECT_EQ(find<QStackedWidget>("stackedWidget")->currentIndex(), 2);
    // The path need not exist: the hook only returns it, and the editor is expected to pass it on
    // unchanged.
    file_to_open = "/srv/scripts/nightly.lua";
    click("btn_select_script");
    click_ok();

    editor->add();
    QTest::keyClicks(find<QLineEdit>("title"), "Version");
    // Starts at the first row and takes the first hit. The default match accepts a prefix, so the
    // final check on the value is what proves that the row was exactly "version".
    const QModelIndex version = list()->model()->match(list()->model()->index(0, 0), Qt::UserRole, "version").value(0);
    ASSERT_TRUE(version.isValid());
    // Item views take mouse input on their viewport, and visualRect gives its coordinates there
    // too.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(version).center());
    click_ok();

    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0].mode, script_action::mode_macro);
    EXPECT_EQ(results[0].value, "print 1\nprint 2");
    EXPECT_EQ(results[1].mode, script_action::mode_script);
    EXPECT_EQ(results[1].value, "/srv/scripts/nightly.lua");
    // The third round opened no chooser, so the last call is still the one made for the script
    // file.
    EXPECT_EQ(calls.last(), "Select script file|All scripts (*.script *.vezirozo *.lua)");
    EXPECT_EQ(results[2].mode, script_action::mode_action);
    EXPECT_EQ(results[2].value, "version");
}

TEST_F(script_action_test, editing_loads_the_action_and_keeps_its_tag)
{
    editor->edit(QString("{0c6b2c9e-3d55-4c59-9d5c-1f0f5b0c2a11}"), ":/icn/main", "Old", script_action::mode_action,
                 "caps");
    EXPECT_EQ(current_action(), "caps");
    EXPECT_TRUE(find<QPushButton>("uuid_btn")->isEnabled());
    EXPECT_FALSE(find<QLabel>("icon")->pixmap(Qt::ReturnByValue).isNull());
    click("uuid_btn");
    EXPECT_EQ(QApplication::clipboard()->text(), "{0c6b2c9e-3d55-4c59-9d5c-1f0f5b0c2a11}");
    // Typing replaces a selection; without it "New" would be added to "Old".
    find<QLineEdit>("title")->selectAll();
    QTest::keyClicks(find<QLineEdit>("title"), "New");
    click_ok();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].tag.toString(), "{0c6b2c9e-3d55-4c59-9d5c-1f0f5b0c2a11}");
    EXPECT_EQ(results[0].icon, ":/icn/main");
    EXPECT_EQ(results[0].title, "New");
    EXPECT_EQ(results[0].value, "caps");

    // Nothing of the edited action survives into the next.
    editor->edit(QString("{1}"), "", "Macro", script_action::mode_macro, "print 1");
    EXPECT_EQ(find<QPlainTextEdit>("input_macro")->toPlainText(), "print 1");
    EXPECT_EQ(find<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    // A stored command that the catalogue does not know leaves the list without a current row,
    // instead of keeping "caps" from the first edit. The macro text of the edit before must go
    // too.
    editor->edit(QString("{2}"), "", "Gone", script_action::mode_action, "no_such_action");
    EXPECT_FALSE(list()->currentIndex().isValid());
    EXPECT_TRUE(find<QPlainTextEdit>("input_macro")->toPlainText().isEmpty());
    editor->add();
    EXPECT_TRUE(find<QLineEdit>("title")->text().isEmpty());
    EXPECT_FALSE(find<QPushButton>("uuid_btn")->isEnabled());
    EXPECT_TRUE(find<QLabel>("icon")->pixmap(Qt::ReturnByValue).isNull());
}

// Tries the shortcut from a line edit, a multi-line edit and a list, since each of these handles
// Return in its own way.
TEST_F(script_action_test, ctrl_return_anywhere_confirms_as_ok_does)
{
    for (const char* field : {"title", "input_macro", "list_actions"}) {
        results.clear();
        editor->edit(QString("{7}"), "", "T", script_action::mode_macro, "print 1");
        // The edit opens in macro mode, where the action list is on a hidden page. Switching to
        // its page first lets the key arrive at a visible widget.
        if (QByteArray(field) == "list_actions")
            click("r_action");
        QWidget* target = editor->findChild<QWidget*>(field);
        QTest::keyClick(target, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_FALSE(editor->isVisible()) << field;
        // Exactly one result: the shortcut must not confirm twice.
        ASSERT_EQ(results.size(), 1) << field;
        EXPECT_EQ(results[0].tag.toString(), "{7}");
        // The macro editor must not take the confirming Return as a line break as well, which
        // would leave "print 1" with an extra line.
        EXPECT_EQ(find<QPlainTextEdit>("input_macro")->toPlainText(), "print 1") << field;
    }
    // Return alone in the macro is a new line, not a confirmation.
    results.clear();
    editor->edit(QString("{7}"), "", "T", script_action::mode_macro, "a");
    // Puts the break after the "a", wherever the cursor stood after loading; at the start the text
    // would become "\na".
    find<QPlainTextEdit>("input_macro")->moveCursor(QTextCursor::End);
    QTest::keyClick(find<QPlainTextEdit>("input_macro"), Qt::Key_Return);
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(find<QPlainTextEdit>("input_macro")->toPlainText(), "a\n");
}

TEST_F(script_action_test, icon_files_near_the_program_are_kept_relative_to_it)
{
    const QDir program(program_folder);
    const QString name = QStringLiteral("icon.png");
    // Where each picture lies and what must be stored for it. Beside the program it is "icon.png",
    // two levels up it is "../../icon.png", and three levels up the absolute path is kept.
    const struct {
        QString path;
        QString stored;
    } cases[] = {
        {program.filePath(name), name},
        {program.filePath("../../" + name), "../../" + name},
        {QDir::cleanPath(program.filePath("../../../" + name)), QDir::cleanPath(program.filePath("../../../" + name))},
    };
    for (const auto& c : cases) {
        results.clear();
        editor->add();
        // The ".." parts are resolved first, so the editor receives a plain absolute path and has
        // to work out the relative form itself.
        file_to_open = picture_at(QDir::cleanPath(c.path));
        click("icon_file_btn");
        EXPECT_EQ(calls.last(), "Select icon file|All images (*.gif *.png *.jpg *.ico *.bmp *.svg)");
        EXPECT_FALSE(find<QLabel>("icon")->pixmap(Qt::ReturnByValue).isNull()) << c.stored.toStdString();
        QTest::keyClicks(find<QLineEdit>("title"), "x");
        click_ok();
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0].icon, c.stored);
    }
}

TEST_F(script_action_test, cancelled_choosers_leave_icon_and_path_as_they_were)
{
    editor->edit(QString("{9}"), ":/icn/main", "T", script_action::mode_script, "/srv/a.script");
    // An empty answer from the hook stands for Cancel in both the icon and the script chooser.
    file_to_open.clear();
    click("icon_file_btn");
    click("btn_select_script");
    in_viewer = [](QDialog&) { return int(QDialog::Rejected); };
    click("icon_res_btn");
    // Accepted without a selection is no choice either.
    in_viewer = [](QDialog&) { return int(QDialog::Accepted); };
    click("icon_res_btn");
    // Proves that the viewer really ran both times, so the unchanged icon is not just the result
    // of a button that did nothing.
    EXPECT_EQ(calls.filter("run resource_viewer").size(), 2);
    click_ok();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].icon, ":/icn/main");
    EXPECT_EQ(results[0].value, "/srv/a.script");
    EXPECT_FALSE(find<QLabel>("icon")->pixmap(Qt::ReturnByValue).isNull());
}

TEST_F(script_action_test, a_built_in_image_is_picked_in_the_resource_viewer)
{
    editor->add();
    // Runs while the editor waits for the viewer's result: it clicks the wanted row as a user
    // would, then accepts. The selection has to be made before Accepted is returned, because
    // acceptance without one changes nothing.
    in_viewer = [](QDialog& dialog) {
        auto* view = dialog.findChild<QListView*>("listView");
        const QModelIndex main = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, "icn/main").value(0);
        // The row may lie outside the visible part, where a click at its rectangle would miss it.
        view->scrollTo(main);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(main).center());
        return int(QDialog::Accepted);
    };
    click("icon_res_btn");
    QTest::keyClicks(find<QLineEdit>("title"), "x");
    click_ok();
    ASSERT_EQ(results.size(), 1);
    // The viewer lists the name without the resource prefix, "icn/main", while the icon handed
    // back has it, ":/icn/main".
    EXPECT_EQ(results[0].icon, ":/icn/main");
    EXPECT_FALSE(find<QLabel>("icon")->pixmap(Qt::ReturnByValue).isNull());
}
