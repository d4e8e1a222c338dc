// The help window in a real (offscreen) Qt platform, driven as a person does: index entries
// activated with the keyboard, links clicked with the mouse, the search field typed into. Its
// settings live in a settings file of the test's own.
#include "help_probe.h"
#include "key_typing.h"
#include "model/program/languages.h"
#include "model/program/settings_store.h"
#include "ui/help.h"

#include <QApplication>
#include <QLineEdit>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

using help_probe::click_link;
using help_probe::show_index_entry;

// Tests the help window alone, over a settings file in a temporary directory that is new for each
// test. A test writes settings, calls open(), chooses index entries or clicks links with the
// help_probe functions, and then reads the page text, the settings or the recorded command links.
// open() has to come first, because index(), doc(), search() and record_clicks() all use the
// current window. Some tests switch the interface language of the whole process and therefore
// switch it back to English before they end.
class help_window_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<settings_store>(dir.filePath("tq.config"));
    }

    // A window over the settings as they are now.
    help& open()
    {
        // On a second call the new window is built before the old one is destroyed. Pointers taken
        // from the old window's widgets are dead after that, so tests fetch them again through
        // index() and doc().
        window = std::make_unique<help>(settings.get());
        window->show();
        // Lets the window be shown and laid out before a test clicks at positions on the page.
        QApplication::processEvents();
        return *window;
    }

    // The accessors look the widget up by object name on each call, so they follow the window that
    // open() last made.
    QTreeWidget* index() { return window->findChild<QTreeWidget*>("index"); }
    QTextBrowser* doc() { return window->findChild<QTextBrowser*>("doc"); }
    QLineEdit* search() { return window->findChild<QLineEdit*>("search"); }
    QString page_text() { return doc()->toPlainText(); }

    // The command links the window handed on, as "command|execute".
    void record_clicks()
    {
        QStringList* out = &clicked;
        // With the window as context object the connection ends together with it; after another
        // open(), record_clicks() would have to be called again.
        QObject::connect(window.get(), &help::cmd_clicked, window.get(),
                         [out](const QString& cmd, bool execute) { out->append(cmd + (execute ? "|1" : "|0")); });
    }

    // Members are destroyed in reverse order: the window goes before the settings it points to,
    // and the settings before the directory that holds their file.
    QTemporaryDir dir;
    std::unique_ptr<settings_store> settings;
    std::unique_ptr<help> window;
    QStringList clicked;
};

// The character format inside the first occurrence of the text in the view, after the
// occurrence of "after" when given.
QTextCharFormat format_at(QTextBrowser* view, const QString& text, const QString& after = {})
{
    QTextCursor from(view->document());
    if (!after.isEmpty())
        from = view->document()->find(after);
    const QTextCursor found = view->document()->find(text, from);
    EXPECT_FALSE(found.isNull()) << text.toStdString();
    QTextCursor inside(view->document());
    // A cursor reports the format of the character before it. For a match starting at 120 the
    // cursor goes to 121 and gives the format of character 120; at 120 itself it would give that
    // of the text in front.
    inside.setPosition(found.selectionStart() + 1);
    return inside.charFormat();
}

TEST_F(help_window_test, form_has_its_parts_and_an_index_of_four_pages_with_an_empty_view)
{
    help& w = open();
    EXPECT_EQ(w.objectName(), "help");
    EXPECT_EQ(w.windowTitle(), "Help");
    EXPECT_EQ(w.size(), QSize(800, 600));
    EXPECT_TRUE(w.isSizeGripEnabled());
    EXPECT_NE(w.findChild<QSplitter*>("splitter"), nullptr);
    EXPECT_TRUE(index()->isHeaderHidden());
    // With openLinks off the browser does not navigate by itself; it only emits anchorClicked, and
    // the window decides what a link does.
    EXPECT_FALSE(doc()->openLinks());
    EXPECT_EQ(search()->placeholderText(), "Search...");
    EXPECT_TRUE(search()->isClearButtonEnabled());

    ASSERT_EQ(index()->topLevelItemCount(), 2);
    QTreeWidgetItem* scripting = index()->topLevelItem(0);
    QTreeWidgetItem* settings_item = index()->topLevelItem(1);
    EXPECT_EQ(scripting->text(0), "Scripting");
    // The heading carries 0 and has no page of its own; choosing it leaves the view as it is.
    EXPECT_EQ(scripting->data(0, Qt::UserRole).toUInt(), 0u);
    EXPECT_TRUE(scripting->isExpanded());
    ASSERT_EQ(scripting->childCount(), 2);
    EXPECT_EQ(scripting->child(0)->text(0), "Built-in commands");
    EXPECT_EQ(scripting->child(0)->data(0, Qt::UserRole).toUInt(), 1u);
    EXPECT_EQ(scripting->child(1)->text(0), "Lua reference");
    EXPECT_EQ(scripting->child(1)->data(0, Qt::UserRole).toUInt(), 2u);
    EXPECT_EQ(settings_item->text(0), "Settings");
    EXPECT_EQ(settings_item->data(0, Qt::UserRole).toUInt(), 65535u);
    // No page is loaded until an entry is chosen.
    EXPECT_TRUE(page_text().trimmed().isEmpty());
}

