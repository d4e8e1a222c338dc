/*
 * Checks where the program looks for its files in its two modes: portable, with the files beside
 * the executable, and installed, with them in the standard per-user and system folders. The plain
 * tests pass the mode to program_folders or let it follow from the folder's path. The fixture
 * redirects the XDG variables and the application name before each installed case and puts them
 * back afterwards, since both are shared by the whole process. Files are then created step by step
 * to show which folder wins and in what order folders are listed.
 */
#include "model/program/program_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Creates the parent folders first, because opening a file for writing does not make them. If they
// cannot be made, the open fails and the caller's assertion reports it.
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
        // The was_set flag is needed because qgetenv gives an empty value both for a variable that
        // is unset and for one set to nothing.
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CACHE_HOME"})
            saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        saved_app_name = QCoreApplication::applicationName();
        saved_org_name = QCoreApplication::organizationName();
        // QStandardPaths adds the organization and application names to its folders. With the
        // organization empty, the data folder is home-data/tavrine, as the path helpers below
        // expect.
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QStringLiteral("tavrine"));
        qputenv("XDG_DATA_HOME", root.filePath("home-data").toUtf8());
        // The order in this colon-separated list is the search order, so sys1 comes before sys2.
        qputenv("XDG_DATA_DIRS", (root.filePath("sys1") + ":" + root.filePath("sys2")).toUtf8());
        qputenv("XDG_CACHE_HOME", root.filePath("home-cache").toUtf8());
    }

    // A variable that was unset is removed again rather than left empty, so later tests in this
    // process find the environment as it was.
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
    // Where the installed program lies: a folder of the test's own, taken as installed.
    QString program() const { return root.filePath("program"); }
    // The mode is passed explicitly because the temporary folder is not expected to lie under /usr
    // or /opt, where the path alone would mean installed.
    program_folders installed() const { return program_folders(program(), false); }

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

// Leaves the packs in the order the directory gives them, so an expected list built from this
// makes no assumption about sorting within a folder.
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
    // The path is cleaned before whole components are compared: /usr/lib/../bin counts as /usr/bin
    // and is installed, /usr/../home/user/tavrine lies outside /usr and is portable, and /usrx
    // only shares letters with /usr. The folder itself is still returned exactly as given.
    for (const auto& c : cases) {
        EXPECT_EQ(program::is_portable_folder(c.folder), c.portable) << c.folder;
        EXPECT_EQ(program_folders(c.folder).portable(), c.portable) << c.folder;
        EXPECT_EQ(program_folders(c.folder).folder(), QString::fromLatin1(c.folder));
    }
}

TEST(program_folders, the_running_program_s_folder_is_that_of_its_executable)
{
    EXPECT_EQ(program::find_folder(), QCoreApplication::applicationDirPath());
}

TEST(program_folders, portable_paths_lie_in_the_program_folder)
{
    const QTemporaryDir program;
    const program_folders folders(program.path(), true);
    const QDir dir(program.path());
    EXPECT_EQ(folders.data_file_path("offline_firmwares.list"), dir.absoluteFilePath("offline_firmwares.list"));
    EXPECT_EQ(folders.cache_file_path("cache.tqpack"), dir.absoluteFilePath("cache.tqpack"));
    EXPECT_EQ(folders.config_file_path("tq.config"), dir.absoluteFilePath("tq.config"));
    EXPECT_EQ(folders.settings_file_path("tq.config"), dir.absoluteFilePath("tq.config"));
    // An empty path means there is no site-wide settings file in portable mode.
    EXPECT_TRUE(folders.site_settings_file_path("tq.config").isEmpty());
    EXPECT_EQ(folders.script_file_path("sub/run.lua"), dir.absoluteFilePath("sub/run.lua"));
    EXPECT_EQ(folders.script_file_path("/elsewhere/run.lua"), "/elsewhere/run.lua");
}

TEST(program_folders, plugins_folder_is_the_same_in_both_modes)
{
    const QTemporaryDir program;
    EXPECT_EQ(program_folders(program.path(), true).plugins_dir(), QDir(program.path()).absoluteFilePath("plugins"));
    EXPECT_EQ(program_folders(program.path(), false).plugins_dir(),
              program_folders(program.path(), true).plugins_dir());
}

TEST(program_folders, relative_to_app_dir_climbs_at_most_max_up_levels)
{
    const QTemporaryDir root;
    const QString program = root.filePath("program");
    const program_folders folders(program);
    const QDir dir(program);
    const QString inside = dir.absoluteFilePath("sub/run.script");
    const QString sibling = QDir::cleanPath(dir.absoluteFilePath("../other/run.script"));
    const QString sibling_relative = "../other/run.script";

    // The number is how many ".." steps the result may hold. The sibling needs one: with 0 its
    // absolute path comes back unchanged, with 1 it becomes ../other/run.script, which
    // app_dir_file_path turns back into the absolute path. A Qt resource path starting with ":/"
    // is left as it is.
    EXPECT_EQ(folders.relative_to_app_dir(inside, 0), "sub/run.script");
    EXPECT_EQ(folders.relative_to_app_dir(sibling, 0), sibling);
    EXPECT_EQ(folders.relative_to_app_dir(sibling, 1), sibling_relative);
    EXPECT_EQ(folders.app_dir_file_path(sibling_relative), sibling);
    EXPECT_EQ(folders.app_dir_file_path(":/svg/question"), ":/svg/question");
}

