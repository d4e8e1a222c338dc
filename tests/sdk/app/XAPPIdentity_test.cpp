/*
 * Checks what identifies an installation: the machine text, the installation identifier and the
 * application keys, each kept in a file of a data folder that the environment names. The fixture
 * points XDG_DATA_HOME at a temporary folder, so every fixture test starts without files. Keys
 * begin with the installation identifier, which is why the key tests set a short one first. One
 * test runs this same program again in a network namespace without adapters, where a disabled test
 * does the checking.
 */
#include "app/XAPPIdentity.h"

#include "../base/TempDir.h"
#include "ScopedEnv.h"
#include "net/UlvarLib.h"

#include "platform/sys/process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The identity files of one test live below a temporary folder named by XDG_DATA_HOME.
class XAPPIdentityTest : public testing::Test {
protected:
    TempDir dir;
    // Declared after dir because it reads dir's path; it is also destroyed first, so the variable
    // is put back while the folder still exists.
    ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};

    std::string Folder() const { return dir / "Korbel/UlvarSDK/"; }
};

// isxdigit also takes a to f, which islower then turns away. The casts matter because a negative
// char is undefined for these functions. An empty text passes, so callers check the length as
// well.
bool UpperHex(const std::string& text)
{
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c)))
            return false;
    return true;
}

}  // namespace

TEST_F(XAPPIdentityTest, files_live_in_the_data_folder_named_by_the_environment)
{
    EXPECT_EQ(XAPP_DataFolder(), Folder());
    char path[260];
    EXPECT_EQ(std::string(XAPP_AppInfoPath(path)), Folder() + "AppInfo.ini");
    EXPECT_EQ(std::string(XAPP_MACPath(path)), Folder() + "XMAC.ini");
    EXPECT_EQ(std::string(XAPP_SUIDPath(path)), Folder() + "SUID.ini");
    EXPECT_EQ(XAPP_ConfigPath("Public"), Folder() + "Public_config.ini");
}

TEST_F(XAPPIdentityTest, without_XDG_DATA_HOME_the_folder_is_below_HOME)
{
    // A relative XDG_DATA_HOME counts as not set, so HOME decides. The settings are undone in
    // reverse order: noHome puts back the temporary HOME before home restores the one the process
    // had.
    ScopedEnv relative("XDG_DATA_HOME", "relative/folder");
    ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(XAPP_DataFolder(), dir / ".local/share/Korbel/UlvarSDK/");
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(XAPP_DataFolder(), "");
    char path[260];
    EXPECT_STREQ(XAPP_SUIDPath(path), "");
    // Without a file to keep it in, the identifier is the time.
    OS::SZString suid;
    XAPP_GetSUID(suid);
    EXPECT_EQ(suid.length(), 17u) << suid.c_str();
}

TEST_F(XAPPIdentityTest, a_path_that_does_not_fit_260_bytes_is_empty)
{
    // This folder alone has 251 characters; the subfolders and AppInfo.ini bring the path to 279.
    // A path cut to fit would name a different file, hence the empty text.
    ScopedEnv deep("XDG_DATA_HOME", ("/" + std::string(250, 'd')).c_str());
    char path[260];
    EXPECT_STREQ(XAPP_AppInfoPath(path), "");
}

TEST_F(XAPPIdentityTest, the_machine_text_is_made_once_and_kept)
{
    OS::SZString mac;
    EXPECT_EQ(XAPP_GetMAC(mac), 0);
    const std::string first = mac.c_str();
    EXPECT_EQ(first.size(), 12u);
    EXPECT_TRUE(UpperHex(first)) << first;
    EXPECT_EQ(TempDir::read(Folder() + "XMAC.ini"), first);
    // A different text is put in the file, since the adapters could give the same text twice and
    // hide that the file was not read.
    std::filesystem::remove(Folder() + "XMAC.ini");
    dir.write("Korbel/UlvarSDK/XMAC.ini", "0011223344AA");
    XAPP_GetMAC(mac);
    EXPECT_STREQ(mac.c_str(), "0011223344AA");
}

TEST_F(XAPPIdentityTest, the_installation_identifier_is_28_characters_made_once)
{
    OS::SZString suid;
    EXPECT_EQ(XAPP_GetSUID(suid), 0);
    const std::string first = suid.c_str();
    // The length must hold first, as substr(24) throws on a text shorter than 24. The layout is 12
    // hexadecimal characters, 12 digits and 4 more hexadecimal characters.
    ASSERT_EQ(first.size(), 28u) << first;
    EXPECT_TRUE(UpperHex(first.substr(0, 12))) << first;
    for (std::size_t i = 12; i < 24; ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(first[i]))) << first;
    EXPECT_TRUE(UpperHex(first.substr(24))) << first;
    EXPECT_EQ(TempDir::read(Folder() + "SUID.ini"), first);
    XAPP_GetSUID(suid);
    EXPECT_EQ(std::string(suid.c_str()), first);
}

TEST_F(XAPPIdentityTest, a_shorter_identifier_replaces_a_longer_one_whole)
{
    // Writing over the old text without cutting the file would leave
    // "SHORTG-INSTALLATION-IDENTIFIER".
    EXPECT_EQ(XAPP_SetSUID("A-LONG-INSTALLATION-IDENTIFIER"), 0);
    EXPECT_EQ(XAPP_SetSUID("SHORT"), 0);
    OS::SZString suid;
    XAPP_GetSUID(suid);
    EXPECT_STREQ(suid.c_str(), "SHORT");
}