TEST_F(help_window_test, reference_pages_come_in_the_language_of_the_override_and_fall_back_to_english)
{
    struct page_case {
        // The override picks the language of the page alone. The index keeps the interface
        // language, so entry is English in all the rows while title is in the language of the page
        // expected.
        const char* override_locale;
        const char* entry;
        const char* title;
    };
    const page_case cases[] = {
        {"en_US", "Built-in commands", "Built-in commands"},
        {"ru_RU", "Built-in commands", "Встроенные команды"},
        {"en_US", "Lua reference", "Lua reference"},
        {"ru_RU", "Lua reference", "Справочник Lua"},
        // No pages exist in this language: the English ones are shown.
        {"de_DE", "Built-in commands", "Built-in commands"},
        {"de_DE", "Lua reference", "Lua reference"},
    };
    for (const page_case& pc : cases) {
        SCOPED_TRACE(std::string(pc.override_locale) + " " + pc.entry);
        // Written before open(), so the new window starts with the override of this row.
        settings->setValue("Help/locale_override", QString::fromLatin1(pc.override_locale));
        open();
        show_index_entry(index(), QString::fromUtf8(pc.entry));
        EXPECT_TRUE(page_text().startsWith(QString::fromUtf8(pc.title))) << page_text().left(80).toStdString();
    }
}

TEST_F(help_window_test, the_shared_style_sheet_is_inserted_into_every_page)
{
    settings->setValue("Help/locale_override", "en_US");
    open();
    show_index_entry(index(), "Built-in commands");
    // Pages carry "%%%" inside their style element as the place for the sheet; finding it here
    // would mean the sheet was not put in.
    EXPECT_FALSE(doc()->toHtml().contains("%%%"));
    // "a.cmd": blue command links; "span.arg": grey italic arguments; "span.entry_code_l": the
    // bold "$" that leads a usage line.
    const QTextCharFormat link = help_probe::link_fragment(doc(), "special://tq_command/devices.scan").charFormat();
    EXPECT_TRUE(link.isAnchor());
    EXPECT_EQ(link.foreground().color(), QColor(Qt::blue));
    const QTextCharFormat arg = format_at(doc(), "file name");
    EXPECT_TRUE(arg.fontItalic());
    EXPECT_EQ(arg.foreground().color(), QColor("gray"));
    QTextCursor dollar = doc()->document()->find("$");
    ASSERT_FALSE(dollar.isNull());
    // The cursor returned by find() stands behind the match, so its format is that of the "$"
    // itself.
    EXPECT_EQ(dollar.charFormat().fontWeight(), QFont::Bold);

    // The settings page carries the same sheet: its states are blue.
    show_index_entry(index(), "Settings");
    // The search starts behind "Current:" so that the displayed state is examined and not an
    // earlier mention of the same code.
    EXPECT_EQ(format_at(doc(), "en_US", "Current:").foreground().color(), QColor(Qt::blue));
}

TEST_F(help_window_test, activating_the_heading_keeps_what_the_view_shows)
{
    settings->setValue("Help/locale_override", "en_US");
    open();
    show_index_entry(index(), "Scripting");
    // Before any page was shown, the heading leaves the view empty; further down, with a page
    // open, it leaves that page.
    EXPECT_TRUE(page_text().trimmed().isEmpty());
    show_index_entry(index(), "Lua reference");
    const QString lua = page_text();
    show_index_entry(index(), "Scripting");
    EXPECT_EQ(page_text(), lua);
}

