#include "model/program/program_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

bool touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Points the per-user and system XDG folders into a temporary folder, so that the installed
// mode's standard locations are real folders the test owns.
class installed_folders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CACHE_HOME"})
            saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        saved_app_name = QCoreApplication::applicationName();
        saved_org_name = QCoreApplication::organizationName();
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QStringLiteral("tavrine"));
        qputenv("XDG_DATA_HOME", root.filePath("home-data").toUtf8());
        qputenv("XDG_DATA_DIRS", (root.filePath("sys1") + ":" + root.filePath("sys2")).toUtf8());
        qputenv("XDG_CACHE_HOME", root.filePath("home-cache").toUtf8());
    }

    void TearDown() override
    {
        for (const auto& s : saved) {
            if (s.was_set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
        QCoreApplication::setApplicationName(saved_app_name);
        QCoreApplication::setOrganizationName(saved_org_name);
    }

    QString data_home() const { return root.filePath("home-data/tavrine"); }
    QString sys1() const { return root.filePath("sys1/tavrine"); }
    QString sys2() const { return root.filePath("sys2/tavrine"); }
    QString cache_home() const { return root.filePath("home-cache/tavrine"); }

    QTemporaryDir root;

private:
    struct saved_var {
        const char* name;
        QByteArray value;
        bool was_set;
    };
    QList<saved_var> saved;
    QString saved_app_name;
    QString saved_org_name;
};

QString app_dir()
{
    return QCoreApplication::applicationDirPath();
}

QStringList packs_in(const QString& folder, bool exclude_cache)
{
    QStringList out;
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList({"*.tqpack"}, QDir::Files, QDir::NoSort))
        if (!exclude_cache || info.fileName() != "cache.tqpack")
            out.append(info.absoluteFilePath());
    return out;
}

}  // namespace

