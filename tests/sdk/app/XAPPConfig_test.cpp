/*
 * Exercises loading, saving, backing up and sharing of JSON configurations kept in .ini files.
 * Values are reached by paths with slashes: "Log/LogLevel" is the member LogLevel of the object
 * Log. Load sets the path even when no file is there, and Save writes to that path, so a test
 * names its file by loading it first. The file tests work in temporary folders; the last one uses
 * the global configurations and their locks.
 */
#include "app/XAPPConfig.h"

#include "../base/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using XBASIC::CAutoLock;
using XBASIC::CXAPPConfig;

TEST(XAPPConfig, a_missing_or_unparsable_file_gives_an_empty_configuration)
{
    TempDir dir;
    CXAPPConfig missing;
    EXPECT_EQ(missing.Load((dir / "none.ini").c_str()), 0);
    EXPECT_EQ(missing.GetIntOfObjs("Log/LogLevel", 5), 5);
    ASSERT_NE(missing.GetJson(nullptr), nullptr);

    // The text ends after the colon and so is no JSON; a root must exist all the same, and reads
    // give the caller's default.
    CXAPPConfig broken;
    broken.Load(dir.write("broken.ini", "{\"Log\":").c_str());
    ASSERT_NE(broken.GetJson(nullptr), nullptr);
    EXPECT_EQ(broken.GetIntOfObjs("Log/LogLevel", 5), 5);
}

TEST(XAPPConfig, a_later_load_of_a_missing_file_keeps_the_content)
{
    TempDir dir;
    CXAPPConfig config;
    config.Load(dir.write("app_config.ini", "{\"Log\":{\"LogLevel\":3}}").c_str());
    EXPECT_EQ(config.GetIntOfObjs("Log/LogLevel", 5), 3);
    config.Load((dir / "gone.ini").c_str());
    EXPECT_EQ(config.GetIntOfObjs("Log/LogLevel", 5), 3);
    // The path follows the last Load even though the content did not.
    EXPECT_STREQ(config.GetPath(), (dir / "gone.ini").c_str());
}

TEST(XAPPConfig, save_without_backups_writes_the_file_only)
{
    TempDir dir;
    CXAPPConfig config;
    config.Load((dir / "app_config.ini").c_str());
    config.SetIntOfObjs("Server/Port", 8000);
    const int written = config.Save();
    const std::string text = TempDir::read(dir / "app_config.ini");
    // Save returns the number of bytes it wrote, which leaves 0 free to mean failure.
    EXPECT_EQ(written, static_cast<int>(text.size()));
    CXAPPConfig again;
    again.Load((dir / "app_config.ini").c_str());
    EXPECT_EQ(again.GetIntOfObjs("Server/Port", 0), 8000);
    EXPECT_FALSE(std::filesystem::exists(dir / "app_bak"));
}

TEST(XAPPConfig, backups_rotate_from_1_to_10_with_or_without_a_ConfigBak_object)
{
    for (const char* start : {"{\"ConfigBak\":{}}", "{}"}) {
        TempDir dir;
        CXAPPConfig config;
        config.Load(dir.write("app_config.ini", start).c_str());
        config.SetBackup((dir.path() + "/").c_str(), "app");
        std::vector<int> indices;
        // Eleven saves go one past the last slot: i = 0 lands in app_config_1.ini, i = 9 in
        // app_config_10.ini, and i = 10 overwrites app_config_1.ini.
        for (int i = 0; i < 11; ++i) {
            config.SetIntOfObjs("Save", i);
            EXPECT_GT(config.Save(), 0);
            indices.push_back(config.GetIntOfObjs("ConfigBak/index", 0));
            const std::string numbered =
                dir / ("app_bak/config_bak/app_config_" + std::to_string(indices.back()) + ".ini");
            CXAPPConfig backup;
            backup.Load(numbered.c_str());
            EXPECT_EQ(backup.GetIntOfObjs("Save", -1), i) << numbered;
        }
        EXPECT_EQ(indices, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1})) << start;
        EXPECT_EQ(TempDir::read(dir / "app_bak/app_config.ini"), TempDir::read(dir / "app_config.ini"));
        EXPECT_FALSE(std::filesystem::exists(dir / "app_bak/config_bak/app_config_11.ini"));
        // The time itself varies, so only its length of 23 characters is compared.
        const std::string time = config.GetStrOfObjs("ConfigBak/time", "").c_str();
        EXPECT_EQ(time.size(), std::string("2024-01-02 03:04:05-678").size()) << time;
    }
}

TEST(XAPPConfig, a_stored_index_out_of_range_starts_at_1)
{
    TempDir dir;
    CXAPPConfig config;
    config.Load(dir.write("app_config.ini", "{\"ConfigBak\":{\"index\":-7}}").c_str());
    config.SetBackup((dir.path() + "/").c_str(), "app");
    config.Save();
    EXPECT_EQ(config.GetIntOfObjs("ConfigBak/index", 0), 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "app_bak/config_bak/app_config_1.ini"));
}

TEST(XAPPConfig, a_failed_write_reports_0_and_leaves_no_scratch_file)
{
    TempDir dir;
    // A folder of the file's name makes the write fail even for root, whom file permissions would
    // not stop.
    std::filesystem::create_directories(dir / "app_config.ini");
    CXAPPConfig config;
    config.Load((dir / "app_config.ini").c_str());
    config.SetIntOfObjs("New", 2);
    EXPECT_EQ(config.Save(), 0);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The one entry is that folder; a scratch file left behind would make it 2.
    EXPECT_EQ(entries, 1);
}

TEST(XAPPConfig, the_global_configurations_are_handed_out_under_their_locks)
{
    CAutoLock guard;
    CXAPPConfig* app = XAPP_LockAppConfig(guard);
    ASSERT_NE(app, nullptr);
    // Asking again through the guard that already holds the lock must neither block nor give
    // another object.
    EXPECT_EQ(XAPP_LockAppConfig(guard), app);
    CXAPPConfig* shared = XAPP_LockPublicConfig(guard);
    EXPECT_NE(shared, app);
    // The guard now holds the public configuration's lock only: another thread gets the other.
    std::thread other([&] {
        CAutoLock mine;
        EXPECT_EQ(XAPP_LockAppConfig(mine), app);
        // The thread already holds this lock through its guard, so TryLock succeeds only because
        // the lock is recursive; the extra count needs an Unlock of its own.
        EXPECT_EQ(mine.GetLock()->TryLock(), 0);
        mine.GetLock()->Unlock();
    });
    other.join();
}
