/*
 * Saves shared data stores to text files and loads them into others. Each key takes two lines, one
 * with type, object id and name, the next with its value in Base64; loading reads such pairs in
 * order and merges them into what the store holds. The fixture saves from a centre and loads into
 * a user side store whose owner probe records the resulting messages. For failed, interrupted and
 * concurrent saves the tests compare the target's text and look through its folder for scratch
 * files.
 */
#include "app/NetDataShare.h"
#include "base/XData.h"
#include "base/XLog.h"

#include "../base/RuntimeScope.h"
#include "../base/StdoutCapture.h"
#include "../base/TempDir.h"
#include "ProbeDrain.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <list>
#include <string>
#include <thread>
#include <vector>

using namespace XBASIC;
using sdktest::Probe;
using sdktest::WaitFor;

namespace {

// The result is a copy, made before the local string that GetValue fills goes out of scope.
std::string Value(CNetDataShare& store, int type, int id, const char* name)
{
    OS::SZString out("<absent>");
    return store.GetValue(type, id, name, out);
}

class StoreFileTest : public sdktest::ProbeTest {
protected:
    void SetUp() override
    {
        owner = NewProbe();
        // Only the loading store has this owner, so filling the saving store leaves no messages in
        // the probe.
        loaded.SetOwnerHandle(owner->GetHandle());
    }
    // Waits for n messages, then drains the probe so that surplus ones show up in the list as
    // well.
    std::vector<int> Ids(std::size_t n)
    {
        EXPECT_TRUE(WaitFor([&] { return owner->Count() >= n; }));
        EXPECT_TRUE(sdktest::DrainProbe(owner));
        return sdktest::IdsWithoutMarkers(owner);
    }

    TempDir dir;
    Probe* owner = nullptr;
    CNetDataCenter saved;
    CNetDataUser loaded;
};

}  // namespace

TEST_F(StoreFileTest, a_parent_key_saves_as_two_lines_and_loads_with_its_link)
{
    saved.UpdateDataByLocal(1, 2, "XParentId", "3", -1, 0);
    ASSERT_EQ(saved.SaveFile((dir / "store.txt").c_str()), 0);
    // Mw== is the Base64 form of the character 3, the id of the parent.
    EXPECT_EQ(TempDir::read(dir / "store.txt"), "DataKey=1,2,XParentId\r\nDataValue=Mw==\r\n");

    StdoutCapture out;
    EXPECT_EQ(loaded.LoadFile((dir / "store.txt").c_str()), 0);
    EXPECT_NE(out.Text().find("1/2/XParentId=Mw==\r\n"), std::string::npos);
    EXPECT_EQ(Value(loaded, 1, 2, "XParentId"), "3");
    // The file holds no link of its own: loading the key XParentId sets it up in both directions,
    // from object 2 to its parent and from parent 3 to its children.
    EXPECT_EQ(loaded.GetParentId(1, 2), 3);
    std::list<int> children;
    EXPECT_EQ(loaded.GetChildIds(1, 3, children), 0);
    EXPECT_EQ(children, (std::list<int>{2}));
    EXPECT_EQ(Ids(2), (std::vector<int>{XMSG_SHARE_OBJECT_NEW, XMSG_SHARE_KEY_WRITTEN}));
    const auto history = owner->History();
    EXPECT_EQ(history[1].param1, 1);
    // Keys read from a file are announced with sender -1, which tells them from a peer's or a
    // local write.
    EXPECT_EQ(history[1].sender.Value(), -1);
}

TEST_F(StoreFileTest, values_round_trip_empty_and_with_every_byte)
{
    std::string every;
    // Starts at 1 because values are passed as C strings, which a zero byte would end.
    for (int c = 1; c < 256; ++c)
        every += static_cast<char>(c);
    // Ten thousand bytes become 13336 Base64 characters, far longer than an ordinary line.
    const std::string long_value(10000, 'L');
    saved.UpdateDataByLocal(1, 1, "first", "a", -1, 0);
    saved.UpdateDataByLocal(1, 1, "empty", "", -1, 0);
    saved.UpdateDataByLocal(1, 1, "every", every.c_str(), -1, 0);
    saved.UpdateDataByLocal(1, 1, "with blank", "b", -1, 0);
    saved.UpdateDataByLocal(2, 7, "long", long_value.c_str(), -1, 0);
    saved.UpdateDataByLocal(2, 8, "last", "z", -1, 0);
    ASSERT_EQ(saved.SaveFile((dir / "store.txt").c_str()), 0);
    // An empty value still writes its second line, so the key comes back as present and empty.
    EXPECT_NE(TempDir::read(dir / "store.txt").find("DataKey=1,1,empty\r\nDataValue=\r\n"), std::string::npos);
    ASSERT_EQ(loaded.LoadFile((dir / "store.txt").c_str()), 0);
    EXPECT_EQ(Value(loaded, 1, 1, "first"), "a");
    EXPECT_EQ(Value(loaded, 1, 1, "empty"), "");
    EXPECT_EQ(Value(loaded, 1, 1, "every"), every);
    EXPECT_EQ(Value(loaded, 1, 1, "with blank"), "b");
    EXPECT_EQ(Value(loaded, 2, 7, "long"), long_value);
    EXPECT_EQ(Value(loaded, 2, 8, "last"), "z");
    // Keys keep their order of creation.
    char names[64];
    // Passed by address together with the buffer, and set to the buffer's size before the call.
    int len = sizeof names;
    loaded.GetKeyNames(1, 1, names, &len);
    EXPECT_STREQ(names, "first;empty;every;with blank;");
}

