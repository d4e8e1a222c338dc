// The settings over a site-wide file: what each read returns, what reaches the user's file,
// what the user removes of the site's, an old user file that holds a whole copy of the site's,
// and a site file that cannot be used.
#include "model/program/settings_store.h"

#include "support/file_bytes.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

bool write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// What the user's file holds, read as a plain INI file.
QMap<QString, QString> file_values(const QString& path)
{
    QSettings file(path, QSettings::IniFormat);
    QMap<QString, QString> out;
    for (const QString& key : file.allKeys())
        out.insert(key, file.value(key).toString());
    return out;
}

const QByteArray site_settings = "[General]\nlimit_concurrent_tasks=3\nuse_hardware_revisions=true\nnote=site\n"
                                 "[Help]\nexecute_commands=true\nlocale_override=ru_RU\n"
                                 "[QuickActions]\nActions\\a=site action\n";

class settings_store_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(write_file(site, site_settings));
    }

    QTemporaryDir dir;
    const QString site = dir.filePath(QStringLiteral("site.config"));
    const QString user = dir.filePath(QStringLiteral("tq.config"));
};

TEST_F(settings_store_test, reads_take_the_users_value_else_the_sites_else_the_default)
{
    ASSERT_TRUE(write_file(user,
                           "[General]\nnote=mine\n[Help]\nlocale_override=en_US\n"
                           "[QuickActions]\nActions\\b=own action\n"));
    settings_store settings(user, site);
    EXPECT_TRUE(settings.site_problem().isEmpty());
    const struct {
        const char* key;
        QVariant expected;
    } cases[] = {
        {"note", "mine"},
        {"limit_concurrent_tasks", "3"},
        {"Help/locale_override", "en_US"},
        {"Help/execute_commands", "true"},
        {"missing", "built-in"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings.value(QLatin1String(c.key), QStringLiteral("built-in")), c.expected) << c.key;
        EXPECT_EQ(settings.contains(QLatin1String(c.key)), c.expected != QStringLiteral("built-in")) << c.key;
    }
    // Inside a group alike; a list of entries shows both files' entries, each once.
    settings.beginGroup(QStringLiteral("QuickActions/Actions"));
    EXPECT_EQ(settings.childKeys(), (QStringList{"a", "b"}));
    EXPECT_EQ(settings.value(QStringLiteral("a")).toString(), "site action");
    settings.endGroup();
    EXPECT_EQ(settings.childGroups(), (QStringList{"Help", "QuickActions"}));
    EXPECT_EQ(settings.allKeys().count(QStringLiteral("Help/locale_override")), 1);
}

TEST_F(settings_store_test, the_users_file_holds_only_what_differs_from_what_the_user_read)
{
    {
        settings_store settings(user, site);
        // What a settings dialog writes back unchanged, in the types it holds them in.
        settings.setValue(QStringLiteral("limit_concurrent_tasks"), 3);
        settings.setValue(QStringLiteral("use_hardware_revisions"), true);
        settings.setValue(QStringLiteral("Help/locale_override"), QStringLiteral("ru_RU"));
        // What the user changed, and a key the site does not have.
        settings.setValue(QStringLiteral("Help/execute_commands"), false);
        settings.setValue(QStringLiteral("language"), QStringLiteral("en_US"));
        EXPECT_EQ(settings.value(QStringLiteral("Help/execute_commands")).toBool(), false);
        settings.sync();
        EXPECT_EQ(settings.status(), QSettings::NoError);
    }
    EXPECT_EQ(file_values(user), (QMap<QString, QString>{{"Help/execute_commands", "false"}, {"language", "en_US"}}));
}

TEST_F(settings_store_test, a_site_default_changed_later_reaches_a_user_who_left_it_and_not_one_who_changed_it)
{
    {
        settings_store settings(user, site);
        settings.setValue(QStringLiteral("note"), QStringLiteral("mine"));
    }
    ASSERT_TRUE(write_file(site, "[General]\nlimit_concurrent_tasks=8\nnote=site again\n"));
    settings_store settings(user, site);
    EXPECT_EQ(settings.value(QStringLiteral("limit_concurrent_tasks")).toString(), "8");
    EXPECT_EQ(settings.value(QStringLiteral("note")).toString(), "mine");
    // Set back to the site's value, a key the user's file holds stays there: the user chose it.
    settings.setValue(QStringLiteral("note"), QStringLiteral("site again"));
    settings.sync();
    EXPECT_EQ(file_values(user), (QMap<QString, QString>{{"note", "site again"}}));
}

