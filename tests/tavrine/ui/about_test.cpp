// The about dialog as the main window runs it: version, build, platform, the capabilities and
// the plug-ins as they are when it opens, its link handed to the desktop through the dialogs,
// and its texts again after a language change.
#include "model/program/capabilities.h"
#include "ui/about.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QTabWidget>
#include <QTableWidget>

namespace {

using ui_test::window_fixture;

// Each test gets a running main window first, then looks at the dialog inside the callback given
// to open(), where the dialog is known to exist. Widgets are found by object name through in(),
// and table rows are compared as lists of texts through row().
class about_test : public window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        // A fatal failure here keeps the test body from running, so the tests can use the windows
        // without checking them again.
        ASSERT_TRUE(start_windows_past_the_warning());
    }

    // Opens the dialog from the main window; `look` sees it while it runs.
    void open(const std::function<void(QDialog&)>& look)
    {
        // The dialog is ended with Rejected once `look` returns. The handler holds `look` by
        // reference, so it has to be taken out of `script` again before open() returns, or a later
        // dialog would call into a dead object.
        script.act = [&](QDialog& d) {
            look(d);
            return int(QDialog::Rejected);
        };
        action("act_about")->trigger();
        script.act = nullptr;
    }

    // The name must be the widget's object name and T its class: findChild gives null otherwise,
    // and the callers use the result directly.
    template <typename T>
    static T* in(QDialog& d, const char* name)
    {
        return d.findChild<T*>(QString::fromLatin1(name));
    }

    static QStringList row(QTableWidget* t, int r)
    {
        QStringList out;
        for (int col = 0; col < t->columnCount(); ++col)
            out.append(t->item(r, col) ? t->item(r, col)->text() : QStringLiteral("<none>"));
        return out;
    }
};

}  // namespace

TEST_F(about_test, shows_version_build_platform_and_every_capability)
{
    open([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("About"));
        EXPECT_EQ(in<QLabel>(d, "l_title")->text(), QStringLiteral("Tavrine"));
        EXPECT_EQ(in<QLabel>(d, "l_version")->text(),
                  QStringLiteral("Version: <span style='font-weight: bold;'>%1</span> (05.11.2024 06:57)")
                      .arg(version_text()));
        EXPECT_EQ(in<QLabel>(d, "l_platform")->text(), QStringLiteral("Platform: Linux 64 bit"));
        EXPECT_TRUE(in<QLabel>(d, "label")->text().contains(QStringLiteral("Experimental edition")));
        EXPECT_EQ(in<QTabWidget>(d, "tabWidget")->currentIndex(), 0);

        auto* caps = in<QTableWidget>(d, "list_caps");
        const QVariantMap expected = capabilities();
        // A failed ASSERT leaves only the lambda, not the test; the dialog is still closed and the
        // check after open() still runs.
        ASSERT_EQ(caps->rowCount(), expected.size());
        int r = 0;
        // QVariantMap iterates in key order, so this also requires the table to be sorted by
        // capability name.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it, ++r) {
            // Booleans are shown as words: true must read "yes", where toString() would give
            // "true".
            const QString value =
                it.value().type() == QVariant::Bool ? (it.value().toBool() ? "yes" : "no") : it.value().toString();
            EXPECT_EQ(row(caps, r), (QStringList{it.key(), value}));
        }
        // A literal check beside the computed ones, which would also pass if capabilities() itself
        // changed.
        EXPECT_EQ(row(caps, 0), (QStringList{"ci_support", "yes"}));
        EXPECT_EQ(caps->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(in<QTableWidget>(d, "list_plugins")->rowCount(), 0);
    });
    EXPECT_EQ(script.of(QStringLiteral("run ")), QStringList{"run about"});
}

TEST_F(about_test, a_plugin_loaded_since_the_start_is_listed_the_next_time)
{
    // QStringLiteral needs the macro to expand to a string literal, which the build has to define.
    const QString file = QStringLiteral(TAVRINE_TEST_PLUGIN_FILE);
    ASSERT_TRUE(run_command(QStringLiteral("plugins.load ") + file));
    open([&](QDialog& d) {
        auto* plugins = in<QTableWidget>(d, "list_plugins");
        ASSERT_EQ(plugins->rowCount(), 1);
        const QStringList cells = row(plugins, 0);
        EXPECT_EQ(cells.at(0), QStringLiteral("test.valid"));
        EXPECT_EQ(cells.at(1), QFileInfo(file).fileName());
        // The status as the loader says it, its first letter upper-cased.
        EXPECT_TRUE(cells.at(2).at(0).isUpper()) << cells.at(2).toStdString();
        // The test program runs portable: the tool tip is the file name.
        EXPECT_EQ(plugins->item(0, 1)->toolTip(), QFileInfo(file).fileName());
    });
    // The second opening must give an empty table, which shows that the list is read again each
    // time and not kept from the first.
    ASSERT_TRUE(run_command(QStringLiteral("plugins.unload test.valid")));
    open([](QDialog& d) { EXPECT_EQ(in<QTableWidget>(d, "list_plugins")->rowCount(), 0); });
}

TEST_F(about_test, the_link_goes_to_the_desktop_through_the_dialogs_and_a_language_change_refills_everything)
{
    open([](QDialog& d) {
        auto* legal = in<QLabel>(d, "l_copyright");
        // With openExternalLinks on, QLabel would open the link itself and not emit linkActivated,
        // passing the dialogs by.
        EXPECT_FALSE(legal->openExternalLinks());
        // As a click on the label's link gives it.
        const QString link = QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(legal->text()).captured(1);
        ASSERT_FALSE(link.isEmpty()) << legal->text().toStdString();
        emit legal->linkActivated(link);

        // Emptied first, so that what is found after the event can come only from the refill.
        in<QTableWidget>(d, "list_caps")->setRowCount(0);
        in<QLabel>(d, "l_version")->clear();
        QEvent change(QEvent::LanguageChange);
        // sendEvent delivers before it returns, so the event may live on the stack and the results
        // can be checked at once.
        QApplication::sendEvent(&d, &change);
        EXPECT_EQ(in<QTableWidget>(d, "list_caps")->rowCount(), capabilities().size());
        EXPECT_TRUE(in<QLabel>(d, "l_version")->text().startsWith(QStringLiteral("Version: ")));
        EXPECT_EQ(in<QTableWidget>(d, "list_caps")->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
    });
    EXPECT_EQ(script.of(QStringLiteral("url ")), QStringList{"url https://korbel.example/"});
}
