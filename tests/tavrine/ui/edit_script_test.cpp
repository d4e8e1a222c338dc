// The script editor dialog: its form, edit filling title, name and text without waiting, OK
// handing both back (also unchanged), Cancel dropping the edits, and a second script replacing
// the first while the zoom stays.
#include "ui/codeeditor.h"
#include "ui/edit_script.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// Checks the dialog from outside, through the object names of its child widgets. A call of edit()
// fills the widgets, shows the dialog and returns at once, so the test itself goes on to type,
// press the buttons and read the result. What OK hands back arrives through the done signal as
// name and text, which a QSignalSpy collects. The later tests call edit() again on the same
// dialog, so they also cover what may and may not survive from one script to the next.
TEST(edit_script, the_form_has_its_objects_and_texts)
{
    edit_script d;
    EXPECT_EQ(d.objectName(), QStringLiteral("edit_script"));
    // The title stays empty until edit() puts the script's name into it.
    EXPECT_TRUE(d.windowTitle().isEmpty());
    EXPECT_EQ(d.windowModality(), Qt::WindowModal);
    EXPECT_EQ(d.size(), QSize(640, 480));
    EXPECT_FALSE(d.windowIcon().isNull());
    auto* label = d.findChild<QLabel*>(QStringLiteral("l_script_file"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Script:"));
    EXPECT_EQ(label->font().weight(), 75);
    EXPECT_EQ(label->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    ASSERT_NE(d.findChild<QLabel*>(QStringLiteral("l_script_file_name")), nullptr);
    ASSERT_NE(d.findChild<codeeditor*>(QStringLiteral("code_editor")), nullptr);
    auto* box = d.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

TEST(edit_script, ok_hands_back_name_and_text_and_cancel_drops_the_edits)
{
    edit_script d;
    QSignalSpy done(&d, &edit_script::done);
    auto* editor = d.findChild<codeeditor*>(QStringLiteral("code_editor"));
    auto* box = d.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    // The name carries markup on purpose: a label that guessed rich text would draw a bold "a" and
    // lose the tags.
    d.edit(QStringLiteral("/scripts/<b>a</b>.script"), QStringLiteral("print a"));
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Script editing — /scripts/<b>a</b>.script"));
    auto* name = d.findChild<QLabel*>(QStringLiteral("l_script_file_name"));
    EXPECT_EQ(name->text(), QStringLiteral("/scripts/<b>a</b>.script"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("print a"));

    // Unchanged text still goes back.
    box->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toString(), QStringLiteral("/scripts/<b>a</b>.script"));
    EXPECT_EQ(done.at(0).at(1).toString(), QStringLiteral("print a"));

    d.edit(QStringLiteral("b.script"), QStringLiteral("print b"));
    // Where the cursor stands does not matter here, because Cancel has to drop the typed text
    // anyway.
    QTest::keyClicks(editor, QStringLiteral("; print c"));
    box->button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(d.isVisible());
    // Still the one emission from the OK above; Cancel closes the dialog without adding a second.
    EXPECT_EQ(done.count(), 1);

    // Edited text goes back as edited.
    d.edit(QStringLiteral("b.script"), QStringLiteral("print b"));
    // Keys go in at the cursor, so it is moved to the end first; otherwise the expected "print b;
    // print c" would depend on where edit() leaves it.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("; print c"));
    box->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(done.count(), 2);
    EXPECT_EQ(done.at(1).at(1).toString(), QStringLiteral("print b; print c"));
}

TEST(edit_script, a_second_script_replaces_the_first_and_keeps_the_zoom)
{
    edit_script d;
    auto* editor = d.findChild<codeeditor*>(QStringLiteral("code_editor"));
    d.edit(QStringLiteral("a.script"), QStringLiteral("print a"));
    QTest::keyClick(editor, Qt::Key_Equal, Qt::ControlModifier);
    // A copy of the font, so it keeps the value from before the second edit() for the comparison
    // below.
    const QFont zoomed = editor->font();
    // Closes the dialog without handing anything back, so the next edit() starts from a hidden
    // dialog.
    d.reject();
    d.edit(QStringLiteral("b.script"), QStringLiteral("print b"));
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Script editing — b.script"));
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("l_script_file_name"))->text(), QStringLiteral("b.script"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("print b"));
    EXPECT_EQ(editor->font(), zoomed);
    d.reject();
}