TEST_F(StoreFileTest, objects_in_turn_post_an_object_message_each)
{
    saved.UpdateDataByLocal(1, 5, "k", "v", -1, 0);
    saved.UpdateDataByLocal(2, 5, "k", "v", -1, 0);
    saved.SaveFile((dir / "store.txt").c_str());
    loaded.LoadFile((dir / "store.txt").c_str());
    // Both objects have the id 5 but differ in type, so they are two objects and each gets its own
    // message before that of its key.
    EXPECT_EQ(Ids(4),
              (std::vector<int>{XMSG_SHARE_OBJECT_NEW, XMSG_SHARE_KEY_WRITTEN, XMSG_SHARE_OBJECT_NEW,
                                XMSG_SHARE_KEY_WRITTEN}));
    EXPECT_EQ(Value(loaded, 2, 5, "k"), "v");
}

TEST_F(StoreFileTest, loading_stops_at_the_first_pair_that_does_not_read)
{
    // Each text starts with a good pair, and what follows fails in one way: an empty name, a wrong
    // label, a type that is no number or too large for an int, or a missing value line. Three
    // texts break the Base64: a character outside its alphabet, a length that is no multiple of
    // four, and padding before the end. The text that lacks only its last line end loads fully.
    struct Case {
        const char* text;
        std::vector<std::string> keys;
    } cases[] = {
        {"DataKey=1,1,a\r\nDataValue=YQ==\r\nDataKey=1,2,\r\nDataValue=Yg==\r\nDataKey=1,3,c\r\nDataValue=Yw==\r\n",
         {"a"}},
        {"DataKey=1,1,a\r\nDataValue=YQ==\r\nDataKey=1,2,b\r\nValue=Yg==\r\n", {"a"}},
        {"DataKey=1,1,a\r\nDataValue=YQ==\r\nDataKey=x,2,b\r\nDataValue=Yg==\r\n", {"a"}},
        {"DataKey=1,1,a\r\nDataValue=YQ==\r\nDataKey=99999999999,2,b\r\nDataValue=Yg==\r\n", {"a"}},
        {"DataKey=1,1,a\r\nDataValue=YQ==\r\nDataKey=1,2,b\r\n", {"a"}},
        {"DataKey=1,1,a\r\nDataValue=YQ==", {"a"}},
        {"DataKey=1,1,a\r\nDataValue=YQ==\r\nDataKey=1,2,b\r\nDataValue=Y*==\r\nDataKey=1,3,c\r\nDataValue=Yw==\r\n",
         {"a"}},
        {"DataKey=1,1,a\r\nDataValue=YQ==\r\nDataKey=1,2,b\r\nDataValue=Yg=\r\n", {"a"}},
        {"DataKey=1,1,a\r\nDataValue=YQ==\r\nDataKey=1,2,b\r\nDataValue=Y=g=\r\n", {"a"}},
    };
    for (const Case& c : cases) {
        CNetDataUser store;
        // The result is 0 although loading stopped early, because the pairs before the bad one
        // were taken.
        EXPECT_EQ(store.LoadFile(dir.write("bad.txt", c.text).c_str()), 0) << c.text;
        std::vector<std::string> keys;
        // Key a belongs to object 1, b to 2 and c to 3. Finding c would mean that loading went on
        // past a bad pair.
        for (const char* name : {"a", "b", "c"})
            if (store.HasKey(1, name[0] - 'a' + 1, name))
                keys.push_back(name);
        EXPECT_EQ(keys, c.keys) << c.text;
    }
}