TEST(program_folders, installed_only_under_usr_or_opt)
{
    const struct {
        const char* folder;
        bool portable;
    } cases[] = {
        {"/usr/bin", false},
        {"/usr", false},
        {"/usr/local/bin", false},
        {"/opt/tavrine", false},
        {"/opt", false},
        {"/usr/lib/../bin", false},
        {"/USR/bin", true},  // the test is case-sensitive
        {"/usrx/bin", true},
        {"/optional/tavrine", true},
        {"/home/user/opt/tavrine", true},
        {"/usr/../home/user/tavrine", true},
        {"/home/user/usr/bin", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(program::is_portable_folder(c.folder), c.portable) << c.folder;
    EXPECT_EQ(is_portable(), program::is_portable_folder(app_dir()));
}

TEST(program_folders, portable_paths_lie_in_the_program_folder)
{
    const QDir dir(app_dir());
    EXPECT_EQ(data_file_path("offline_firmwares.list", true), dir.absoluteFilePath("offline_firmwares.list"));
    EXPECT_EQ(cache_file_path("cache.tqpack", true), dir.absoluteFilePath("cache.tqpack"));
    EXPECT_EQ(config_file_path("tq.config", true), dir.absoluteFilePath("tq.config"));
    EXPECT_EQ(script_file_path("sub/run.lua", true), dir.absoluteFilePath("sub/run.lua"));
    EXPECT_EQ(script_file_path("/elsewhere/run.lua", true), "/elsewhere/run.lua");
}

TEST(program_folders, plugins_folder_is_the_same_in_both_modes)
{
    EXPECT_EQ(plugins_dir(true), QDir(app_dir()).absoluteFilePath("plugins"));
    EXPECT_EQ(plugins_dir(false), plugins_dir(true));
}

TEST(program_folders, relative_to_app_dir_climbs_at_most_max_up_levels)
{
    const QDir dir(app_dir());
    const QString inside = dir.absoluteFilePath("sub/run.script");
    const QString sibling = QDir::cleanPath(dir.absoluteFilePath("../other/run.script"));
    const QString sibling_relative = "../other/run.script";

    EXPECT_EQ(relative_to_app_dir(inside, 0), "sub/run.script");
    EXPECT_EQ(relative_to_app_dir(sibling, 0), sibling);
    EXPECT_EQ(relative_to_app_dir(sibling, 1), sibling_relative);
}

TEST(program_folders, lists_only_the_program_folders_packs_when_portable_without_cache)
{
    // Works in the test program's own folder, which is the program folder here; only files
    // this test creates are removed again.
    const QDir dir(app_dir());
    const QString own_pack =
        dir.absoluteFilePath(QStringLiteral("program-folders-test-%1.tqpack").arg(QCoreApplication::applicationPid()));
    const QString cache = dir.absoluteFilePath("cache.tqpack");
    const bool made_cache = !QFile::exists(cache);
    ASSERT_TRUE(touch(own_pack));
    if (made_cache) {
        ASSERT_TRUE(touch(cache));
    }

    const QStringList listed = list_pack_files(true, true);
    EXPECT_TRUE(listed.contains(own_pack));
    EXPECT_FALSE(listed.contains(cache));
    for (const QString& path : listed)
        EXPECT_EQ(QFileInfo(path).absolutePath(), dir.absolutePath()) << path.toStdString();
    EXPECT_TRUE(list_pack_files(false, true).contains(cache));

    QFile::remove(own_pack);
    if (made_cache)
        QFile::remove(cache);
}

TEST_F(installed_folders, data_and_cache_files_go_to_the_created_user_folders)
{
    EXPECT_EQ(data_file_path("offline_firmwares.list", false), data_home() + "/offline_firmwares.list");
    EXPECT_TRUE(QFileInfo(data_home()).isDir());
    EXPECT_EQ(cache_file_path("cache.tqpack", false), cache_home() + "/cache.tqpack");
    EXPECT_TRUE(QFileInfo(cache_home()).isDir());
    EXPECT_EQ(writable_file_path("x.bin", QStandardPaths::CacheLocation), cache_home() + "/x.bin");
}

TEST_F(installed_folders, config_file_is_the_first_existing_one_else_in_the_first_data_folder)
{
    EXPECT_EQ(config_file_path("tq.config", false), data_home() + "/tq.config");
    EXPECT_FALSE(QFileInfo::exists(data_home()));

    ASSERT_TRUE(touch(sys2() + "/tq.config"));
    EXPECT_EQ(config_file_path("tq.config", false), sys2() + "/tq.config");
    ASSERT_TRUE(touch(sys1() + "/tq.config"));
    EXPECT_EQ(config_file_path("tq.config", false), sys1() + "/tq.config");
    ASSERT_TRUE(touch(data_home() + "/tq.config"));
    EXPECT_EQ(config_file_path("tq.config", false), data_home() + "/tq.config");
}

TEST_F(installed_folders, script_paths_resolve_in_the_program_folder_only_without_a_folder_part)
{
    const QDir dir(app_dir());
    const struct {
        const char* path;
        QString expected;
    } cases[] = {
        {"run.script", dir.absoluteFilePath("run.script")},
        {"./run.script", dir.absoluteFilePath("./run.script")},
        {"../run.lua", dir.absoluteFilePath("../run.lua")},
        {"/srv/scripts/run.lua", "/srv/scripts/run.lua"},
        {"scripts/run.lua", "scripts/run.lua"},
        {"../../run.lua", "../../run.lua"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(script_file_path(c.path, false), c.expected) << c.path;
}

TEST_F(installed_folders, pack_files_are_listed_folder_by_folder)
{
    ASSERT_TRUE(touch(data_home() + "/a.tqpack"));
    ASSERT_TRUE(touch(data_home() + "/cache.tqpack"));
    ASSERT_TRUE(touch(data_home() + "/notes.txt"));
    ASSERT_TRUE(QDir().mkpath(data_home() + "/folder.tqpack"));
    ASSERT_TRUE(touch(sys2() + "/b.tqpack"));
    ASSERT_TRUE(touch(cache_home() + "/cache.tqpack"));

    QStringList with_cache = packs_in(data_home(), false) + packs_in(sys2(), false) + packs_in(app_dir(), false);
    with_cache.append(cache_home() + "/cache.tqpack");
    EXPECT_EQ(list_pack_files(false, false), with_cache);

    const QStringList without_cache =
        QStringList{data_home() + "/a.tqpack", sys2() + "/b.tqpack"} + packs_in(app_dir(), true);
    EXPECT_EQ(list_pack_files(true, false), without_cache);
}
