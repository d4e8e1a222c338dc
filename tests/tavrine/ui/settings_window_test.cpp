// The settings window's General, Behavior and Help pages with the real core: what an empty
// store shows, what OK, Apply and Cancel store, and what the core takes up after a store (the
// task limit, the device table's address form, password encryption on export).
#include "core/core_constants.h"
#include "model/program/languages.h"
#include "model/table/main_model.h"
#include "settings_fixture.h"
#include "title_probe.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFile>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolBar>

namespace {

namespace keys = core_constants::keys;
using ui_test::settings_fixture;

// Changes fields as a user would and compares three views of the outcome: the widgets, the stored
// settings and the state of the running core behind `c`. Most cases seed the store, open the
// window, change fields by object name and press a button, then read the store back. Where a
// setting has an effect, the core is asked directly, through its task limit, the address shown for
// a device or the text of an export.
class settings_window_test : public settings_fixture {
protected:
    // Adds the device straight to the core's flows, without the main window's own dialogs.
    QString add_device(const QString& password)
    {
        task_element e = task_element::with_new_ident();
        e.endpoint.host = QStringLiteral("127.0.0.5");
        e.endpoint.port = 34567;
        e.endpoint.user = QStringLiteral("admin");
        e.endpoint.password = password;
        // Derived from the endpoint, so it must come after the endpoint's fields are filled in.
        e.device = endpoint::to_device(e.endpoint);
        c->flows().add_task_element(e);
        return e.ident;
    }

    // Reads the first row only, so a device must have been added before.
    QString shown_address() { return c->flows().table_model()->at(0).display; }