// Files edited by hand: LF line ends and blank lines read as the writer's own CR LF lines.
TEST_F(StoreFileTest, lf_line_ends_and_blank_lines_load_every_pair)
{
    // The second text mixes both line ends, has blank lines even between a key and its value, and
    // ends without a line end.
    const char* texts[] = {
        "DataKey=1,1,a\nDataValue=YQ==\nDataKey=1,2,b\nDataValue=Yg==\nDataKey=1,3,c\nDataValue=Yw==\n",
        "\r\nDataKey=1,1,a\r\nDataValue=YQ==\r\n\r\n\nDataKey=1,2,b\r\nDataValue=Yg==\nDataKey=1,3,c\r\n\r\nDataValue="
        "Yw==",
    };
    for (const char* text : texts) {
        CNetDataUser store;
        EXPECT_EQ(store.LoadFile(dir.write("edited.txt", text).c_str()), 0) << text;
        EXPECT_EQ(Value(store, 1, 1, "a"), "a") << text;
        EXPECT_EQ(Value(store, 1, 2, "b"), "b") << text;
        EXPECT_EQ(Value(store, 1, 3, "c"), "c") << text;
    }
}

TEST_F(StoreFileTest, where_loading_stopped_is_logged)
{
    XBASIC::InitLogBuffer();
    XB_LogSetLevel(1, 3);
    StdoutCapture out;
    CNetDataUser store;
    EXPECT_EQ(
        store.LoadFile(
            dir.write("bad.txt", "DataKey=1,1,a\r\nDataValue=YQ==\r\n\r\nDataKey=1,2,b\r\nDataValue=!\r\n").c_str()),
        0);
    const std::string text = out.Text();
    // Records are switched off before the check, so later tests run without them even if it fails.
    XB_LogSetLevel(0, 4);
    // Blank lines count, and the line named is where the failing pair begins: the good pair is on
    // 1 and 2, the blank line is 3, the key is on 4 and its bad value on 5.
    EXPECT_NE(text.find("bad.txt stopped at line 4 (a value that is not Base64) after 1 keys"), std::string::npos)
        << text;
}

TEST_F(StoreFileTest, an_empty_or_missing_file_is_not_loaded)
{
    // An empty file counts as not loaded, so the file an empty store saves gives -1 here too.
    EXPECT_EQ(loaded.LoadFile(dir.write("empty.txt", "").c_str()), -1);
    EXPECT_EQ(loaded.LoadFile((dir / "missing.txt").c_str()), -1);
    EXPECT_EQ(loaded.LoadFile(nullptr), -1);
}

TEST_F(StoreFileTest, loading_merges_and_moves_a_changed_parent_link)
{
    // Writer 0 may create keys in a user side store, where UpdateDataByLocal may not.
    loaded.UpdateDataByNet(0, 1, 2, "XParentId", "3", -1, 0);
    loaded.UpdateDataByNet(0, 1, 2, "keep", "k", -1, 0);
    EXPECT_EQ(loaded.LoadFile(dir.write("s.txt", "DataKey=1,2,XParentId\r\nDataValue=NA==\r\n").c_str()), 0);
    EXPECT_EQ(Value(loaded, 1, 2, "keep"), "k");
    EXPECT_EQ(loaded.GetParentId(1, 2), 4);
    std::list<int> children;
    // NA== is 4, so object 2 moves there. It was the only child of 3, which now has no entry, and
    // "keep" is untouched because the file does not name it.
    EXPECT_EQ(loaded.GetChildIds(1, 3, children), EE_SHARE_ABSENT);
    EXPECT_EQ(loaded.GetChildIds(1, 4, children), 0);
}

TEST_F(StoreFileTest, a_save_that_cannot_replace_the_target_is_reported)
{
    saved.UpdateDataByLocal(1, 1, "k", "v", -1, 0);
    // A folder at the target's path cannot be replaced by a file, which makes the save fail at its
    // last step.
    std::filesystem::create_directories(dir / "target");
    EXPECT_EQ(saved.SaveFile((dir / "target").c_str()), -1);
    EXPECT_EQ(saved.SaveFile(""), -1);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The one entry is the folder itself: the failed save removed its scratch file.
    EXPECT_EQ(entries, 1);
}

TEST_F(StoreFileTest, saving_writes_beside_the_target_and_never_a_scratch_file_in_the_current_folder)
{
    saved.UpdateDataByLocal(1, 1, "k", "v", -1, 0);
    const auto here = std::filesystem::current_path();
    // With the test's folder as the current one, a scratch file written to a relative path would
    // show up in it.
    std::filesystem::current_path(dir.path());
    std::filesystem::create_directories("work");
    EXPECT_EQ(saved.SaveFile((dir / "nested/folder/store.txt").c_str()), 0);
    // The first save creates the missing folders, the second replaces an existing file.
    EXPECT_EQ(saved.SaveFile((dir / "nested/folder/store.txt").c_str()), 0);
    std::filesystem::current_path(here);
    EXPECT_FALSE(std::filesystem::exists(dir / ".temp"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "nested/folder"))
        ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(TempDir::read(dir / "nested/folder/store.txt"), "DataKey=1,1,k\r\nDataValue=dg==\r\n");
}