TEST_F(help_window_test, settings_page_shows_the_state_and_its_links_change_the_settings)
{
    settings->setValue("Help/locale_override", "en_US");
    open();
    show_index_entry(index(), "Settings");
    EXPECT_TRUE(page_text().contains("Current: en_US")) << page_text().toStdString();
    EXPECT_TRUE(page_text().contains("Running commands from the help: disabled"));

    click_link(doc(), "special://set_lang/default");
    EXPECT_EQ(settings->value("Help/locale_override").toString(), QString());
    // A missing key would read back as an empty string too, so this is what shows that the link
    // stores the key instead of removing it.
    EXPECT_TRUE(settings->contains("Help/locale_override"));
    EXPECT_TRUE(page_text().contains("Current: default")) << page_text().toStdString();

    click_link(doc(), "special://set_lang/ru_RU");
    EXPECT_EQ(settings->value("Help/locale_override").toString(), "ru_RU");
    // The click shows the page again at once in the chosen language, without a new choice in the
    // index.
    EXPECT_TRUE(page_text().startsWith(QString::fromUtf8("Настройки справки")));
    EXPECT_TRUE(page_text().contains(QString::fromUtf8("Сейчас: ru_RU")));

    // Clicked on the Russian page, which therefore has to carry the same language links as the
    // English one.
    click_link(doc(), "special://set_lang/en_US");
    EXPECT_TRUE(page_text().contains("Current: en_US"));

    // The execution link offers the opposite of the state; two clicks give the first value back.
    click_link(doc(), "special://execute_commands/1");
    EXPECT_TRUE(settings->value("Help/execute_commands").toBool());
    EXPECT_TRUE(page_text().contains("Running commands from the help: enabled"));
    // click_link fails when the page has no such link, so this step also proves that the page was
    // rebuilt with the opposite link after the first click.
    click_link(doc(), "special://execute_commands/0");
    EXPECT_FALSE(settings->value("Help/execute_commands").toBool());
    EXPECT_TRUE(page_text().contains("Running commands from the help: disabled"));
}

TEST_F(help_window_test, an_override_from_an_edited_settings_file_is_shown_as_text)
{
    settings->setValue("Help/locale_override", "<b>xx</b>");
    open();
    show_index_entry(index(), "Settings");
    // The plain text of the view still has the tags, so the value was escaped on its way into the
    // page; inserted as HTML it would read "Current: xx".
    EXPECT_TRUE(page_text().contains("Current: <b>xx</b>")) << page_text().toStdString();
}

TEST_F(help_window_test, command_links_hand_on_the_whole_command_with_the_execution_setting)
{
    settings->setValue("Help/locale_override", "en_US");
    open();
    record_clicks();
    show_index_entry(index(), "Built-in commands");
    click_link(doc(), "special://tq_command/client.disable");
    // Nothing has written Help/execute_commands in this new settings file, so the flag handed on
    // is off by default.
    EXPECT_EQ(clicked, QStringList{"client.disable|0"});

    // The setting is read again when a page is chosen.
    settings->setValue("Help/execute_commands", true);
    // Choosing the entry that is already shown is enough to have the setting read again.
    show_index_entry(index(), "Built-in commands");
    click_link(doc(), "special://tq_command/devices.scan");
    EXPECT_EQ(clicked, (QStringList{"client.disable|0", "devices.scan|1"}));
}

TEST_F(help_window_test, links_of_other_schemes_and_without_a_path_do_nothing)
{
    settings->setValue("Help/locale_override", "en_US");
    open();
    record_clicks();
    show_index_entry(index(), "Settings");
    const QString before = page_text();
    // One case for each way to be ignored: a wrong scheme with a known host, a command link with a
    // bare slash, one with no path at all, an unknown host, and a language link that names no
    // language.
    for (const char* url : {"http://tq_command/version", "special://tq_command/", "special://tq_command",
                            "special://unknown/1", "special://set_lang"}) {
        SCOPED_TRACE(url);
        // Emitted directly because these addresses are made up for the test and click_link needs a
        // link drawn on the page. The handler has run by the time emit returns.
        emit doc()->anchorClicked(QUrl(QString::fromLatin1(url)));
    }
    EXPECT_TRUE(clicked.isEmpty());
    EXPECT_EQ(page_text(), before);
    // Guards the last address of the list: a language link without a path must not overwrite the
    // override.
    EXPECT_EQ(settings->value("Help/locale_override").toString(), "en_US");
}