TEST_F(settings_store_test, an_old_user_file_with_a_whole_copy_of_the_site_keeps_its_values)
{
    // What an earlier build copied at the first start.
    ASSERT_TRUE(write_file(user, site_settings + "[General]\nfirmware_pack_functionality=legacy\n"));
    const QMap<QString, QString> copied = file_values(user);
    ASSERT_TRUE(write_file(site, "[General]\nlimit_concurrent_tasks=8\nnote=site again\n"));
    {
        settings_store settings(user, site);
        EXPECT_EQ(settings.value(QStringLiteral("limit_concurrent_tasks")).toString(), "3");
        EXPECT_EQ(settings.value(QStringLiteral("note")).toString(), "site");
        settings.setValue(QStringLiteral("language"), QStringLiteral("en_US"));
    }
    QMap<QString, QString> expected = copied;
    expected.insert(QStringLiteral("language"), QStringLiteral("en_US"));
    EXPECT_EQ(file_values(user), expected);
}

TEST_F(settings_store_test, a_site_file_that_cannot_be_used_is_named_with_its_cause_and_lends_nothing)
{
    const struct {
        const char* name;
        QByteArray content;
        const char* problem;
    } cases[] = {
        {"a section never closed", "[General\nlimit_concurrent_tasks=3\n", "not a settings file in INI form"},
        {"binary bytes",
         QByteArray("\x7f"
                    "ELF\x02\x01\x01\0\0\0",
                    10),
         "not a settings file in INI form"},
        {"a line without a value", "[General]\nlimit_concurrent_tasks\n", "not a settings file in INI form"},
    };
    for (const auto& c : cases) {
        const QString broken = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(write_file(broken, c.content));
        settings_store settings(user, broken);
        EXPECT_EQ(settings.site_problem(), QLatin1String(c.problem)) << c.name;
        EXPECT_EQ(settings.site_file_name(), broken);
        EXPECT_FALSE(settings.contains(QStringLiteral("limit_concurrent_tasks"))) << c.name;
        EXPECT_EQ(settings.value(QStringLiteral("limit_concurrent_tasks"), 10).toInt(), 10) << c.name;
    }
    // No site file named: nothing to say, and the user's file alone counts.
    settings_store alone(user);
    EXPECT_TRUE(alone.site_problem().isEmpty());
    alone.setValue(QStringLiteral("limit_concurrent_tasks"), 3);
    alone.sync();
    EXPECT_EQ(file_values(user).value(QStringLiteral("limit_concurrent_tasks")), "3");
}

