/*
 * Checks three text stores, the file-backed ones against small files in a temporary folder.
 * CKeyValue fills a table from a string or a file and writes it back whole; CGenConfigFile edits
 * single lines and keeps the others; CCmdLineParser splits words and holds flags for them. The
 * save cases load, change, save, then compare the file's bytes, so a refused save must leave the
 * old content. The last case needs a message runtime, since it replaces a delayed message through
 * the table.
 */
#include "base/CmdLineParser.h"
#include "base/GenConfigFile.h"
#include "base/KeyValue.h"

#include "RuntimeScope.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

// Blanks are dropped even between quotes, tabs stay, and the first '=' splits the entry, so a=b=c
// gives a and b=c. An enclosing quote pair is removed, but a lone quote is kept. A line led by #
// or by two backslashes stores nothing, while one backslash is part of the key.
TEST(KeyValue, syntax_table)
{
    const struct {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"k=v", "k", "v"},
        {"  a b = \"x y\" ;", "ab", "\"xy\""},  // the quotes are checked while ';' is still last
        {"a=\"x\";", "a", "\"x\""},
        {"a=x,", "a", "x"},
        {"a=\"\"", "a", ""},
        {"a=\"", "a", "\""},
        {"a=\tx\t", "a", "\tx\t"},
        {"a=b=c", "a", "b=c"},
        {"#a=1", "#a", nullptr},
        {"\\\\a=1", "\\\\a", nullptr},
        {"\\a=1", "\\a", "1"},
        {"noequals", "noequals", nullptr},
        {"=v", "", "v"},
    };
    for (const auto& c : cases) {
        XBASIC::CKeyValue table;
        EXPECT_EQ(table.SetText(c.text), 1);
        const char* value = table.GetValue(c.key, nullptr);
        if (c.value == nullptr)
            EXPECT_STREQ(value, c.key) << c.text;  // missing: the key itself
        else
            EXPECT_STREQ(value, c.value) << c.text;
    }
    XBASIC::CKeyValue table;
    EXPECT_EQ(table.SetText(nullptr), 0);
}

// A lone \r or \n ends a line just as \r\n does, and the last line needs no end. The later a=5
// replaces a=1.
TEST(KeyValue, line_ends_and_later_lines_win)
{
    XBASIC::CKeyValue table;
    table.SetText("a=1\r\nb=2\rc=3\nd=4\r\n\r\na=5\nlast=v");
    EXPECT_STREQ(table.GetValue("a", ""), "5");
    EXPECT_STREQ(table.GetValue("b", ""), "2");
    EXPECT_STREQ(table.GetValue("c", ""), "3");
    EXPECT_STREQ(table.GetValue("d", ""), "4");
    EXPECT_STREQ(table.GetValue("last", ""), "v");
    EXPECT_STREQ(table.GetValue("A", "def"), "def");  // keys compare exactly
    // GetKey searches from value to key. With a null default, a miss answers with the text
    // searched for.
    EXPECT_STREQ(table.GetKey("2", nullptr), "b");
    EXPECT_STREQ(table.GetKey("none", nullptr), "none");
    EXPECT_STREQ(table.GetKey("none", "d"), "d");
    EXPECT_EQ(table.GetValueInt("a", 0), 5);
    EXPECT_EQ(table.GetValueInt("missing", -7), -7);
}

// SetValue and Remove answer 0 when the table changed and 1 when it did not. A null value removes
// the entry, so it gives 1 on the empty table and 0 once k holds w.
TEST(KeyValue, set_value_results)
{
    XBASIC::CKeyValue table;
    EXPECT_EQ(table.SetValue("k", nullptr), 1);
    EXPECT_EQ(table.SetValue("k", "v"), 0);
    EXPECT_EQ(table.SetValue("k", "v"), 1);
    EXPECT_EQ(table.SetValue("k", "w"), 0);
    EXPECT_EQ(table.SetValueInt("n", 12), 0);
    EXPECT_STREQ(table.GetValue("n", ""), "12");
    EXPECT_EQ(table.SetValue("k", nullptr), 0);
    EXPECT_STREQ(table.GetValue("k", "gone"), "gone");
    EXPECT_EQ(table.Remove("n"), 0);
    EXPECT_EQ(table.Remove("n"), 1);
    EXPECT_EQ(table.Save(), -1);  // no file
}