    QByteArray exported()
    {
        const QString file = folder.filePath(QStringLiteral("export.csv"));
        // Clears the previous export, so a second call cannot read old contents if the export
        // writes nothing. An unreadable file gives an empty array.
        QFile::remove(file);
        c->window_slots().on_window_export(file);
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QCheckBox* check(const char* name) { return field<QCheckBox>(name); }
    QComboBox* combo(const char* name) { return field<QComboBox>(name); }

    QTemporaryDir folder;
};

}  // namespace

TEST_F(settings_window_test, an_empty_store_shows_the_defaults)
{
    open_settings();
    ASSERT_TRUE(dialog().isVisible());
    EXPECT_EQ(dialog().windowTitle(), "Settings");
    EXPECT_EQ(page(), 0);
    EXPECT_FALSE(check("f_use_hardware_revisions")->isChecked());
    EXPECT_EQ(combo("f_firmware_pack_functionality")->currentText(), "legacy");
    EXPECT_FALSE(check("f_device_address_display")->isChecked());
    EXPECT_TRUE(check("f_encrypt_passwords_on_export")->isChecked());
    // Compares the text, not the value, because zero is shown as words.
    EXPECT_EQ(field<QSpinBox>("f_limit_concurrent_tasks")->text(), "No limit");
    EXPECT_EQ(combo("f_functionality_switch")->currentText(), "Ask once");
    EXPECT_FALSE(check("f_help_execute_commands")->isChecked());
    // No item is chosen at all, which differs from choosing the first item, "Default".
    EXPECT_EQ(combo("f_help_language")->currentIndex(), -1);
    EXPECT_TRUE(field<QRadioButton>("o_behavior_click_common")->isChecked());
    EXPECT_EQ(combo("f_behavior_click_row")->currentText(), "None");
    // Common double click is the default, so only the choice for the whole row is open and the two
    // for single columns are greyed.
    EXPECT_TRUE(combo("f_behavior_click_row")->isEnabled());
    EXPECT_FALSE(combo("f_behavior_click_address")->isEnabled());
    EXPECT_FALSE(combo("f_behavior_click_status")->isEnabled());
}

TEST_F(settings_window_test, ok_without_touching_the_help_page_stores_an_empty_help_language)
{
    open_settings();
    press(QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog().isVisible());
    // Tests for the key itself, since reading a missing key would give an empty string as well.
    ASSERT_TRUE(settings().contains("Help/locale_override"));
    EXPECT_EQ(settings().value("Help/locale_override").toString(), "");
    EXPECT_EQ(settings().value(keys::limit_concurrent_tasks).toInt(), 0);
    // The policy is stored as the item's position: 0 Never, 1 Ask once, 2 Always ask.
    EXPECT_EQ(settings().value(keys::functionality_change_policy).toInt(), 1);
}

TEST_F(settings_window_test, the_page_tree_shows_each_page_autorun_below_scripting)
{
    open_settings();
    // The window opens on page 0, so General comes last, when reaching it needs a real change of
    // page. The numbers are stack indexes: Autorun is page 2 although it hangs below Scripting in
    // the tree.
    const struct {
        const char* title;
        int page;
    } cases[] = {{"Autorun", 2}, {"Help", 4}, {"Behavior", 3}, {"Scripting", 1}, {"General", 0}};
    for (const auto& c : cases) {
        go_to(c.title);
        EXPECT_EQ(page(), c.page) << c.title;
        // The double click that opens a page must not also accept the dialog.
        EXPECT_TRUE(dialog().isVisible());
    }
}

TEST_F(settings_window_test, individual_and_common_double_click_enable_their_own_choices)
{
    open_settings();
    go_to("Behavior");
    toggle("o_behavior_click_individual");
    EXPECT_FALSE(combo("f_behavior_click_row")->isEnabled());
    EXPECT_TRUE(combo("f_behavior_click_address")->isEnabled());
    EXPECT_TRUE(combo("f_behavior_click_status")->isEnabled());
    // Each Down moves one item on from "None" at 0, so the address ends at 1 and the status at 2,
    // the positions stored below.
    QTest::keyClick(combo("f_behavior_click_address"), Qt::Key_Down);
    QTest::keyClick(combo("f_behavior_click_status"), Qt::Key_Down);
    QTest::keyClick(combo("f_behavior_click_status"), Qt::Key_Down);
    EXPECT_EQ(combo("f_behavior_click_status")->currentText(), "Run task");
    press(QDialogButtonBox::Ok);
    EXPECT_FALSE(settings().value("Behavior/taskclick/common_settings").toBool());
    EXPECT_EQ(settings().value("Behavior/taskclick/address").toInt(), 1);
    EXPECT_EQ(settings().value("Behavior/taskclick/status").toInt(), 2);
    // The greyed common choice is stored too, with the value it had.
    EXPECT_EQ(settings().value("Behavior/taskclick/row").toInt(), 0);

    // Opened again to show that the choice comes back from the store, and that switching back
    // opens the common choice and greys the others.
    open_settings();
    EXPECT_TRUE(field<QRadioButton>("o_behavior_click_individual")->isChecked());
    toggle("o_behavior_click_common");
    EXPECT_TRUE(combo("f_behavior_click_row")->isEnabled());
    EXPECT_FALSE(combo("f_behavior_click_address")->isEnabled());
}

TEST_F(settings_window_test, apply_stores_and_the_core_takes_up_limit_address_form_and_export_encryption)
{
    // Added before the settings change, so the later checks show that an existing row is redrawn
    // and not only new ones.
    add_device(QStringLiteral("Pa55word"));
    EXPECT_EQ(shown_address(), "admin@127.0.0.5");
    EXPECT_FALSE(exported().contains("Pa55word"));

    open_settings();
    type_into("f_limit_concurrent_tasks", "3");
    toggle("f_device_address_display");
    toggle("f_encrypt_passwords_on_export");
    press(QDialogButtonBox::Apply);

    EXPECT_TRUE(dialog().isVisible());
    EXPECT_EQ(settings().value(keys::limit_concurrent_tasks).toInt(), 3);
    // Asks the task manager itself: a stored 3 alone would not show that the running core uses it.
    EXPECT_EQ(c->flows().task_manager().limit(), 3u);
    EXPECT_TRUE(settings().value(keys::short_device_address_display).toBool());
    EXPECT_EQ(shown_address(), "127.0.0.5");
    EXPECT_FALSE(settings().value(keys::encrypt_passwords_on_export).toBool());
    EXPECT_TRUE(exported().contains("Pa55word"));

    // Takes every change back, this time through OK, so both buttons are seen to reach the core. A
    // limit of 0 means no limit.
    type_into("f_limit_concurrent_tasks", "0");
    toggle("f_device_address_display");
    toggle("f_encrypt_passwords_on_export");
    press(QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog().isVisible());
    EXPECT_EQ(c->flows().task_manager().limit(), 0u);
    EXPECT_EQ(shown_address(), "admin@127.0.0.5");
    EXPECT_FALSE(exported().contains("Pa55word"));
}

TEST_F(settings_window_test, cancel_stores_nothing_and_the_next_showing_shows_what_is_stored)
{
    settings().setValue(keys::firmware_pack_functionality, "cindral");
    settings().setValue(keys::use_hardware_revisions, true);
    open_settings();
    EXPECT_EQ(combo("f_firmware_pack_functionality")->currentText(), "cindral");
    EXPECT_TRUE(check("f_use_hardware_revisions")->isChecked());
    toggle("f_use_hardware_revisions");
    type_into("f_limit_concurrent_tasks", "7");
    press(QDialogButtonBox::Cancel);
    EXPECT_FALSE(dialog().isVisible());
    EXPECT_TRUE(settings().value(keys::use_hardware_revisions).toBool());
    // Asks whether the key exists, because a missing limit would read as 0 just like a stored one.
    EXPECT_FALSE(settings().contains(keys::limit_concurrent_tasks));

    // A kind that names no item leaves the choice as it was.
    settings().setValue(keys::firmware_pack_functionality, "bogus");
    // Too large for a signed 32-bit number, where it would wrap to -294967296. The field has to
    // show 100 instead of a negative or empty limit.
    settings().setValue(keys::limit_concurrent_tasks, 4000000000u);
    open_settings();
    EXPECT_TRUE(check("f_use_hardware_revisions")->isChecked());
    // "cindral" is left from the first showing, not read from the store: the window keeps its
    // widgets between showings.
    EXPECT_EQ(combo("f_firmware_pack_functionality")->currentText(), "cindral");
    EXPECT_EQ(field<QSpinBox>("f_limit_concurrent_tasks")->value(), 100);
}

TEST_F(settings_window_test, the_functionality_switch_is_loaded_and_stored_as_shown)
{
    settings().setValue(keys::functionality_change_policy, 2);
    // The value was written past the window, so the core has to be told to read it.
    c->apply_settings();
    open_settings();
    EXPECT_EQ(combo("f_functionality_switch")->currentText(), "Always ask");
    // Two steps up from "Always ask": 2, 1, 0.
    QTest::keyClick(combo("f_functionality_switch"), Qt::Key_Up);
    QTest::keyClick(combo("f_functionality_switch"), Qt::Key_Up);
    EXPECT_EQ(combo("f_functionality_switch")->currentText(), "Never");
    press(QDialogButtonBox::Ok);
    EXPECT_EQ(settings().value(keys::functionality_change_policy).toInt(), 0);
    // No apply_settings call is needed here: OK hands the new policy to the core as well as to the
    // store.
    EXPECT_EQ(c->flows().behaviour_settings().functionality_change_policy, 0u);
    open_settings();
    EXPECT_EQ(combo("f_functionality_switch")->currentText(), "Never");
}

TEST_F(settings_window_test, a_language_change_reloads_the_behavior_page_and_keeps_the_others)
{
    open_settings();
    // One unsaved change on each of two pages, to tell the page that is reloaded from one that is
    // only retranslated.
    toggle("f_use_hardware_revisions");
    toggle("o_behavior_click_individual");
    // Sent straight to the window without installing another translator, so the texts stay English
    // and only the handling of the event is tested.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&dialog(), &change);
    EXPECT_TRUE(check("f_use_hardware_revisions")->isChecked());
    // The unsaved choice is gone, as the page was filled again from the store, which still has the
    // default.
    EXPECT_TRUE(field<QRadioButton>("o_behavior_click_common")->isChecked());
    // Refilling must replace the items; appending them would give 8.
    EXPECT_EQ(combo("f_behavior_click_row")->count(), 4);
    EXPECT_EQ(combo("f_help_language")->itemText(0), "Default");
}

TEST_F(settings_window_test, the_page_tree_follows_the_language_and_keeps_the_page_and_open_branches)
{
    open_settings();
    go_to(QStringLiteral("Autorun"));
    auto* tree = field<QTreeView>("groups");
    const int autorun_page = page();
    // The titles in tree order, parents before children.
    const auto titles = [tree] {
        // Walks two levels, which is as deep as this tree goes: the only children are those
        // directly below a top item.
        QStringList out;
        QAbstractItemModel* m = tree->model();
        for (int row = 0; row < m->rowCount(); ++row) {
            const QModelIndex top = m->index(row, 0);
            out.append(top.data().toString());
            for (int child = 0; child < m->rowCount(top); ++child)
                out.append(m->index(child, 0, top).data().toString());
        }
        return out;
    };
    ASSERT_EQ(titles(), QStringList({"General", "Scripting", "Autorun", "Behavior", "Help"}));

    choose_language(QStringLiteral("Russian (русский)"));
    ASSERT_EQ(ui_language(), "ru_RU");
    EXPECT_EQ(titles(), QString::fromUtf8("Общие|Сценарии|Автозапуск|Поведение|Справка").split(QLatin1Char('|')));
    // Still on the Autorun page, with its branch open and its item current.
    EXPECT_EQ(page(), autorun_page);
    // Indexes are fetched after the switch, because refilling the tree makes those taken earlier
    // invalid.
    const QModelIndex scripting = tree->model()->index(1, 0);
    EXPECT_TRUE(tree->isExpanded(scripting));
    EXPECT_EQ(tree->currentIndex(), tree->model()->index(0, 0, scripting));
    // A page is still reached through the refilled tree.
    go_to(QString::fromUtf8("Справка"));
    // Each tree item carries its stack index in UserRole. Help is the fourth top item, row 3, yet
    // its page is 4, since Autorun takes a page but no top row.
    EXPECT_EQ(page(), tree->model()->index(3, 0).data(Qt::UserRole).toInt());
}

TEST_F(settings_window_test, every_label_and_check_box_of_every_page_shows_whole_in_both_languages)
{
    open_settings();
    auto* pages = field<QStackedWidget>("fields");
    for (const char* language : {"English (American English)", "Russian (русский)"}) {
        SCOPED_TRACE(language);
        choose_language(QString::fromUtf8(language));
        for (int i = 0; i < pages->count(); ++i) {
            // Set on the stack directly, since the tree's titles change with the language and play
            // no part here.
            pages->setCurrentIndex(i);
            // Lets pending layout work finish; before that the widths could still be those of the
            // previous language or page.
            QApplication::processEvents();
            QWidget* shown = pages->currentWidget();
            QStringList cut;
            // Hides the fixture's check() within the loop. A text counts as cut when its widget is
            // narrower than its size hint; hidden widgets and empty texts are passed over.
            const auto check = [&cut](QWidget* w, const QString& text) {
                if (w->isVisible() && !text.isEmpty() && w->width() < w->sizeHint().width())
                    cut.append(QStringLiteral("%1 \"%2\": %3 px needed, %4 shown")
                                   .arg(w->objectName(), text, QString::number(w->sizeHint().width()),
                                        QString::number(w->width())));
            };
            // Labels that wrap are left out, because they may rightly be narrower than their hint
            // and use more lines.
            for (QLabel* label : shown->findChildren<QLabel*>())
                if (!label->wordWrap())
                    check(label, label->text());
            for (QAbstractButton* button : shown->findChildren<QAbstractButton*>())
                if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
                    check(button, button->text());
            // Comparing with an empty list makes a failure print every cut text with its widths,
            // not just the first.
            EXPECT_EQ(cut, QStringList()) << "page " << i;
        }
    }
}

TEST_F(settings_window_test, the_language_action_translates_the_window_but_not_what_it_stores)
{
    open_settings();
    choose_language(QStringLiteral("Russian (русский)"));
    ASSERT_EQ(ui_language(), "ru_RU");
    EXPECT_EQ(dialog().windowTitle(), QString::fromUtf8("Настройки"));
    EXPECT_EQ(field<QLabel>("l_use_hardware_revisions")->text(), QString::fromUtf8("Использовать аппаратные ревизии:"));
    EXPECT_EQ(combo("f_functionality_switch")->currentText(), QString::fromUtf8("Спросить один раз"));
    // Item 2 is "Run task" in English: translation keeps the positions, which matters because the
    // double-click choices are stored by position.
    EXPECT_EQ(combo("f_behavior_click_row")->itemText(2), QString::fromUtf8("Запустить задачу"));
    EXPECT_EQ(combo("f_help_language")->itemText(0), QString::fromUtf8("По умолчанию"));
    EXPECT_EQ(field<QToolBar>("scripting_editing_toolbar")->actions().at(0)->text(),
              QString::fromUtf8("Новое действие..."));
    EXPECT_EQ(field<QAbstractButton>("script_autorun_add_btn")->text(), QString::fromUtf8("Добавить..."));
    // The back-end kinds are stored by their text, which no language changes.
    EXPECT_EQ(combo("f_firmware_pack_functionality")->currentText(), "legacy");
    press(QDialogButtonBox::Ok);
    EXPECT_EQ(settings().value(keys::firmware_pack_functionality).toString(), "legacy");
    // Stored by position, so "Ask once" gives 1 in Russian too.
    EXPECT_EQ(settings().value(keys::functionality_change_policy).toInt(), 1);
}

TEST_F(settings_window_test, both_languages_show_the_buttons_in_qts_own_words_and_every_title_whole)
{
    // Qt's own texts come from the system's Qt translations (Debian's qttranslations5-l10n).
    const struct {
        const char* language;
        QStringList buttons;  // OK, Cancel, Apply
    } cases[] = {
        {"English (American English)", {"OK", "Cancel", "Apply"}},
        {"Russian (русский)", {"OK", "Отмена", "Применить"}},
        {"English (American English)", {"OK", "Cancel", "Apply"}},
    };
    // Opened once before the loop, so each switch acts on a window that already exists. The third
    // case returns to English, which shows that the Russian button texts are replaced again. The
    // restart below covers a window created in Russian.
    open_settings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        choose_language(QString::fromUtf8(c.language));
        // The "&" that marks a keyboard shortcut is stripped before comparing, as its presence and
        // place may vary with the translation and platform.
        QStringList buttons;
        for (QDialogButtonBox::StandardButton b :
             {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Apply})
            buttons.append(field<QDialogButtonBox>("buttons")->button(b)->text().remove(QLatin1Char('&')));
        EXPECT_EQ(buttons, c.buttons);
        // The page tree's titles with every branch open, as far as a user opens them, and the
        // group boxes' titles show whole, none cut short.
        EXPECT_EQ(ui_test::cut_titles(dialog()), QStringList());
    }
    // After a restart with Russian stored the window is made in Russian.
    choose_language(QStringLiteral("Russian (русский)"));
    // The language is chosen before the stop, so the new start has only the stored choice to go
    // by.
    stop_windows();
    ASSERT_TRUE(start_windows());
    ASSERT_EQ(ui_language(), "ru_RU");
    open_settings();
    EXPECT_EQ(field<QDialogButtonBox>("buttons")->button(QDialogButtonBox::Cancel)->text(),
              QString::fromUtf8("Отмена"));
    EXPECT_EQ(ui_test::cut_titles(dialog()), QStringList());
}
