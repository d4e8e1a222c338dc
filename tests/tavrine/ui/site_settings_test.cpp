// An installed tool with a site-wide settings file, in window mode with the real core: what a
// user removes or turns off of the site's entries stays so after a restart, while what the user
// left alone still follows the site.
#include "core/menus.h"
#include "scripting/actions_db.h"
#include "ui_fixture.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {

using ui_test::window_fixture;

// Both ids are written without braces, the form the site file's keys and its layout list use.
// Calls into quick_actions() want them wrapped, as in "{11111111-...}", so each lookup or removal
// below adds the braces itself.
const QString site_action = QStringLiteral("11111111-1111-1111-1111-111111111111");
const QString kept_action = QStringLiteral("22222222-2222-2222-2222-222222222222");

// The title goes unescaped into the JSON, and arg() fills both places marked %1: "Site action"
// gives that title and the value "echo Site action". A title with a quote or a backslash would
// break the JSON.
QString action_text(const QString& title)
{
    return QStringLiteral("{\"icon\":\"\",\"mode\":0,\"title\":\"%1\",\"value\":\"echo %1\"}").arg(title);
}

class site_settings_test : public window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        installed = true;
        // The variables must be redirected before standardLocations() is asked below, as Qt reads
        // them at that call. The old values are kept for TearDown.
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            saved_.append({name, qgetenv(name)});
            qputenv(name, QFile::encodeName(program_dir.filePath(QString::fromLatin1(name))));
        }
        // Qt lists the user's own data folder first and the system-wide ones from XDG_DATA_DIRS
        // after it. With one folder in that variable, the last entry is the site's.
        const QString site_folder = QStandardPaths::standardLocations(QStandardPaths::DataLocation).last();
        // Stops the set-up before anything is created if the folder lies outside the test's own
        // directory.
        ASSERT_TRUE(site_folder.startsWith(program_dir.filePath(QStringLiteral("XDG_DATA_DIRS"))))
            << site_folder.toStdString();
        ASSERT_TRUE(QDir().mkpath(site_folder));
        site_file = QDir(site_folder).filePath(QStringLiteral("tq.config"));
    }

    void TearDown() override
    {
        // The base closes down first, while the variables still point into the test's folders.
        window_fixture::TearDown();
        // qgetenv() gives a null array for a variable that was not set. Such a variable is unset
        // again, since putting back an empty value would leave it defined.
        for (const auto& [name, value] : saved_)
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
    }

    // The administrator's file.
    void write_site(const QMap<QString, QVariant>& values) const
    {
        // QSettings merges into an existing file, so a key missing from values would survive from
        // the earlier write.
        QFile::remove(site_file);
        // The destructor writes the file out, so it is complete when this method returns.
        QSettings site(site_file, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            site.setValue(it.key(), it.value());
    }

    // The quick actions there are (whether on the toolbar or not), by title.
    QStringList action_titles() const
    {
        QStringList titles;
        // An id whose title comes back empty counts as deleted. The order is fixed, so the result
        // can be compared with a literal list.
        for (const QString& uuid : {site_action, kept_action}) {
            const QString title = c->quick_actions().find_action(QStringLiteral("{%1}").arg(uuid)).title;
            if (!title.isEmpty())
                titles.append(title);
        }
        return titles;
    }

    QString site_file;

private:
    QList<std::pair<const char*, QByteArray>> saved_;
};

}  // namespace

TEST_F(site_settings_test, what_the_user_removes_of_the_sites_entries_stays_removed_after_a_restart)
{
    const QMap<QString, QVariant> site{
        {QStringLiteral("QuickActions/Actions/") + site_action, action_text(QStringLiteral("Site action"))},
        {QStringLiteral("QuickActions/Actions/") + kept_action, action_text(QStringLiteral("Kept action"))},
        {QStringLiteral("QuickActions/layout"), QStringLiteral("[\"%1\",\"%2\"]").arg(site_action, kept_action)},
        {QStringLiteral("Window/mv/ma"), true},
        {QStringLiteral("Window/mv/mo"), true},
        {QStringLiteral("Extended/menu_options/reset_only_network"), true},
        {QStringLiteral("Extended/menu_options/wait_after_reboot"), true},
    };
    write_site(site);
    script.remember = true;
    ASSERT_TRUE(start_windows());

    // Each removed() runs twice: it must be false under the site's values and true after the
    // restart. The lambdas capture by reference, so the second run reads the core and the settings
    // of the new start.
    const struct {
        const char* what;
        std::function<void()> remove;
        std::function<bool()> removed;
    } cases[] = {
        {"a quick action deleted",
         [&] {
             c->quick_actions().remove_actions({QStringLiteral("{%1}").arg(site_action)});
             c->quick_actions().save(settings());
         },
         [&] { return action_titles() == QStringList{QStringLiteral("Kept action")}; }},
        // The window keeps whether each menu is open as it closes: neither is.
        {"the actions menu closed", [] {},
         [&] { return !settings().value(QStringLiteral("Window/mv/ma"), false).toBool(); }},
        {"the options menu closed", [] {},
         [&] { return !settings().value(QStringLiteral("Window/mv/mo"), false).toBool(); }},
        {"a menu option set back to its default",
         [&] { c->menus().on_window_option_menu_executed(QStringLiteral("reset_only_network_settings"), {}, false); },
         [&] { return !c->menus().options().reset_only_network; }},
    };
    // Checking first that the entry is still there proves that the site's value took effect.
    // Otherwise an entry that was never loaded would pass as removed.
    for (const auto& x : cases) {
        EXPECT_FALSE(x.removed()) << x.what;
        x.remove();
    }
    stop_windows();

    // What the user left alone follows a change of the site's file.
    write_site([&] {
        // The site still offers what the user removed, with the same values as before. Just
        // wait_after_reboot goes from true to false.
        QMap<QString, QVariant> changed = site;
        changed.insert(QStringLiteral("Extended/menu_options/wait_after_reboot"), false);
        return changed;
    }());
    ASSERT_TRUE(start_windows());
    for (const auto& x : cases)
        EXPECT_TRUE(x.removed()) << x.what;
    // This would stay true if the first run had copied the site's value into the user's own
    // settings.
    EXPECT_FALSE(c->menus().options().wait_after_reboot);
}