// 0x200000 is 2097152 bytes: 2097147 '#' and the five bytes of the line fill it exactly. The
// padding is one comment line, ended by the newline that starts the line string.
TEST(KeyValue, files_up_to_two_mebibytes_are_read)
{
    TempDir dir;
    const std::string line = "\nk=v\n";
    std::string exact(0x200000 - line.size(), '#');
    exact += line;
    const std::string path = dir.write("exact.ini", exact);
    XBASIC::CKeyValue table(path.c_str());
    EXPECT_STREQ(table.GetValue("k", "none"), "v");
    dir.write("big.ini", exact + "x");
    // One byte more and the file is refused whole. Its k=v line is still intact, so the missing k
    // shows that the failed load also emptied the table.
    EXPECT_EQ(table.SetFile((dir / "big.ini").c_str()), 0);
    EXPECT_STREQ(table.GetValue("k", "none"), "none");
    dir.write("empty.ini", "");
    EXPECT_EQ(table.SetFile((dir / "empty.ini").c_str()), 0);
    EXPECT_EQ(table.SetFile((dir / "sub/missing.ini").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
}

// The \n of the loaded file becomes \r\n, and b is written before long although it was set later.
// The long value must come back uncut.
TEST(KeyValue, save_writes_every_entry_and_reads_back)
{
    TempDir dir;
    const std::string path = dir.write("table.ini", "a=1\n");
    XBASIC::CKeyValue table(path.c_str());
    table.SetValue("long", std::string(2000, 'x').c_str());
    table.SetValue("b", "2");
    EXPECT_EQ(table.Save(), 0);
    EXPECT_EQ(TempDir::read(path), "a=1\r\nb=2\r\nlong=" + std::string(2000, 'x') + "\r\n");
    XBASIC::CKeyValue again(path.c_str());
    EXPECT_EQ(std::string(again.GetValue("long", "")).size(), 2000u);
    EXPECT_EQ(table.SetFile(""), 0);
    EXPECT_EQ(table.Save(), -1);  // the file given before is forgotten, never overwritten empty
    EXPECT_EQ(TempDir::read(path).substr(0, 5), "a=1\r\n");
}

// Opening a FIFO for reading normally blocks until a writer opens it. SetFile runs on a thread of
// its own so that such a block can be timed.
TEST(KeyValue, a_fifo_at_the_path_is_refused_without_waiting_for_a_writer)
{
    TempDir dir;
    const std::string path = dir / "table.ini";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto load = std::async(std::launch::async, [&] {
        XBASIC::CKeyValue table;
        return table.SetFile(path.c_str());
    });
    const bool ended = load.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // A future from std::async waits for its thread when it is destroyed, so a reader still
    // blocked would hang the test even after a failed check.
    if (!ended) {
        // Lets the blocked reader go, so that the test fails instead of hanging.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    }
    EXPECT_TRUE(ended) << "SetFile waited for a writer of the FIFO";
    EXPECT_EQ(load.get(), 0);
}

// A line break would turn one entry into two lines, and '=' in a key would move the split: Host=6
// with the value cam would be written as Host=6=cam and read back as Host with 6=cam. One such
// entry blocks the whole save until it is removed.
TEST(KeyValue, save_refuses_entries_that_would_not_read_back_as_themselves)
{
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"name", "cam\r\nHost=6.6.6.6"}, {"name", "cam\nHost=6.6.6.6"},
        {"name", "cam\rHost=6.6.6.6"},   {"na\nme", "cam"},
        {"Host=6.6.6.6\r\nname", "cam"}, {"Host=6", "cam"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.write("table.ini", "Host=1.2.3.4\r\n");
        XBASIC::CKeyValue table(path.c_str());
        table.SetValue(c.key, c.value);
        EXPECT_STREQ(table.GetValue(c.key, ""), c.value) << "kept in memory as given";
        EXPECT_EQ(table.Save(), -1) << c.key;
        EXPECT_EQ(TempDir::read(path), "Host=1.2.3.4\r\n") << c.key << ": the file keeps its content";
        XBASIC::CKeyValue reread(path.c_str());
        EXPECT_STREQ(reread.GetValue("Host", ""), "1.2.3.4") << c.key;
        table.Remove(c.key);
        EXPECT_EQ(table.Save(), 0) << c.key;
    }
}

// Without write permission on the folder no file can be created or replaced in it, although the
// mode of table.ini itself is unchanged. Permission is given back before the checks, so that the
// folder can be cleaned up.
TEST(KeyValue, save_into_an_unwritable_place_keeps_the_old_file)
{
    TempDir dir;
    const std::string path = dir.write("ro/table.ini", "a=1\n");
    XBASIC::CKeyValue table(path.c_str());
    table.SetValue("b", "2");
    chmod((dir / "ro").c_str(), 0500);
    const int result = table.Save();
    chmod((dir / "ro").c_str(), 0700);
    // Root is not bound by the mode bits, so its result shows nothing.
    if (geteuid() != 0) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(TempDir::read(path), "a=1\n");
    }
}

// Open returns the number of lines, the comment and the blank one included. A key is all the text
// before '=', with its trailing blank. Setting a value rewrites the line as key=value, which is
// why the quotes are gone from name =x, and a new key goes to the end.
TEST(GenConfigFile, edits_keep_other_lines_and_back_up_the_old_file)
{
    TempDir dir;
    const std::string path =
        dir.write("dir with space/app.conf", "# comment\r\nname = \"v\"\r\nport=80\r\n\r\nother\r\n");
    OS::CGenConfigFile config;
    EXPECT_EQ(config.Open(path.c_str()), 5);
    char buffer[64];
    EXPECT_STREQ(config.GetValue("name", buffer, sizeof buffer, nullptr), nullptr);  // "name " is no key
    EXPECT_EQ(config.SetValue("name ", "x"), 0);
    EXPECT_STREQ(config.GetValue("name ", buffer, sizeof buffer, nullptr), "x");
    EXPECT_EQ(config.GetValueInt("port", 0), 80);
    EXPECT_EQ(config.SetValueInt("port", 81), 0);
    EXPECT_EQ(config.GetValueInt("port", 0), 81);
    EXPECT_EQ(config.SetValue("added", "1"), 0);
    const std::string backup = dir / "dir with space/app.conf.bak; rm -rf x";
    EXPECT_EQ(config.Save(backup.c_str()), 0);
    EXPECT_EQ(TempDir::read(backup), "# comment\r\nname = \"v\"\r\nport=80\r\n\r\nother\r\n");
    EXPECT_EQ(TempDir::read(path), "# comment\r\nname =x\r\nport=81\r\n\r\nother\r\nadded=1\r\n");
}

TEST(GenConfigFile, get_value_table)
{
    TempDir dir;
    const std::string path = dir.write("c.conf", "k= \"v\" \r\nq=\"a b\"\r\nlong=0123456789\r\nn=12x");
    OS::CGenConfigFile config;
    ASSERT_EQ(config.Open(path.c_str()), 4);
    char buffer[8];
    EXPECT_STREQ(config.GetValue("k", buffer, sizeof buffer, nullptr), "v");
    EXPECT_STREQ(config.GetValue("q", buffer, sizeof buffer, nullptr), "a b");
    // Eight bytes hold seven characters and the terminating zero.
    EXPECT_STREQ(config.GetValue("long", buffer, sizeof buffer, nullptr), "0123456");
    EXPECT_STREQ(config.GetValue("missing", buffer, sizeof buffer, "dflt"), "dflt");
    EXPECT_EQ(config.GetValue("missing", buffer, sizeof buffer, nullptr), nullptr);
    const char* def = "d";
    EXPECT_EQ(config.GetValue("", buffer, sizeof buffer, def), def);
    EXPECT_EQ(config.GetValueInt("n", 0), 12);
    EXPECT_EQ(config.GetValueInt("missing", -3), -3);
}

// Here only \r\n ends a line, unlike in CKeyValue. An empty file fails with -1 like a missing one.
TEST(GenConfigFile, lf_only_files_are_one_line_and_missing_files_fail)
{
    TempDir dir;
    OS::CGenConfigFile config;
    EXPECT_EQ(config.Open(dir.write("lf.conf", "a=1\nb=2\n").c_str()), 1);
    EXPECT_EQ(config.Open((dir / "missing.conf").c_str()), -1);
    EXPECT_EQ(config.Open(dir.write("empty.conf", "").c_str()), -1);
}

// A refused call leaves the loaded lines alone, so the save writes a=1 back. A null value is an
// error here, where CKeyValue takes it as a removal.
TEST(GenConfigFile, values_that_would_add_lines_are_refused)
{
    TempDir dir;
    const std::string path = dir.write("c.conf", "a=1\r\n");
    OS::CGenConfigFile config;
    config.Open(path.c_str());
    EXPECT_EQ(config.SetValue("a", "2\r\nadmin=1"), -1);
    EXPECT_EQ(config.SetValue("a\nb", "2"), -1);
    EXPECT_EQ(config.SetValue("a=b", "2"), -1);
    EXPECT_EQ(config.SetValue("", "2"), -1);
    EXPECT_EQ(config.SetValue("a", nullptr), -1);
    EXPECT_EQ(config.Save(nullptr), 0);
    EXPECT_EQ(TempDir::read(path), "a=1\r\n");
}

// The backup comes first: when it fails, Save gives -1 before the file is written, though the edit
// is waiting in memory.
TEST(GenConfigFile, a_backup_that_cannot_be_made_leaves_the_file_alone)
{
    TempDir dir;
    const std::string path = dir.write("c.conf", "a=1\r\n");
    OS::CGenConfigFile config;
    config.Open(path.c_str());
    config.SetValue("a", "2");
    EXPECT_EQ(config.Save((dir / "no/such/folder/c.bak").c_str()), -1);
    EXPECT_EQ(TempDir::read(path), "a=1\r\n");
    OS::CGenConfigFile unopened;
    EXPECT_EQ(unopened.Save(nullptr), -1);
}

// Positions run from 0 to the count less one. Reading a flag outside them gives 0, the same as a
// flag that was not set.
TEST(CmdLineParser, words_and_flags)
{
    OS::CCmdLineParser parser("run -x file", " ");
    ASSERT_EQ(parser.GetCount(), 3);
    EXPECT_STREQ(parser.GetAt(1), "-x");
    EXPECT_EQ(parser.GetAt(3), nullptr);
    EXPECT_EQ(parser.GetFlag(0), 0);
    EXPECT_EQ(parser.SetFlag(2, 5), 0);
    EXPECT_EQ(parser.GetFlag(2), 5);
    EXPECT_EQ(parser.SetFlag(3, 1), -1);
    EXPECT_EQ(parser.GetFlag(-1), 0);
    OS::CCmdLineParser empty(nullptr, " ");
    EXPECT_EQ(empty.GetCount(), 0);
}

TEST(KeyValue, a_new_delayed_message_cancels_the_pending_one)
{
    sdktest::RuntimeScope runtime(2);
    auto* probe = new sdktest::Probe;
    probe->AddRef();
    XBASIC::CKeyValue table;
    const int first = table.SetDelayMsg(probe->GetHandle(), 3000, 1, 60000);
    const int second = table.SetDelayMsg(probe->GetHandle(), 3000, 2, 60000);
    EXPECT_NE(first, second);
    // The manager has taken both requests once a message of no delay sent after them arrives.
    XBASIC::SendDelayMsg(probe->GetHandle(), XMSG::NewMsg(77), 0);
    ASSERT_TRUE(sdktest::WaitFor([&] { return probe->Count() == 1; }));
    // 61000 is past the delay of both requests, so a first one not cancelled would come due too
    // and 3000 would stand twice in the list of ids.
    sys::advance_tick_for_test(61000);
    ASSERT_TRUE(sdktest::WaitFor([&] { return probe->Count() == 2; }));
    EXPECT_EQ(probe->History()[1].id, 3000);
    EXPECT_EQ(probe->History()[1].param1, 2);
    XBASIC::SendDelayMsg(probe->GetHandle(), XMSG::NewMsg(78), 0);
    ASSERT_TRUE(sdktest::WaitFor([&] { return probe->Count() == 3; }));
    EXPECT_EQ(probe->Ids(), (std::vector<int>{77, 3000, 78}));
    XBASIC::DestroyObject(probe->GetHandle());
    XBASIC::DrainReleaseQueue();
    probe->Release();
}
