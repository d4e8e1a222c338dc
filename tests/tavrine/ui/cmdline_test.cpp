// The console with the real core, on the offscreen platform, driven with key events: its form,
// typed lines run through the command processor with their echo and output, the history and
// its keys, the executing and macro states, Lua lines, script files loaded and saved through
// the dialogs, the animated wait, pictures in private temporary files, the output's limit,
// outside texts and passwords never shown as typed, its layout kept, and its texts translated
// in their contexts and shown in Russian.
#include "model/program/languages.h"
#include "scripting/cmd_processor.h"
#include "ui/cmd_output_document.h"
#include "ui/cmdline.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QToolBar>
#include <QToolTip>
#include <QTranslator>

#include <set>

namespace {

using test_support::wait_until;

// The permissions of a file private to its owner: read and write for the owner, nothing for
// the group and others.
const QFileDevice::Permissions private_mask = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
    QFileDevice::WriteOther | QFileDevice::ExeOther;
using ui_test::window_fixture;

// Holds the shared helpers for driving the console. They look widgets up through the running
// windows on each call instead of storing pointers, so a test may call stop_windows() and start()
// and then go on with the same helpers. A typical test calls start(), types with type() or run(),
// and reads shown() and labels(). Anything meant to be in the settings beforehand has to go
// through preset() before start().
class cmdline_test : public window_fixture {
protected:
    // One emission of the console's input signal. The ident is kept because console_input_line()
    // takes it to give the entered line back.
    struct entered {
        QUuid ident;
        scripting::script_type type;
        QString line;
    };

    // The lines the console hands to the core from now on.
    const QList<entered>& record_input()
    {
        // The reference returned below is to the live list, so a test takes it once, before
        // typing, and sees it grow. Each call adds another connection, so a second call in the
        // same test would record each line twice. The connection ends when the view or the console
        // is destroyed.
        QObject::connect(&con(), &cmdline::input, &view,
                         [this](const QUuid& ident, scripting::script_type type, const QString& line) {
                             typed_.append({ident, type, line});
                         });
        return typed_;
    }

    // A setting written before the core starts, as a user's earlier session left it.
    void preset(const QString& key, const QVariant& value) const
    {
        // The local QSettings object writes its changes to the file when it is destroyed at the
        // end of this method, so the value is on disk before the core starts.
        QSettings s(program_file(QStringLiteral("tq.config")), QSettings::IniFormat);
        s.setValue(key, value);
    }

    // Brings up the windows and handles the events already pending from start-up. The recorded
    // dialog calls are cleared last, so what script.calls holds later comes from the test's own
    // steps.
    void start()
    {
        ASSERT_TRUE(start_windows());
        QApplication::processEvents();
        script.calls.clear();
    }