// Beyond the process's file-size limit the save fails instead of the process being ended, and
// leaves the file it would have replaced and no scratch file.
TEST_F(StoreFileTest, a_save_beyond_the_file_size_limit_fails_and_leaves_the_old_file_alone)
{
    const std::string target = dir.write("store.txt", "old");
    // A hundred keys make 6190 bytes of text, well beyond the limit of 1000 set below.
    for (int id = 0; id < 100; ++id)
        saved.UpdateDataByLocal(1, id, "key", "a value of some length", -1, 0);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // Only the soft limit is lowered, since a process may raise that again up to the hard limit
    // without special rights.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = saved.SaveFile(target.c_str());
    // The limit holds for the whole process, so it is restored before any check can fail and write
    // its report.
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(TempDir::read(target), "old");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

// A save killed before its rename left its scratch file; the next save removes it, but not the one
// another saver is writing (locked).
TEST_F(StoreFileTest, scratch_files_of_killed_saves_are_removed_by_the_next_save)
{
    saved.UpdateDataByLocal(1, 1, "k", "v", -1, 0);
    const std::string stale = dir.write("store.txt.scratch-AbC123", "half a save");
    const std::string busy = dir.write("store.txt.scratch-Busy42", "being written");
    // The ending has seven characters where those of the two scratch files have six, so the name
    // does not fit the pattern and the file must stay.
    const std::string unrelated = dir.write("store.txt.scratch-notours", "a file of the user's");
    const int held = open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the opened file and not to the process, so the save meets it even
    // though the same process holds it.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(saved.SaveFile((dir / "store.txt").c_str()), 0);
    close(held);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(busy));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
    EXPECT_EQ(TempDir::read(dir / "store.txt"), "DataKey=1,1,k\r\nDataValue=dg==\r\n");
}

TEST_F(StoreFileTest, names_the_file_cannot_carry_are_left_out_and_said)
{
    // Written as it stands, this name would end its line early and start a second DataKey line for
    // object 9,9. The key is skipped, and the save still succeeds with the others.
    saved.UpdateDataByLocal(1, 1, "bad\r\nDataKey=9,9,x", "v", -1, 0);
    saved.UpdateDataByLocal(1, 1, "good", "v", -1, 0);
    StdoutCapture out;
    EXPECT_EQ(saved.SaveFile((dir / "store.txt").c_str()), 0);
    EXPECT_NE(out.Text().find("skipped"), std::string::npos);
    EXPECT_EQ(TempDir::read(dir / "store.txt"), "DataKey=1,1,good\r\nDataValue=dg==\r\n");
}

TEST_F(StoreFileTest, an_empty_store_saves_an_empty_file)
{
    EXPECT_EQ(saved.SaveFile((dir / "store.txt").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "store.txt"));
    EXPECT_EQ(TempDir::read(dir / "store.txt"), "");
}

// Two stores saving to one path at once: each writes its own file beside the target, so the target
// always holds one whole save and no scratch file is left behind.
TEST_F(StoreFileTest, two_stores_saving_to_one_file_at_once_leave_one_whole_save)
{
    CNetDataCenter other;
    for (int id = 0; id < 50; ++id) {
        saved.UpdateDataByLocal(1, id, "from", "first store", -1, 0);
        other.UpdateDataByLocal(2, id, "from", "second store", -1, 0);
    }
    const std::string target = dir / "store.txt";
    // Each store first saves alone, which gives the two texts that the shared target may hold in
    // the end.
    ASSERT_EQ(saved.SaveFile((dir / "first.txt").c_str()), 0);
    ASSERT_EQ(other.SaveFile((dir / "second.txt").c_str()), 0);
    const std::string first = TempDir::read(dir / "first.txt");
    const std::string second = TempDir::read(dir / "second.txt");
    std::atomic<int> failed{0};
    std::vector<std::thread> savers;
    for (CNetDataShare* store : {static_cast<CNetDataShare*>(&saved), static_cast<CNetDataShare*>(&other)}) {
        // The store pointer is captured by value because it changes with the loop; the other
        // variables are shared and outlive the threads, which are joined below.
        savers.emplace_back([&, store] {
            for (int i = 0; i < 40; ++i)
                if (store->SaveFile(target.c_str()) != 0)
                    failed.fetch_add(1);
        });
    }
    for (std::thread& saver : savers)
        saver.join();
    EXPECT_EQ(failed.load(), 0);
    const std::string result = TempDir::read(target);
    // Which saver comes last is open, but a mixture of both texts would match neither.
    EXPECT_TRUE(result == first || result == second);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The three entries are the two single saves and the shared target.
    EXPECT_EQ(entries, 3);
}