TEST_F(help_window_test, typing_finds_the_first_match_and_return_steps_through_the_matches_and_wraps)
{
    settings->setValue("Help/locale_override", "en_US");
    open();
    show_index_entry(index(), "Lua reference");
    const QString text = page_text();
    // "tavrine.devices." occurs in the three device functions' headings and usage lines.
    const QString wanted = "tavrine.devices.";
    QList<int> starts;
    // Collects the expected matches independently of the window, ignoring case as the search field
    // does. The offsets are later compared with cursor positions, so the page's plain text has to
    // match the document character for character.
    for (int at = text.indexOf(wanted, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(wanted, at + 1, Qt::CaseInsensitive))
        starts.append(at);
    ASSERT_GE(starts.size(), 3);

    search()->setFocus();
    type_text(search(), wanted);
    EXPECT_EQ(doc()->textCursor().selectedText(), wanted);
    EXPECT_EQ(doc()->textCursor().selectionStart(), starts.at(0));

    // The loop takes one step more than there are further matches. With 6 matches, steps 1 to 5
    // land on starts 1 to 5, and step 6 gives 6 % 6 = 0, the wrap to the first match.
    for (int i = 1; i <= starts.size(); ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(search(), &press);
        EXPECT_EQ(doc()->textCursor().selectionStart(), starts.at(i % starts.size())) << "step " << i;
    }

    // Typing more jumps to the first match again, wherever the cursor stood.
    type_text(search(), "s");
    EXPECT_EQ(doc()->textCursor().selectedText(), "tavrine.devices.s");
    EXPECT_EQ(doc()->textCursor().selectionStart(), text.indexOf("tavrine.devices.s", 0, Qt::CaseInsensitive));
}

TEST_F(help_window_test, a_language_change_retranslates_the_form_and_shows_the_page_again_in_the_new_language)
{
    open();
    show_index_entry(index(), "Built-in commands");
    EXPECT_TRUE(page_text().startsWith("Built-in commands"));

    install_translators("ru_RU");
    // Delivers the language change events that Qt posts to the windows; the form is checked only
    // after that.
    QApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Справка"));
    EXPECT_EQ(search()->placeholderText(), QString::fromUtf8("Поиск..."));
    EXPECT_EQ(index()->topLevelItem(0)->text(0), QString::fromUtf8("Сценарии"));
    EXPECT_EQ(index()->topLevelItem(1)->text(0), QString::fromUtf8("Настройки"));
    // Without an override the pages follow the interface language.
    EXPECT_TRUE(page_text().startsWith(QString::fromUtf8("Встроенные команды"))) << page_text().left(40).toStdString();

    // The translators belong to the process, so English has to return for the tests that follow.
    // The checks above are EXPECTs, which let the test reach this line even when one fails.
    install_translators("en_US");
    QApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), "Help");
    EXPECT_EQ(index()->topLevelItem(0)->child(0)->text(0), "Built-in commands");
    EXPECT_TRUE(page_text().startsWith("Built-in commands"));
}

TEST_F(help_window_test, after_a_language_change_the_heading_still_shows_nothing_new)
{
    open();
    show_index_entry(index(), "Scripting");
    // Showing the current entry again after the switch must treat the heading as before: no page
    // appears in the empty view.
    install_translators("ru_RU");
    QApplication::processEvents();
    EXPECT_TRUE(page_text().trimmed().isEmpty());
    install_translators("en_US");
    QApplication::processEvents();
}

TEST(help_text_files, read_up_to_a_zero_byte_and_empty_when_missing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("page.html");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given because a QByteArray made from the pointer alone would end before the
    // zero byte. In UTF-8 the six Cyrillic letters take 12 bytes and "<b>" takes 3, so the zero
    // byte is the 16th.
    file.write(QByteArray("Привет<b>\0rest", 16));
    // Closing flushes the bytes to disk before the file is read by its path.
    file.close();
    EXPECT_EQ(read_text_file(path), QString::fromUtf8("Привет<b>"));
    // A missing file gives an empty string, not an error the caller has to handle.
    EXPECT_EQ(read_text_file(dir.filePath("missing.html")), QString());
}

TEST(help_text_files, fields_are_filled_everywhere_and_case_sensitively)
{
    // The field name is passed without its percent signs: "a" fills both "%%a%%" places and leaves
    // "%%A%%" alone.
    EXPECT_EQ(fill_field("%%a%% and %%a%%, not %%A%%", "a", "x"), "x and x, not %%A%%");
    // The style marker has to survive filling fields, so three percent signs without a name are
    // left untouched.
    EXPECT_EQ(fill_field("%%%", "a", "x"), "%%%");
}

}  // namespace