    // Dereferences the console pointer, so it may only be called while the windows are running,
    // that is after start() and not between stop_windows() and the next start().
    cmdline& con() { return *windows->console(); }
    // Searches the console's whole object tree by type and object name, which also finds actions,
    // as they are child objects too. The result is null when either the name or the type does not
    // match, and the console keeps ownership.
    template <typename T>
    T* part(const char* name)
    {
        return con().findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* input() { return part<QLineEdit>("input"); }
    QTextBrowser* output() { return part<QTextBrowser>("output"); }
    QString shown() { return output()->toPlainText(); }
    // The status bar's labels: the executing state, the running line, the macro state.
    QList<QLabel*> labels()
    {
        // Only direct children count, so labels nested inside other widgets of the bar cannot get
        // in between. The positions follow the bar's child list: a new label placed ahead of these
        // would shift the indexes 0, 1 and 2 that the tests use.
        return part<QStatusBar>("status")->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // Sends one key event per character and then Return, adding to whatever the input already
    // holds. It does not wait for the command: use run(), or wait_until() afterwards, before
    // looking at its output.
    void type(const QString& text)
    {
        QTest::keyClicks(input(), text);
        QTest::keyClick(input(), Qt::Key_Return);
    }

    // Takes a plain int so that keys can come from tables and loops, and casts it back for QTest.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(input(), static_cast<Qt::Key>(k), modifiers);
    }

    // Typed, run to the end of the queue, and the text shown.
    bool run(const QString& line, const QString& expect)
    {
        type(line);
        // Both conditions are needed: the label may still read Ready before the command has
        // started, and the text may appear while later commands are still queued. The search
        // covers the whole output, echo included, so callers often begin the expected text with a
        // line break: after "print one" the echo "$ print one" does not contain "\none", but the
        // output line does.
        const bool done = wait_until(
            [&] { return shown().contains(expect) && labels().at(0)->text() == QLatin1String("Ready"); }, 10000);
        // Reports the console's text on a timeout as a non-fatal failure. It is the ASSERT_TRUE
        // around the call that stops the test.
        if (!done)
            ADD_FAILURE() << "after " << line.toStdString() << " the console shows:\n" << shown().toStdString();
        return done;
    }

    // The tool tip as the user reads it (a tool tip takes text that looks like markup as markup).
    static QString tool_tip()
    {
        // Rich text is passed through a document and read back as plain text. A tag that was not
        // escaped is therefore swallowed: a tip made from "# <b>bold</b>" without escaping would
        // come back as "# bold" and fail the comparison.
        const QString tip = QToolTip::text();
        if (!Qt::mightBeRichText(tip))
            return tip;
        QTextDocument doc;
        doc.setHtml(tip);
        return doc.toPlainText();
    }

    // The first block of the output whose text starts with the prefix.
    QTextBlock block_starting(const QString& prefix)
    {
        // Gives an invalid block when nothing matches, so callers check isValid() before using its
        // fragments.
        for (QTextBlock b = output()->document()->begin(); b.isValid(); b = b.next())
            if (b.text().startsWith(prefix))
                return b;
        return {};
    }

    // The names of the pictures the output shows.
    QStringList pictures()
    {
        // Pictures sit in the document as fragments with an image format and do not show up by
        // name in the plain text. The names come in document order, as the URL strings that the
        // tests turn into file paths.
        QStringList out;
        for (QTextBlock b = output()->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    out.append(it.fragment().charFormat().toImageFormat().name());
        return out;
    }

    // Filled only by the connection made in record_input(), and stays empty in tests that do not
    // call it.
    QList<entered> typed_;

    // A file of the folder with the bytes; its path, empty when it could not be written.
    static QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
    {
        // The file is closed, and so flushed, when f goes out of scope, before the caller uses the
        // path.
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    // Encodes a small red square in memory, giving tests a picture that can really be decoded
    // without needing a file on disk.
    static QByteArray png()
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
};

// Answers every text of the console and the script editor with the text in angle quotes, and
// notes the contexts asked for.
class recording_translator : public QTranslator {
public:
    // Qt calls this for each text looked up while the translator is installed. The null string for
    // other contexts lets Qt go on to the other translators or the source text. For "Ready" in the
    // context cmdline it notes "cmdline|Ready" and answers "<Ready>". Placeholders in the source
    // survive, so the console can still fill in its numbers afterwards.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        const QString c = QString::fromLatin1(context);
        if (c != QLatin1String("cmdline") && c != QLatin1String("edit_script"))
            return QString();
        asked.insert(c + QLatin1Char('|') + QString::fromUtf8(source));
        return QStringLiteral("<%1>").arg(QString::fromUtf8(source));
    }
    // A QTranslator without a loaded file counts as empty, and Qt sends no language change event
    // when an empty one is installed. Without this override the open form would not redo its
    // texts.
    bool isEmpty() const override { return false; }
    // Mutable because translate() is const. Being a set, it holds a text once, however often the
    // form asks for it.
    mutable std::set<QString> asked;
};

}  // namespace

// Checks the freshly built form before anything is typed. Object names matter here as much as
// texts, since part() and the tests below find the widgets by them.
TEST_F(cmdline_test, the_form_has_its_objects_texts_and_icons)
{
    start();
    EXPECT_EQ(con().objectName(), QStringLiteral("cmdline"));
    EXPECT_EQ(con().windowTitle(), QStringLiteral("Command line"));
    EXPECT_EQ(con().size(), QSize(640, 480));
    EXPECT_FALSE(con().windowIcon().isNull());
    // With this attribute off, the console does not count as a window whose closing can end the
    // application.
    EXPECT_FALSE(con().testAttribute(Qt::WA_QuitOnClose));
    ASSERT_NE(output(), nullptr);
    ASSERT_NE(input(), nullptr);
    EXPECT_EQ(part<QRadioButton>("r_vezirozo")->text(), QStringLiteral("VEZirozo"));
    EXPECT_TRUE(part<QRadioButton>("r_vezirozo")->isChecked());
    EXPECT_EQ(part<QRadioButton>("r_lua")->text(), QStringLiteral("Lua"));
    auto* bar = part<QToolBar>("toolBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("Main toolbar"));
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QStringList actions;
    // Folds names, texts, separators and their order into one list, so a moved, renamed or missing
    // entry shows up in a single comparison.
    for (QAction* a : bar->actions())
        actions.append(a->isSeparator() ? QStringLiteral("-") : a->objectName() + QLatin1Char('=') + a->text());
    EXPECT_EQ(actions,
              (QStringList{"act_load_script_file=Load script file...", "act_save_script_file=Save script file...", "-",
                           "act_copy_output=Copy output", "act_clear=Clear"}));
    for (QAction* a : bar->actions()) {
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
        }
    }
    ASSERT_EQ(labels().size(), 3);
    EXPECT_EQ(labels().at(0)->text(), QStringLiteral("Ready"));
}

// The console exists from the start but stays hidden until asked for. The check directly after
// trigger() requires it to be shown within that call, with no event loop turn in between.
TEST_F(cmdline_test, the_main_window_action_shows_the_console)
{
    start();
    EXPECT_FALSE(con().isVisible());
    action("act_cmdline")->trigger();
    EXPECT_TRUE(con().isVisible());
}

TEST_F(cmdline_test, a_typed_command_runs_and_its_echo_and_output_show_outside_text_as_typed)
{
    start();
    action("act_cmdline")->trigger();
    const QList<entered>& typed = record_input();
    // The blanks around the line test trimming, while the tags and the unfinished entity "&lt"
    // test escaping: text put into the output as markup would lose the tags.
    ASSERT_TRUE(run(QStringLiteral("  print hello <b>world</b> &lt  "), QStringLiteral("hello <b>world</b> &lt")));
    ASSERT_EQ(typed.size(), 1);
    EXPECT_EQ(typed.at(0).type, scripting::script_type::command_language);
    EXPECT_EQ(typed.at(0).line, QStringLiteral("print hello <b>world</b> &lt"));
    EXPECT_TRUE(input()->text().isEmpty());
    // Comparing the whole text also proves that nothing else was printed: one echo line and one
    // output line.
    EXPECT_EQ(shown(), QStringLiteral("$ print hello <b>world</b> &lt\nhello <b>world</b> &lt"));

    // The echo's own markup still works: a gray prompt and the line in bold.
    const QTextBlock echo = block_starting(QStringLiteral("$ "));
    ASSERT_TRUE(echo.isValid());
    // The first fragment of the echo is the prompt and the last one is the end of the line, so the
    // loop runs on to the last fragment before checking for bold.
    auto it = echo.begin();
    EXPECT_EQ(it.fragment().charFormat().foreground().color(), QColor(QStringLiteral("gray")));
    QTextFragment last;
    for (; !it.atEnd(); ++it)
        last = it.fragment();
    EXPECT_EQ(last.charFormat().fontWeight(), QFont::Bold);
    EXPECT_TRUE(last.text().endsWith(QStringLiteral("&lt")));

    // Back to idle once the queue has run.
    EXPECT_TRUE(labels().at(1)->text().isEmpty());
    EXPECT_TRUE(input()->styleSheet().isEmpty());
}

// Nothing reaches the core and nothing enters the history. The tool tip "- / 0" after Up means
// that no entry is selected out of none.
TEST_F(cmdline_test, a_line_of_blanks_only_clears_the_input)
{
    start();
    const QList<entered>& typed = record_input();
    type(QStringLiteral("    "));
    EXPECT_EQ(typed.size(), 0);
    EXPECT_TRUE(input()->text().isEmpty());
    key(Qt::Key_Up);
    EXPECT_TRUE(input()->text().isEmpty());
    EXPECT_EQ(tool_tip(), QStringLiteral("- / 0"));
}

TEST_F(cmdline_test, the_history_keeps_32_lines_walked_with_up_and_down)
{
    start();
    // One line more than the history holds, so "# note 1" is dropped and 32 entries remain, from
    // "# note 2" to "# note 33".
    for (int i = 1; i <= 33; ++i)
        type(QStringLiteral("# note %1").arg(i));
    // The same line again is one entry.
    type(QStringLiteral("# note 33"));
    key(Qt::Key_Up);
    EXPECT_EQ(input()->text(), QStringLiteral("# note 33"));
    EXPECT_EQ(tool_tip(), QStringLiteral("32 / 32: # note 33"));
    key(Qt::Key_Up);
    EXPECT_EQ(input()->text(), QStringLiteral("# note 32"));
    // Two presses of Up have led to "# note 32", so thirty more reach "# note 2", which is entry 1
    // of 32.
    for (int i = 0; i < 30; ++i)
        key(Qt::Key_Up);
    EXPECT_EQ(input()->text(), QStringLiteral("# note 2"));
    EXPECT_EQ(tool_tip(), QStringLiteral("1 / 32: # note 2"));
    // At the oldest entry Up keeps it.
    key(Qt::Key_Up);
    EXPECT_EQ(input()->text(), QStringLiteral("# note 2"));
    EXPECT_EQ(tool_tip(), QStringLiteral("1 / 32: # note 2"));
    // Thirty-one presses lead from entry 1 back to entry 32. One more leaves the history with an
    // empty input and no selected entry, and pressing Down again changes nothing.
    for (int i = 0; i < 31; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(input()->text(), QStringLiteral("# note 33"));
    key(Qt::Key_Down);
    EXPECT_TRUE(input()->text().isEmpty());
    EXPECT_EQ(tool_tip(), QStringLiteral("- / 32"));
    key(Qt::Key_Down);
    EXPECT_EQ(tool_tip(), QStringLiteral("- / 32"));
}

// Relies on tool_tip() reading the tip as a user would see it, so the tags appear in the result
// only if the console escaped them.
TEST_F(cmdline_test, the_history_tool_tip_shows_markup_as_text)
{
    start();
    type(QStringLiteral("# <b>bold</b>"));
    key(Qt::Key_Up);
    EXPECT_EQ(tool_tip(), QStringLiteral("1 / 1: # <b>bold</b>"));
}

TEST_F(cmdline_test, the_executing_display_follows_the_core)
{
    start();
    // Calls the display directly, so the numbers are known and no real queue can change them
    // between the checks.
    windows->console_show_executing(QUuid(), 0, 5, QStringLiteral("print <i>x</i>"));
    EXPECT_EQ(labels().at(0)->text(), QStringLiteral("Executing: 0 / 5"));
    EXPECT_EQ(labels().at(1)->text(), QStringLiteral("print <i>x</i>"));
    EXPECT_EQ(labels().at(1)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(input()->styleSheet().contains(QStringLiteral("rgb(255, 255, 230)")));
    // A total of zero counts as idle although a line is passed along, so the state reads Ready.
    // The reset that follows also empties the running line and takes the input's colour away.
    windows->console_show_executing(QUuid(), 0, 0, QStringLiteral("print y"));
    EXPECT_EQ(labels().at(0)->text(), QStringLiteral("Ready"));
    windows->console_reset_executing();
    EXPECT_EQ(labels().at(0)->text(), QStringLiteral("Ready"));
    EXPECT_TRUE(labels().at(1)->text().isEmpty());
    EXPECT_TRUE(input()->styleSheet().isEmpty());

    // A typed queue ends back at idle.
    ASSERT_TRUE(run(QStringLiteral("print a; print b"), QStringLiteral("\nb")));
    EXPECT_TRUE(labels().at(1)->text().isEmpty());
}

TEST_F(cmdline_test, macro_recording_and_playback_show_in_the_status_bar)
{
    start();
    type(QStringLiteral("macro.record m1"));
    // type() returns before the core has handled the line, so the label has to be waited for.
    ASSERT_TRUE(wait_until([&] { return labels().at(2)->text() == QLatin1String("Recording macro: m1"); }, 60000));
    // While a macro is recorded the echo carries the prompt "Macro> " in place of "$ ".
    ASSERT_TRUE(run(QStringLiteral("print in macro"), QStringLiteral("Macro> print in macro")));
    type(QStringLiteral("macro.stop"));
    ASSERT_TRUE(wait_until([&] { return labels().at(2)->text().isEmpty(); }, 60000));

    windows->console_show_macro_playback(true, QStringLiteral("m1"));
    EXPECT_EQ(labels().at(2)->text(), QStringLiteral("Macro playback: m1"));
    // Recording and playback share one label, and the latest call decides what it shows. Ending
    // the playback empties it even though the last text shown was a recording's.
    windows->console_show_macro_recording(true, QStringLiteral("<b>m2</b>"));
    EXPECT_EQ(labels().at(2)->text(), QStringLiteral("Recording macro: <b>m2</b>"));
    EXPECT_EQ(labels().at(2)->textFormat(), Qt::PlainText);
    windows->console_show_macro_playback(false, QString());
    EXPECT_TRUE(labels().at(2)->text().isEmpty());
}

// The label must be rebuilt from the macro state on a language change, not kept as finished text.
// Only the wording changes, the macro's name m1 stays. It is tried in both directions: a recording
// from English to Russian and a playback from Russian to English.
TEST_F(cmdline_test, a_macro_under_way_shows_in_the_language_chosen_meanwhile)
{
    start();
    type(QStringLiteral("macro.record m1"));
    ASSERT_TRUE(wait_until([&] { return labels().at(2)->text() == QLatin1String("Recording macro: m1"); }, 60000));
    choose_language(QStringLiteral("Russian (русский)"));
    EXPECT_EQ(labels().at(2)->text(), QString::fromUtf8("Запись макроса: m1"));
    EXPECT_EQ(labels().at(0)->text(), QString::fromUtf8("Готово"));
    type(QStringLiteral("macro.stop"));
    ASSERT_TRUE(wait_until([&] { return labels().at(2)->text().isEmpty(); }, 60000));
    windows->console_show_macro_playback(true, QStringLiteral("m1"));
    choose_language(QStringLiteral("English (American English)"));
    EXPECT_EQ(labels().at(2)->text(), QStringLiteral("Macro playback: m1"));
    // An ended macro shows nothing in any language.
    windows->console_show_macro_playback(false, QString());
    choose_language(QStringLiteral("Russian (русский)"));
    EXPECT_TRUE(labels().at(2)->text().isEmpty());
}

TEST_F(cmdline_test, a_line_that_does_not_parse_is_named_in_the_interfaces_language)
{
    start();
    choose_language(QStringLiteral("Russian (русский)"));
    type(QStringLiteral("no.such.command"));
    // Both the frame around the line and the parser's own message inside the quotes have to be in
    // Russian, so the two texts are compared as one string.
    const QString error = QString::fromUtf8("Строка no.such.command, ошибка \"Неизвестная команда: no.such.command\"");
    EXPECT_TRUE(wait_until([&] { return shown().contains(error); }, 60000)) << shown().toStdString();
}

// Follows one password through the places where a line can surface: echo, line lookup by ident,
// history tool tip, alias, macro listing and executing label. Only the input field and the saved
// script keep it as typed, because both are there to run the line again.
TEST_F(cmdline_test, a_typed_password_never_shows_in_the_console)
{
    start();
    const QList<entered>& typed = record_input();
    ASSERT_TRUE(run(QStringLiteral("devices.add 127.0.0.9 34567 admin s3cr3t"), QStringLiteral("******")));
    // The one flow shows that the command was really carried out and not merely echoed with its
    // password masked.
    EXPECT_EQ(c->flows().task_manager().flow_idents().size(), 1);
    EXPECT_FALSE(shown().contains(QStringLiteral("s3cr3t"))) << shown().toStdString();
    ASSERT_EQ(typed.size(), 1);
    EXPECT_EQ(windows->console_input_line(typed.at(0).ident),
              QStringLiteral("devices.add 127.0.0.9 34567 admin ******"));

    // The line comes back into the input to run again, but its tool tip masks it.
    key(Qt::Key_Up);
    EXPECT_EQ(input()->text(), QStringLiteral("devices.add 127.0.0.9 34567 admin s3cr3t"));
    EXPECT_EQ(tool_tip(), QStringLiteral("1 / 1: devices.add 127.0.0.9 34567 admin ******"));
    // The recalled line must go first, since type() appends to what the input holds and the next
    // command would otherwise be joined to it.
    input()->clear();

    // Recorded into a macro, behind an alias, listed: never in clear.
    ASSERT_TRUE(run(QStringLiteral("%add devices.add"), QStringLiteral("add is now alias for")));
    type(QStringLiteral("macro.record m2"));
    ASSERT_TRUE(wait_until([&] { return !labels().at(2)->text().isEmpty(); }, 60000));
    ASSERT_TRUE(run(QStringLiteral("add 127.0.0.10 34567 admin pw2secret"), QStringLiteral("Macro> add")));
    type(QStringLiteral("macro.stop"));
    ASSERT_TRUE(wait_until([&] { return labels().at(2)->text().isEmpty(); }, 60000));
    ASSERT_TRUE(
        run(QStringLiteral("macro.show m2"), QStringLiteral("$ macro.show m2\nadd 127.0.0.10 34567 admin ******")));
    // Here the password is part of the alias definition itself, so both the confirmation and the
    // later listing have to mask it.
    ASSERT_TRUE(run(QStringLiteral("%add2 devices.add 127.0.0.11 1 admin pw3secret"),
                    QStringLiteral("add2 is now alias for \"devices.add 127.0.0.11 1 admin ******\"")));
    ASSERT_TRUE(run(QStringLiteral("aliases"), QStringLiteral("add2: devices.add 127.0.0.11 1 admin ******")));
    // Hands over the line in clear, as the display must do its own masking and cannot count on its
    // caller for that.
    windows->console_show_executing(QUuid(), 1, 1, QStringLiteral("add 127.0.0.10 34567 admin pw2secret"));
    EXPECT_EQ(labels().at(1)->text(), QStringLiteral("add 127.0.0.10 34567 admin ******"));
    for (const char* secret : {"pw2secret", "pw3secret"})
        EXPECT_FALSE(shown().contains(QLatin1String(secret))) << shown().toStdString();

    // Saved as a script it runs again, and only its owner may read it.
    QTemporaryDir dir;
    script.file_to_save = dir.filePath(QStringLiteral("with_password.script"));
    part<QAction>("act_save_script_file")->trigger();
    QFile saved(script.file_to_save);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Only the beginning is compared, because the lines entered later in this test follow it in
    // the file.
    EXPECT_TRUE(saved.readAll().startsWith("devices.add 127.0.0.9 34567 admin s3cr3t\n"));
    // Qt also reports separate permission bits for the current user. The mask leaves just those
    // for owner, group and others, so the comparison is exact.
    EXPECT_EQ(QFileInfo(script.file_to_save).permissions() & private_mask,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(cmdline_test, the_script_type_is_chosen_by_buttons_and_keys_and_remembered)
{
    // The stored number belongs to neither button. The console falls back to VEZirozo and leaves
    // the setting at 7 until a type is actually chosen.
    preset(QStringLiteral("Console/script_type"), 7);
    start();
    EXPECT_TRUE(part<QRadioButton>("r_vezirozo")->isChecked());
    EXPECT_EQ(settings().value(QStringLiteral("Console/script_type")).toInt(), 7);
    struct step {
        int key;
        const char* checked;
        int stored;
    };
    // The steps build on each other. Ctrl+L chooses Lua and Ctrl+B VEZirozo, while Ctrl+G switches
    // to the other one: after Ctrl+L the first Ctrl+G gives VEZirozo and the second gives Lua
    // again. Each step must also store its number at once, 1 for Lua and 0 for VEZirozo.
    const step steps[] = {
        {Qt::Key_L, "r_lua", 1}, {Qt::Key_G, "r_vezirozo", 0}, {Qt::Key_G, "r_lua", 1}, {Qt::Key_B, "r_vezirozo", 0}};
    for (const step& s : steps) {
        key(s.key, Qt::ControlModifier);
        EXPECT_TRUE(part<QRadioButton>(s.checked)->isChecked()) << s.checked;
        EXPECT_EQ(settings().value(QStringLiteral("Console/script_type")).toInt(), s.stored);
    }
    part<QRadioButton>("r_lua")->click();
    EXPECT_EQ(settings().value(QStringLiteral("Console/script_type")).toInt(), 1);
    // The restart proves that the choice is read back: without the stored 1 the VEZirozo button
    // would be the checked one.
    stop_windows();
    start();
    EXPECT_TRUE(part<QRadioButton>("r_lua")->isChecked());
}

TEST_F(cmdline_test, a_lua_line_runs_in_the_lua_runtime_and_its_texts_show_as_typed)
{
    start();
    const QList<entered>& typed = record_input();
    // Switches the type for both lines of this test, as the choice holds until it is changed.
    key(Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(run(QStringLiteral("tavrine.log(\"<i>from lua</i>\")"), QStringLiteral("Done")));
    ASSERT_EQ(typed.size(), 1);
    EXPECT_EQ(typed.at(0).type, scripting::script_type::lua);
    // The chunk's message comes from the Lua thread, queued, maybe after "Done".
    EXPECT_TRUE(wait_until([&] { return shown().contains(QStringLiteral("<i>from lua</i>")); }, 60000))
        << shown().toStdString();
    ASSERT_TRUE(run(QStringLiteral("error(\"bad <b>thing</b>\")"), QStringLiteral("bad <b>thing</b>")));
    // The animated line is gone once the chunk has ended.
    ASSERT_TRUE(wait_until([&] { return !shown().contains(QStringLiteral("executing")); }, 60000));
}

TEST_F(cmdline_test, script_files_load_and_save_through_the_dialogs)
{
    start();
    QTemporaryDir dir;
    const QString file = write_file(dir, QStringLiteral("hello.script"), "print loaded from a file\n");
    ASSERT_FALSE(file.isEmpty());
    QSignalSpy requested(&con(), &cmdline::script_requested);
    // No file has been set for the scripted dialog yet, so this first round acts as a cancelled
    // one.
    part<QAction>("act_load_script_file")->trigger();
    EXPECT_EQ(requested.count(), 0) << "a cancelled dialog emits nothing";
    // Comparing with a list of one entry checks the title and the filters, and also that the
    // dialog opened exactly once.
    EXPECT_EQ(script.of(QStringLiteral("open")),
              QStringList{QStringLiteral("open Select script file|All supported scripts (*.script *.vezirozo *.lua);;"
                                         "Tavrine scripts (*.script *.vezirozo);;Lua scripts (*.lua)")});
    script.file_to_open = file;
    part<QAction>("act_load_script_file")->trigger();
    ASSERT_EQ(requested.count(), 1);
    ASSERT_TRUE(wait_until([&] { return shown().contains(QStringLiteral("\nloaded from a file")); }, 60000));
    EXPECT_TRUE(shown().contains(QStringLiteral("Loaded script: ") + file));

    // Saving writes the lines entered, one a line.
    con().clear();
    ASSERT_TRUE(run(QStringLiteral("print one"), QStringLiteral("\none")));
    ASSERT_TRUE(run(QStringLiteral("print two"), QStringLiteral("\ntwo")));
    script.file_to_save = dir.filePath(QStringLiteral("saved.script"));
    part<QAction>("act_save_script_file")->trigger();
    EXPECT_EQ(script.of(QStringLiteral("save")),
              QStringList{QStringLiteral("save Saving script file|Tavrine scripts (*.script *.vezirozo)|")});
    QFile saved(script.file_to_save);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("print one\nprint two\n"));

    // A file that cannot be written says so, and nothing is written.
    script.file_to_save = dir.filePath(QStringLiteral("missing/folder.script"));
    part<QAction>("act_save_script_file")->trigger();
    const QStringList boxes = script.of(QStringLiteral("message"));
    ASSERT_EQ(boxes.size(), 1);
    // Only the part up to the line break is compared, as the reason after it is not fixed by the
    // test.
    EXPECT_TRUE(boxes.at(0).startsWith(
        QStringLiteral("message 2|Script saving error|Unable to save script %1:\n").arg(script.file_to_save)))
        << boxes.at(0).toStdString();
    EXPECT_FALSE(QFile::exists(script.file_to_save));
}

TEST_F(cmdline_test, copy_puts_the_output_on_the_clipboard_and_clear_empties_everything)
{
    start();
    ASSERT_TRUE(run(QStringLiteral("print copied"), QStringLiteral("\ncopied")));
    part<QAction>("act_copy_output")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("$ print copied\ncopied"));
    // Text that was typed but never entered, to show that clearing also empties the input and not
    // only the output.
    input()->setText(QStringLiteral("half typed"));
    part<QAction>("act_clear")->trigger();
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(input()->text().isEmpty());
    QTemporaryDir dir;
    script.file_to_save = dir.filePath(QStringLiteral("empty.script"));
    // Clearing also drops the lines kept for saving, so the script written now has no content.
    part<QAction>("act_save_script_file")->trigger();
    EXPECT_EQ(QFileInfo(script.file_to_save).size(), 0);
}

TEST_F(cmdline_test, escape_or_f4_closes_the_console_and_the_program_keeps_running)
{
    start();
    // Each round opens the console again through the action, and con() is still used after
    // closing. Closing must therefore hide the form and not delete it.
    for (int k : {int(Qt::Key_Escape), int(Qt::Key_F4)}) {
        action("act_cmdline")->trigger();
        ASSERT_TRUE(con().isVisible());
        // As when the user types in it (the offscreen platform does not activate windows); F4
        // is also the main window's shortcut for the console.
        QApplication::setActiveWindow(&con());
        key(k);
        EXPECT_FALSE(con().isVisible());
        EXPECT_TRUE(w().isVisible());
    }
}

TEST_F(cmdline_test, the_mono_font_command_switches_the_output_font)
{
    start();
    // Taken before the first switch, since turning the mono font off has to bring back exactly
    // this font and not just some proportional one.
    const QFont regular = output()->font();
    ASSERT_TRUE(run(QStringLiteral("display.console.font.mono 1"), QStringLiteral("mono 1")));
    EXPECT_EQ(output()->font().family(), QStringLiteral("Monospace"));
    EXPECT_EQ(output()->font().styleHint(), QFont::Monospace);
    ASSERT_TRUE(run(QStringLiteral("display.console.font.mono 0"), QStringLiteral("mono 0")));
    EXPECT_EQ(output()->font(), regular);
}

TEST_F(cmdline_test, a_wait_whose_condition_is_false_at_once_still_removes_the_last_line)
{
    start();
    windows->console_print(QStringLiteral("<div>first</div>"), false);
    windows->console_print(QStringLiteral("<div>second</div>"), false);
    // The condition is false on its first call, so there is nothing to wait for. The flag to
    // replace the last line must still take "second" away, and no animated line may stay behind,
    // which leaves "first" alone.
    windows->console_wait([] { return false; }, QStringLiteral("Waiting"), true, scripting::animation::spinning);
    QApplication::processEvents();
    EXPECT_EQ(shown(), QStringLiteral("first"));
    // replace_last on the last line alone; on an empty output it only appends.
    windows->console_print(QStringLiteral("<div>third</div>"), true);
    EXPECT_EQ(shown(), QStringLiteral("third"));
    con().clear();
    windows->console_print(QStringLiteral("<div>fourth</div>"), true);
    EXPECT_EQ(shown(), QStringLiteral("fourth"));
}

TEST_F(cmdline_test, a_wait_shows_the_animated_line_with_its_message_as_text)
{
    start();
    windows->console_print(QStringLiteral("<div>above</div>"), false);
    bool seen = false;
    // The condition doubles as the probe: it looks at the output while the wait is under way and
    // ends the wait by returning false once the line is seen. Either of the first two positions of
    // the moving bar is accepted, so the test does not depend on which one is up at that call.
    windows->console_wait(
        [&] {
            seen = shown().startsWith(QStringLiteral("above\nScanning <devices> [|------]")) ||
                shown().startsWith(QStringLiteral("above\nScanning <devices> [-|-----]"));
            return !seen;
        },
        QStringLiteral("Scanning <devices>"), false, scripting::animation::scanning);
    // Checked without waiting, as console_wait() returns only after the condition has turned
    // false. Removing the animated line may take until later, so that is waited for.
    EXPECT_TRUE(seen);
    ASSERT_TRUE(wait_until([&] { return shown() == QLatin1String("above"); }, 60000));
}

TEST_F(cmdline_test, a_picture_from_elsewhere_is_kept_in_a_private_file_until_it_is_no_longer_shown)
{
    // A small limit, so that a few printed lines are enough to push the picture out of the output.
    preset(QStringLiteral("Console/max_lines"), 10);
    start();
    con().show();
    QStringList asked;
    windows->console_show_image(QUrl(QStringLiteral("http://127.0.0.1:9/a\"b.png")), [&](const QUrl& url) {
        asked.append(url.toString());
        return png();
    });
    // The quote in the address arrives percent-encoded as %22, and the download function is called
    // exactly once.
    ASSERT_EQ(asked, QStringList{QStringLiteral("http://127.0.0.1:9/a%22b.png")});
    const QStringList shown_pictures = pictures();
    ASSERT_EQ(shown_pictures.size(), 1);
    const QString file = QUrl(shown_pictures.at(0)).toLocalFile();
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(QFileInfo(file).permissions() & private_mask, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Rendering the form makes the document load the picture, which the count of loaded pictures
    // below depends on. The form was shown earlier for the same reason.
    con().grab();
    auto* doc = qobject_cast<cmd_output_document*>(output()->document());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->pictures(), 1);

    // Pushed out by the limit: the file and the loaded picture go.
    for (int i = 0; i < 10; ++i)
        windows->console_print(QStringLiteral("<div>line %1</div>").arg(i), false);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(doc->pictures(), 0);

    // Cleared away, and a failed download shows no picture.
    windows->console_show_image(QUrl(QStringLiteral("http://127.0.0.1:9/none.png")),
                                [](const QUrl&) { return QByteArray(); });
    // Even an empty download gets a file and a place in the document, so there is something for
    // the clear to remove. value(0) gives an empty string if there is no picture, and the check
    // after it then fails cleanly.
    const QString empty = QUrl(pictures().value(0)).toLocalFile();
    ASSERT_TRUE(QFile::exists(empty));
    windows->console_clear();
    EXPECT_FALSE(QFile::exists(empty));
}

TEST_F(cmdline_test, a_picture_that_claims_to_be_huge_is_not_decoded)
{
    start();
    con().show();
    // The header claims 60000 by 60000 pixels, about 10.8 GB at three bytes each, but only three
    // bytes of data follow. The refusal has to come from the claimed size, before memory for the
    // pixels is set aside.
    windows->console_show_image(QUrl(QStringLiteral("http://127.0.0.1:9/bomb.ppm")),
                                [](const QUrl&) { return QByteArray("P6\n60000 60000\n255\nabc"); });
    windows->console_show_image(QUrl(QStringLiteral("http://127.0.0.1:9/fine.png")), [](const QUrl&) { return png(); });
    con().grab();
    const QStringList names = pictures();
    ASSERT_EQ(names.size(), 2);
    QTextDocument* doc = output()->document();
    // A refused picture leaves an invalid resource under its name. The ordinary picture printed
    // after it must still load, so the refusal affects that one picture only.
    EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, QUrl(names.at(0))).isValid());
    EXPECT_TRUE(doc->resource(QTextDocument::ImageResource, QUrl(names.at(1))).isValid());
}

TEST_F(cmdline_test, view_image_shows_a_local_picture_by_its_own_file)
{
    start();
    QTemporaryDir dir;
    // The double quote in the file name would end a quoted attribute early if the console put the
    // path into its markup unescaped. The command line below wraps the path in single quotes for
    // the same reason.
    const QString file = write_file(dir, QStringLiteral("pic\"1.png"), png());
    ASSERT_FALSE(file.isEmpty());
    ASSERT_TRUE(run(QStringLiteral("view_image '%1'").arg(file), QStringLiteral("view_image")));
    const QStringList shown_pictures = pictures();
    ASSERT_EQ(shown_pictures.size(), 1);
    // A local picture is referred to by its own path and not by a temporary copy, which is why
    // clearing the output must leave the file alone.
    EXPECT_EQ(QUrl(shown_pictures.at(0)).toLocalFile(), file);
    EXPECT_EQ(shown().count(QLatin1Char('\n')), 1)
        << "the file name leaked out of the picture: " << shown().toStdString();
    con().clear();
    EXPECT_TRUE(QFile::exists(file)) << "the user's own file is never removed";
}

TEST_F(cmdline_test, the_output_keeps_at_most_its_limit_of_lines)
{
    preset(QStringLiteral("Console/max_lines"), 20);
    start();
    for (int i = 1; i <= 25; ++i)
        windows->console_print(QStringLiteral("<div>line %1</div>").arg(i), false);
    QStringList expected;
    for (int i = 7; i <= 25; ++i)
        expected.append(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(shown(), expected.join(QLatin1Char('\n')));
}

TEST_F(cmdline_test, the_lines_kept_for_idents_and_for_saving_are_bounded_by_the_same_limit)
{
    // Five lines are entered against a limit of three, so l1 and l2 are forgotten and l3 to l5
    // stay. The lookup by ident answers a forgotten line with an empty string, and the saved
    // script holds the same three lines, oldest first.
    preset(QStringLiteral("Console/max_lines"), 3);
    start();
    const QList<entered>& typed = record_input();
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(run(QStringLiteral("print l%1").arg(i), QStringLiteral("\nl%1").arg(i)));
    ASSERT_EQ(typed.size(), 5);
    EXPECT_EQ(windows->console_input_line(typed.at(0).ident), QString());
    EXPECT_EQ(windows->console_input_line(typed.at(1).ident), QString());
    EXPECT_EQ(windows->console_input_line(typed.at(2).ident), QStringLiteral("print l3"));
    EXPECT_EQ(windows->console_input_line(typed.at(4).ident), QStringLiteral("print l5"));
    QTemporaryDir dir;
    script.file_to_save = dir.filePath(QStringLiteral("newest.script"));
    part<QAction>("act_save_script_file")->trigger();
    QFile saved(script.file_to_save);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("print l3\nprint l4\nprint l5\n"));
}

TEST_F(cmdline_test, its_layout_is_kept_under_console_across_a_restart)
{
    start();
    // Size and toolbar are changed to values that differ from the defaults, so finding them after
    // the restart can only come from the stored layout.
    con().show();
    con().resize(700, 520);
    part<QToolBar>("toolBar")->hide();
    stop_windows();
    start();
    EXPECT_FALSE(settings().value(QStringLiteral("Console/geometry")).toString().isEmpty());
    EXPECT_FALSE(settings().value(QStringLiteral("Console/state")).toString().isEmpty());
    EXPECT_EQ(con().size(), QSize(700, 520));
    // The console is not shown after the restart, so isVisible() would be false for each of its
    // children. isHidden() tells that the toolbar itself was hidden.
    EXPECT_TRUE(part<QToolBar>("toolBar")->isHidden());
}

// Installs the translator while the form already exists, so its texts have to change in place, not
// only when it is built.
TEST_F(cmdline_test, its_texts_are_translated_in_the_console_context)
{
    start();
    recording_translator translator;
    QCoreApplication::installTranslator(&translator);
    QApplication::processEvents();
    EXPECT_EQ(con().windowTitle(), QStringLiteral("<Command line>"));
    EXPECT_EQ(part<QAction>("act_load_script_file")->text(), QStringLiteral("<Load script file...>"));
    EXPECT_EQ(part<QToolBar>("toolBar")->windowTitle(), QStringLiteral("<Main toolbar>"));
    EXPECT_EQ(labels().at(0)->text(), QStringLiteral("<Ready>"));
    EXPECT_EQ(part<QRadioButton>("r_vezirozo")->text(), QStringLiteral("VEZirozo"));
    // The numbers appear inside the angle quotes, which shows that the pattern is translated first
    // and filled in afterwards.
    windows->console_show_executing(QUuid(), 2, 3, QStringLiteral("print"));
    EXPECT_EQ(labels().at(0)->text(), QStringLiteral("<Executing: 2 / 3>"));
    QCoreApplication::removeTranslator(&translator);
    for (const char* text : {"cmdline|Command line", "cmdline|Clear", "cmdline|Copy output", "cmdline|Ready"})
        EXPECT_TRUE(translator.asked.count(QString::fromLatin1(text))) << text;
    // The language's name is a proper name that must not even be offered for translation. The
    // unchanged button text alone would not show whether it had been asked for.
    EXPECT_FALSE(translator.asked.count(QStringLiteral("cmdline|VEZirozo")));
}

// Uses the program's real translations, unlike the test before it, and switches back to English to
// show that no Russian text sticks, the state label included.
TEST_F(cmdline_test, the_russian_interface_shows_the_console_in_russian)
{
    start();
    install_translators(QStringLiteral("ru_RU"));
    QApplication::processEvents();
    EXPECT_EQ(con().windowTitle(), QString::fromUtf8("Командная строка"));
    EXPECT_EQ(part<QAction>("act_clear")->text(), QString::fromUtf8("Очистить"));
    EXPECT_EQ(labels().at(0)->text(), QString::fromUtf8("Готово"));
    install_translators(QStringLiteral("en_US"));
    QApplication::processEvents();
    EXPECT_EQ(con().windowTitle(), QStringLiteral("Command line"));
    EXPECT_EQ(labels().at(0)->text(), QStringLiteral("Ready"));
}