TEST_F(XAPPIdentityTest, app_info_keys_number_other_values_and_reuse_known_ones)
{
    XAPP_SetSUID("S");
    OS::SZString key;
    EXPECT_EQ(XAPP_GetAppInfoKey(key, "cam", "v1"), 0);
    EXPECT_STREQ(key.c_str(), "S-cam");
    EXPECT_EQ(XAPP_GetAppInfoKey(key, "cam", "v1"), 0);
    EXPECT_STREQ(key.c_str(), "S-cam");
    // The same name with another value gets the first free number as a suffix, whereas the
    // repeated pair above got its old key.
    EXPECT_EQ(XAPP_GetAppInfoKey(key, "cam", "v2"), 0);
    EXPECT_STREQ(key.c_str(), "S-cam-1");
    EXPECT_EQ(XAPP_GetAppInfoKey(key, "cam", "v3"), 0);
    EXPECT_STREQ(key.c_str(), "S-cam-2");
    // A value registered under a numbered key gets that key again, with nothing written.
    EXPECT_EQ(XAPP_GetAppInfoKey(key, "cam", "v2"), 0);
    EXPECT_STREQ(key.c_str(), "S-cam-1");
    // A name that another key merely starts with is still free.
    EXPECT_EQ(XAPP_GetAppInfoKey(key, "ca", "v9"), 0);
    EXPECT_STREQ(key.c_str(), "S-ca");
    // Six calls leave four lines, in the order of registration: the repeats of v1 and v2 added
    // none.
    EXPECT_EQ(TempDir::read(Folder() + "AppInfo.ini"), "S-cam=v1\r\nS-cam-1=v2\r\nS-cam-2=v3\r\nS-ca=v9\r\n");
}

TEST_F(XAPPIdentityTest, app_info_names_and_values_that_would_break_lines_are_refused)
{
    XAPP_SetSUID("S");
    OS::SZString key("unchanged");
    // The line break would smuggle in a second entry with the key S-x; an equals sign in a name
    // would move the border between key and value.
    EXPECT_EQ(XAPP_GetAppInfoKey(key, "cam", "v\r\nS-x=injected"), -99999);
    EXPECT_EQ(XAPP_GetAppInfoKey(key, "c=m", "v"), -99999);
    EXPECT_EQ(XAPP_GetAppInfoKey(key, "cam\n", "v"), -99999);
    EXPECT_EQ(XAPP_GetAppInfoKey(key, nullptr, "v"), -99999);
    EXPECT_STREQ(key.c_str(), "unchanged");
    EXPECT_EQ(TempDir::read(Folder() + "AppInfo.ini"), "");
}

TEST_F(XAPPIdentityTest, registrations_of_many_threads_at_once_all_land)
{
    XAPP_SetSUID("S");
    std::vector<std::thread> threads;
    // All 80 values differ but share one name, so the keys run from S-app over S-app-1 to
    // S-app-79. Two threads that read the file before either wrote it would lose a line or use a
    // number twice.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                OS::SZString key;
                XAPP_GetAppInfoKey(key, "app", (std::to_string(t) + "-" + std::to_string(i)).c_str());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::string text = TempDir::read(Folder() + "AppInfo.ini");
    int lines = 0;
    for (const char c : text)
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 80);
    EXPECT_NE(text.find("S-app-79="), std::string::npos);
    EXPECT_EQ(text.find("S-app-80="), std::string::npos);
}

// Run by the test below in a network namespace of its own (unshare -n), where the host has no
// adapter but loopback: the machine text comes from the random source, different for every
// fresh folder.
TEST(XAPPIdentityNoAdapters, DISABLED_the_machine_text_is_random)
{
    char slots[ULVAR_MAC_SLOTS * ULVAR_MAC_SLOT_BYTES];
    // No adapter may be found here, or both rounds would take their text from it and come out
    // equal.
    ASSERT_EQ(ULVAR_GetMACs(slots), 0);
    std::vector<std::string> texts;
    // Each round needs a folder of its own, since a kept XMAC.ini would give the first text again.
    for (int i = 0; i < 2; ++i) {
        TempDir dir;
        ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
        OS::SZString mac;
        XAPP_GetMAC(mac);
        texts.push_back(mac.c_str());
        EXPECT_EQ(texts.back().size(), 12u);
        EXPECT_TRUE(UpperHex(texts.back()));
    }
    EXPECT_NE(texts[0], texts[1]);
}

TEST(XAPPIdentity, without_adapters_the_machine_text_comes_from_the_random_source)
{
    std::string output;
    // The link is resolved here because /proc/self/exe, opened after unshare has started, would
    // lead to unshare itself.
    const sys::run_result result =
        sys::run_process({"unshare", "-n", "--", std::filesystem::read_symlink("/proc/self/exe").string(),
                          "--gtest_also_run_disabled_tests",
                          "--gtest_filter=XAPPIdentityNoAdapters.DISABLED_the_machine_text_is_random"},
                         output, 60000);
    // Making a network namespace needs rights that the user or a container may lack, so that case
    // is skipped rather than failed.
    if (result.status != sys::run_result::finished || output.find("unshare failed") != std::string::npos)
        GTEST_SKIP() << "no network namespace of its own here: " << output;
    EXPECT_EQ(result.exit_code, 0) << output;
    // gtest can also exit with 0 when its filter matches nothing; this line proves that the one
    // test ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