// What the user removes stays removed, also where the site's file gives it: a key, the keys of
// a group (a list of entries, as the quick actions), a group as a whole. The user's file records
// the removal, so that it holds in the next session, and the site's file is never written.
TEST_F(settings_store_test, what_the_user_removes_of_the_sites_stays_removed_in_the_next_session)
{
    const QByteArray site_before = test_support::read_file(site);
    const struct {
        const char* what;
        const char* group;
        const char* removed;
        QStringList gone;
        QStringList kept;
    } cases[] = {
        {"a key", "", "note", {"note"}, {"limit_concurrent_tasks", "Help/execute_commands", "QuickActions/Actions/a"}},
        {"a key of a group", "Help", "locale_override", {"Help/locale_override"}, {"Help/execute_commands", "note"}},
        {"the keys of a group",
         "QuickActions/Actions",
         "",
         {"QuickActions/Actions/a"},
         {"note", "Help/execute_commands"}},
        {"a group", "", "Help", {"Help/execute_commands", "Help/locale_override"}, {"note", "QuickActions/Actions/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(user);
        {
            settings_store settings(user, site);
            settings.beginGroup(QLatin1String(c.group));
            settings.remove(QLatin1String(c.removed));
            settings.endGroup();
            for (const QString& key : c.gone) {
                EXPECT_FALSE(settings.contains(key)) << key.toStdString();
                EXPECT_EQ(settings.value(key, QStringLiteral("default")), "default") << key.toStdString();
            }
        }
        settings_store next(user, site);
        for (const QString& key : c.gone) {
            EXPECT_FALSE(next.contains(key)) << key.toStdString();
            EXPECT_EQ(next.value(key, QStringLiteral("default")), "default") << key.toStdString();
            EXPECT_FALSE(next.allKeys().contains(key)) << key.toStdString();
        }
        for (const QString& key : c.kept)
            EXPECT_TRUE(next.contains(key)) << key.toStdString();
    }
    // A group none of whose keys is left is no group any more.
    settings_store settings(user, site);
    EXPECT_EQ(settings.childGroups(), (QStringList{"QuickActions"}));
    EXPECT_EQ(test_support::read_file(site), site_before);
}

// An entry the user removed and then sets to the site's value again follows the site from then
// on; set to another value, it holds that value.
TEST_F(settings_store_test, a_removed_entry_set_again_follows_the_site_or_holds_its_own_value)
{
    {
        settings_store settings(user, site);
        settings.remove(QStringLiteral("note"));
        settings.remove(QStringLiteral("limit_concurrent_tasks"));
        settings.beginGroup(QStringLiteral("QuickActions/Actions"));
        settings.remove(QString());
        EXPECT_TRUE(settings.childKeys().isEmpty());
        // The quick actions are saved as a list: all removed, then the ones kept written again.
        settings.setValue(QStringLiteral("a"), QStringLiteral("site action"));
        EXPECT_EQ(settings.childKeys(), QStringList{"a"});
        settings.endGroup();
        settings.setValue(QStringLiteral("note"), QStringLiteral("site"));
        settings.setValue(QStringLiteral("limit_concurrent_tasks"), 5);
    }
    EXPECT_EQ(file_values(user), (QMap<QString, QString>{{"limit_concurrent_tasks", "5"}}));
    ASSERT_TRUE(write_file(site, "[General]\nnote=site again\n[QuickActions]\nActions\\a=changed\n"));
    settings_store settings(user, site);
    EXPECT_EQ(settings.value(QStringLiteral("note")).toString(), "site again");
    EXPECT_EQ(settings.value(QStringLiteral("QuickActions/Actions/a")).toString(), "changed");
    EXPECT_EQ(settings.value(QStringLiteral("limit_concurrent_tasks")).toInt(), 5);
}

// A save that fails leaves the file as it was (never a file cut short, as a whole-file write on
// a full disk would leave behind), is said once with its cause, keeps the change readable and
// is made by a later save that can write.
TEST_F(settings_store_test, a_save_that_fails_is_said_once_leaves_the_file_and_is_made_later)
{
    const QByteArray large = "[General]\npadding=" + QByteArray(100000, 'p') + "\n";
    const struct {
        const char* what;
        QString folder;
        std::function<void(const QString&)> block;
        std::function<std::unique_ptr<file_size_limit>()> limit;
        const char* cause;
    } cases[] = {
        {"a file where its folder should be", dir.filePath(QStringLiteral("taken")),
         [](const QString& folder) { write_file(folder, "a file"); }, [] { return nullptr; }, "Not a directory"},
        {"a disk that is full for it", dir.filePath(QStringLiteral("full")),
         [&](const QString& folder) {
             QDir().mkpath(folder);
             write_file(folder + QStringLiteral("/tq.config"), large);
         },
         [] { return std::make_unique<file_size_limit>(rlim_t(50000)); }, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.block(c.folder);
        const QString path = c.folder + QStringLiteral("/tq.config");
        const QByteArray before = test_support::read_file(path);
        QStringList told;
        {
            settings_store settings(path);
            settings.on_first_save_failure([&told](const QString& cause) { told.append(cause); });
            {
                const auto limit = c.limit();
                settings.setValue(QStringLiteral("language"), QStringLiteral("ru_RU"));
                EXPECT_FALSE(settings.sync());
                settings.setValue(QStringLiteral("note"), QStringLiteral("second"));
                EXPECT_FALSE(settings.sync());
                EXPECT_EQ(settings.status(), QSettings::AccessError);
                EXPECT_EQ(test_support::read_file(path), before);
            }
            EXPECT_EQ(told, QStringList{QLatin1String(c.cause)});
            EXPECT_EQ(settings.value(QStringLiteral("language")).toString(), "ru_RU");
            // Room again: the next save makes every change.
            if (!QFileInfo(c.folder).isDir()) {
                ASSERT_TRUE(QFile::remove(c.folder));
                ASSERT_TRUE(QDir().mkpath(c.folder));
            }
            EXPECT_TRUE(settings.sync());
            EXPECT_EQ(settings.status(), QSettings::NoError);
            // Saved, the changes are read from the file's contents.
            EXPECT_EQ(settings.value(QStringLiteral("language")).toString(), "ru_RU");
            EXPECT_TRUE(settings.childKeys().contains(QStringLiteral("note")));
        }
        EXPECT_EQ(told.size(), 1);
        const QMap<QString, QString> saved = file_values(path);
        EXPECT_EQ(saved.value(QStringLiteral("language")), "ru_RU");
        EXPECT_EQ(saved.value(QStringLiteral("note")), "second");
    }
}

}  // namespace