TEST(program_folders, lists_only_the_program_folders_packs_when_portable_without_cache)
{
    const QTemporaryDir program;
    const program_folders folders(program.path(), true);
    const QDir dir(program.path());
    const QString own_pack = dir.absoluteFilePath("own.tqpack");
    const QString cache = dir.absoluteFilePath("cache.tqpack");
    ASSERT_TRUE(touch(own_pack));
    ASSERT_TRUE(touch(cache));

    EXPECT_EQ(folders.list_pack_files(true), QStringList{own_pack});
    // Only size and membership are compared, since the order of two packs within one folder is not
    // fixed.
    const QStringList with_cache = folders.list_pack_files(false);
    EXPECT_EQ(with_cache.size(), 2);
    EXPECT_TRUE(with_cache.contains(own_pack));
    EXPECT_TRUE(with_cache.contains(cache));
}

TEST_F(installed_folders, data_and_cache_files_go_to_the_created_user_folders)
{
    // SetUp only names these folders, so their existence after each call shows that asking for the
    // path creates them.
    EXPECT_EQ(installed().data_file_path("offline_firmwares.list"), data_home() + "/offline_firmwares.list");
    EXPECT_TRUE(QFileInfo(data_home()).isDir());
    EXPECT_EQ(installed().cache_file_path("cache.tqpack"), cache_home() + "/cache.tqpack");
    EXPECT_TRUE(QFileInfo(cache_home()).isDir());
    EXPECT_EQ(writable_file_path("x.bin", QStandardPaths::CacheLocation), cache_home() + "/x.bin");
}

TEST_F(installed_folders, config_file_is_the_first_existing_one_else_in_the_first_data_folder)
{
    // Unlike the data and cache paths, looking up the config path creates no folder. The files are
    // then added from the weakest place to the strongest, sys2, sys1, the user's folder, so each
    // new one must take over from the one before.
    EXPECT_EQ(installed().config_file_path("tq.config"), data_home() + "/tq.config");
    EXPECT_FALSE(QFileInfo::exists(data_home()));

    ASSERT_TRUE(touch(sys2() + "/tq.config"));
    EXPECT_EQ(installed().config_file_path("tq.config"), sys2() + "/tq.config");
    ASSERT_TRUE(touch(sys1() + "/tq.config"));
    EXPECT_EQ(installed().config_file_path("tq.config"), sys1() + "/tq.config");
    ASSERT_TRUE(touch(data_home() + "/tq.config"));
    EXPECT_EQ(installed().config_file_path("tq.config"), data_home() + "/tq.config");
}

TEST_F(installed_folders, script_paths_resolve_in_the_program_folder_only_without_a_folder_part)
{
    // A bare name, or one behind a single ./ or ../, is joined to the program folder without
    // cleaning the dots. Anything with a named folder or a second ../ comes back untouched, as
    // does an absolute path.
    const QDir dir(program());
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
        EXPECT_EQ(installed().script_file_path(c.path), c.expected) << c.path;
}

TEST_F(installed_folders, pack_files_are_listed_folder_by_folder)
{
    ASSERT_TRUE(touch(data_home() + "/a.tqpack"));
    ASSERT_TRUE(touch(data_home() + "/cache.tqpack"));
    ASSERT_TRUE(touch(data_home() + "/notes.txt"));
    ASSERT_TRUE(QDir().mkpath(data_home() + "/folder.tqpack"));
    ASSERT_TRUE(touch(sys2() + "/b.tqpack"));
    ASSERT_TRUE(touch(program() + "/c.tqpack"));
    ASSERT_TRUE(touch(cache_home() + "/cache.tqpack"));

    // The expected order is user data, system data, program folder, cache folder. The missing sys1
    // adds nothing, and neither the text file nor the folder named like a pack is listed.
    QStringList with_cache =
        packs_in(data_home(), false) + packs_in(sys2(), false) + QStringList{program() + "/c.tqpack"};
    with_cache.append(cache_home() + "/cache.tqpack");
    EXPECT_EQ(installed().list_pack_files(false), with_cache);

    // Leaving out the cache drops every cache.tqpack, also the one in the data folder. One pack
    // per folder remains, so the order can be written out in full.
    const QStringList without_cache =
        QStringList{data_home() + "/a.tqpack", sys2() + "/b.tqpack", program() + "/c.tqpack"};
    EXPECT_EQ(installed().list_pack_files(true), without_cache);
}
