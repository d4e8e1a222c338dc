// The status objects of the server kinds: the status words and texts, the kind names, what each
// class reads from a report and from a top-level reply, its diagnostic text, and the DSS stream
// and level operations.
#include "device/DevStatusChecker.h"
#include "device/QHCloud.h"
#include "json/UlvJson.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace QHCloudAPI;

// Keeps the parsed document alive for as long as its root is in use: Root returns a pointer into
// the document, so the Parsed object must outlive each call that reads from it.
struct Parsed {
    explicit Parsed(const char* text) : document(text) { }
    cJSON* Root() { return document.GetJson(nullptr); }
    XBASIC::CUlvJson document;
};

// The status objects are reference counted. The helper takes one reference, and the deleter gives
// it back with Release instead of calling delete, which would bypass the count.
template <typename T>
std::unique_ptr<T, void (*)(T*)> Make()
{
    T* item = new T();
    item->AddRef();
    return {item, [](T* p) { p->Release(); }};
}

// The whole text must equal one of the words, apart from case: "online " with a trailing blank
// gives 0, and so does "NotOnline". Empty and null also give 0, the value for unknown.
TEST(StatusWords, status_word_is_one_of_five_exact_words_in_any_case)
{
    const struct {
        const char* text;
        int status;
    } cases[] = {
        {"online", 1},  {"ONLINE", 1}, {"Sleep", 2}, {"offline", -1}, {"NotAllowed", -3}, {"nosupport", -2},
        {"online ", 0}, {"on", 0},     {"", 0},      {nullptr, 0},    {"NotOnline", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseStatusWord(c.text), c.status) << (c.text != nullptr ? c.text : "(null)");
}

// Here the word may stand anywhere in the text and online is looked for first, so "NotOnline" and
// "Offline or Online" both give 1. Text without a known word gives -1, even when it is empty; only
// null gives 0. The two functions are therefore not interchangeable.
TEST(StatusWords, status_text_is_found_inside_the_text_online_first)
{
    const struct {
        const char* text;
        int status;
    } cases[] = {
        {"NotOnline", 1}, {"device offline now", -1}, {"NOTALLOWED", -3}, {"", -1}, {"busy", -1},
        {nullptr, 0},     {"Offline or Online", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseStatusText(c.text), c.status) << (c.text != nullptr ? c.text : "(null)");
}

TEST(StatusWords, kind_names_map_to_numbers_and_back)
{
    for (int kind = 0; kind <= 12; ++kind) {
        const char* name = CDevStatusChecker::GetServerTypeName(kind);
        // Kind 9 has a name but does not map back: it gives 13, the same answer as an unknown,
        // empty or null name.
        EXPECT_EQ(GetServerKind(name), kind == 9 ? 13 : kind) << name;
    }
    const struct {
        const char* name;
        int kind;
    } cases[] = {{"p2p_v0", 5},  {"xts", 11}, {"Xtc", 12},   {"qhsdk", 10},
                 {"WebRTC", 13}, {"", 13},    {nullptr, 13}, {"IPX", 13}};
    for (const auto& c : cases)
        EXPECT_EQ(GetServerKind(c.name), c.kind) << (c.name != nullptr ? c.name : "(null)");
    // Numbers outside the table give an empty string and not null, so the result can be compared
    // or printed without a check.
    EXPECT_STREQ(CDevStatusChecker::GetServerTypeName(13), "");
    EXPECT_STREQ(CDevStatusChecker::GetServerTypeName(-1), "");
}

TEST(StatusObjects, report_replaces_every_field_and_absent_keys_give_defaults)
{
    auto status = Make<SDevStatus>();
    Parsed first(
        R"({"status":"online","conn_params":{"ServerIP":"10.0.0.1","ServerPort":99,"NatType":3,"DevInfo":4}})");
    status->ParseConnStatus(first.Root());
    EXPECT_EQ(status->GetStatus(), 1);
    EXPECT_STREQ(status->GetServerIP(), "10.0.0.1");
    EXPECT_EQ(status->GetServerPort(), 99);
    EXPECT_EQ(status->GetNatType(), 3);
    EXPECT_EQ(status->GetDevInfo(), 4);
    EXPECT_STREQ(status->ToString().c_str(), "Online[10.0.0.1:99]");
    // Parsed into the same object, without conn_params. Anything not reset would still show the
    // address, port or NAT type of the first report.
    Parsed second(R"({"status":"nosupport"})");
    status->ParseConnStatus(second.Root());
    EXPECT_EQ(status->GetStatus(), -2);
    EXPECT_STREQ(status->GetServerIP(), "");
    EXPECT_EQ(status->GetServerPort(), 0);
    EXPECT_EQ(status->GetNatType(), 0);
    EXPECT_STREQ(status->ToString().c_str(), "NoSupport");
}

// A top-level reply uses "Status" with a capital and has its address beside it instead of under
// conn_params. The word is searched for inside the text, so "NotOnline" counts as online here, and
// a reply without Status gives -1 rather than 0.
TEST(StatusObjects, top_level_reply_reads_capital_status_and_missing_status_is_offline)
{
    auto status = Make<SDevStatus>();
    Parsed online(R"({"Status":"NotOnline","ServerIP":"h.example","ServerPort":8})");
    status->ParseStatus(online.Root());
    EXPECT_EQ(status->GetStatus(), 1);
    EXPECT_STREQ(status->GetServerIP(), "h.example");
    Parsed missing(R"({"ServerIP":"x"})");
    status->ParseStatus(missing.Root());
    EXPECT_EQ(status->GetStatus(), -1);
}

// Status 1 is absent because its text includes the server address. The IDR class prints the same
// as the base class, even for its own status 3. The spelling "Unkown" is what the classes return,
// so changing it there means changing it here.
TEST(StatusObjects, texts_of_each_class_per_status)
{
    auto base = Make<SDevStatus>();
    auto dss = Make<SDevDSSStatus>();
    auto rps = Make<SDevRPSStatus>();
    auto idr = Make<SDevIDRStatus>();
    const struct {
        int status;
        const char *base, *dss, *rps;
    } cases[] = {
        {-1, "Offline", "Offline", "Offline"}, {2, "Sleep", "Unkown", "Sleep"},
        {-2, "NoSupport", "Unkown", "Unkown"}, {-3, "NotAllowed", "Unkown", "Unkown"},
        {0, "Unkown", "Unkown", "Unkown"},     {3, "Unkown", "Unkown", "Unkown"},
    };
    for (const auto& c : cases) {
        base->SetStatus(c.status);
        dss->SetStatus(c.status);
        rps->SetStatus(c.status);
        idr->SetStatus(c.status);
        EXPECT_STREQ(base->ToString().c_str(), c.base) << c.status;
        EXPECT_STREQ(idr->ToString().c_str(), c.base) << c.status;
        EXPECT_STREQ(dss->ToString().c_str(), c.dss) << c.status;
        EXPECT_STREQ(rps->ToString().c_str(), c.rps) << c.status;
    }
}

// A name of 300 characters overruns both limits. The base class keeps 127 characters and the DSS
// class 255, so a long address is cut and never written past the buffer.
TEST(StatusObjects, online_text_is_cut_to_its_limit)
{
    auto status = Make<SDevStatus>();
    const std::string longName(300, 'h');
    status->SetServer(longName.c_str(), 1);
    status->SetStatus(1);
    EXPECT_EQ(std::string(status->ToString().c_str()).size(), 127u);
    auto dss = Make<SDevDSSStatus>();
    dss->SetServer(longName.c_str(), 1);
    dss->SetStatus(1);
    EXPECT_EQ(std::string(dss->ToString().c_str()).size(), 255u);
}

// Two states make one channel. "1:1:2:2:1:2" is (1,1), (2,2), (1,2): three channels, of which the
// first and last count as online. In "1:1:1" the third state has no partner and is ignored.
TEST(StatusObjects, dss_counts_channels_and_those_online)
{
    const struct {
        const char* streams;
        int channels, online;
    } cases[] = {{"1:1:2:2:1:2", 3, 2}, {"1:1:1:1", 2, 2}, {"2:2", 1, 0}, {"1:1:1", 1, 1}, {"", 0, 0}};
    for (const auto& c : cases) {
        auto dss = Make<SDevDSSStatus>();
        const std::string text =
            std::string(R"({"status":"online","conn_params":{"StreamStatus":")") + c.streams + "\"}}";
        Parsed report(text.c_str());
        dss->ParseConnStatus(report.Root());
        EXPECT_EQ(dss->GetChannelCount(), c.channels) << c.streams;
        EXPECT_EQ(dss->GetOnlineChannelCount(), c.online) << c.streams;
    }
}

TEST(StatusObjects, dss_stream_states_and_levels)
{
    auto dss = Make<SDevDSSStatus>();
    // StreamStatus is read in pairs, so 1 and 0 belong to channel 0, and 2 and 1 to channel 1.
    // StreamLevel is paired the same way: its third piece, 2_40_9, is the first of channel 1.
    Parsed report(R"({"StreamStatus":"1:0:2:1","StreamLevel":"0_1_3:1_2:2_40_9"})");
    dss->ParseStatus(report.Root());
    EXPECT_EQ(dss->GetChannelStreamStatus(0, 0), 1);
    EXPECT_EQ(dss->GetChannelStreamStatus(0, 1), 0);
    EXPECT_EQ(dss->GetChannelStreamStatus(1, 0), 2);
    // The text covers channels 0 and 1 with two streams each. An index outside that, negative ones
    // included, gives -1 instead of reading past the list.
    EXPECT_EQ(dss->GetChannelStreamStatus(2, 0), -1);
    EXPECT_EQ(dss->GetChannelStreamStatus(0, 2), -1);
    EXPECT_EQ(dss->GetChannelStreamStatus(-1, 0), -1);
    // One bit per level: levels 1, 2 and 3 give 2 + 4 + 8 = 14.
    EXPECT_EQ(dss->GetChannelLevels(0), 14);
    EXPECT_EQ(dss->GetChannelLevel(0, 0), 3);
    EXPECT_EQ(dss->GetChannelLevel(0, 1), 1);
    EXPECT_EQ(dss->GetChannelLevel(0, 2), 1);
    EXPECT_EQ(dss->GetChannelLevel(0, 3), -1);
    EXPECT_EQ(dss->GetChannelLevel(0, -1), -1);
    EXPECT_EQ(dss->GetLevelStream(0, 1), 0);
    EXPECT_EQ(dss->GetLevelStream(0, 2), 1);
    EXPECT_EQ(dss->GetLevelStream(0, 3), -1);
    // 40 is taken modulo 32 (bit 8); bit 0 never counts as a level.
    EXPECT_EQ(dss->GetChannelLevels(1), (1 << 8) | (1 << 9));
    EXPECT_EQ(dss->GetChannelLevel(1, 0), 9);
    // A channel without levels gives an empty mask, 0, not the -1 used for a missing stream state.
    EXPECT_EQ(dss->GetChannelLevels(5), 0);
    // An empty level text keeps the levels read before.
    Parsed again(R"({"StreamStatus":"1:1"})");
    dss->ParseStatus(again.Root());
    EXPECT_EQ(dss->GetChannelLevels(0), 14);
}

// Shifting a 32-bit value by a negative count or by 32 and more is undefined in C++, so each
// number has to be brought into 0 to 31 before it becomes a bit. The check asks only that some bit
// is set and leaves open which.
TEST(StatusObjects, dss_level_pieces_that_are_negative_or_huge_stay_within_32_bits)
{
    auto dss = Make<SDevDSSStatus>();
    Parsed report(R"({"StreamLevel":"0_-1_99999999999_x"})");
    dss->ParseStatus(report.Root());
    EXPECT_NE(dss->GetChannelLevels(0), 0);
}

// The ports 6608 and 34567 are filled in only when the device is online and the report names none.
// Offline leaves both at 0, which also shows that the values of the earlier report are gone. Ports
// given in a reply, 1 and 2 here, are kept.
TEST(StatusObjects, rps_online_gets_default_ports_and_offline_gets_none)
{
    auto rps = Make<SDevRPSStatus>();
    Parsed online(R"({"status":"online","conn_params":{"ServerIP":"10.9.9.9"}})");
    rps->ParseConnStatus(online.Root());
    EXPECT_EQ(rps->GetServerPort(), 6608);
    EXPECT_EQ(rps->GetDevicePort(), 34567);
    EXPECT_STREQ(rps->ToString().c_str(), "Online[10.9.9.9:6608][DevicePort:34567]");
    Parsed offline(R"({"status":"offline","conn_params":{"ServerIP":"10.9.9.9"}})");
    rps->ParseConnStatus(offline.Root());
    EXPECT_EQ(rps->GetServerPort(), 0);
    EXPECT_EQ(rps->GetDevicePort(), 0);
    Parsed top(R"({"Status":"Online","ServerIP":"10.9.9.8","ServerPort":1,"DevicePort":2})");
    rps->ParseStatus(top.Root());
    EXPECT_EQ(rps->GetServerPort(), 1);
    EXPECT_EQ(rps->GetDevicePort(), 2);
}

// DevStatus 0 turns an online device into sleeping: 3 when WakeUpEnable is 0, otherwise 2, and a
// missing WakeUpEnable counts as enabled. A missing DevStatus or another value such as 7 leaves it
// at 1, and an offline device stays at -1 whatever DevStatus says.
TEST(StatusObjects, idr_online_device_that_sleeps_is_asleep_or_not_wakeable)
{
    const struct {
        const char* report;
        int status;
    } cases[] = {
        {R"({"status":"online","conn_params":{"DevStatus":0,"WakeUpEnable":0}})", 3},
        {R"({"status":"online","conn_params":{"DevStatus":0}})", 2},
        {R"({"status":"online","conn_params":{"DevStatus":1,"WakeUpEnable":0}})", 1},
        {R"({"status":"online","conn_params":{}})", 1},
        {R"({"status":"online","conn_params":{"DevStatus":7}})", 1},
        {R"({"status":"offline","conn_params":{"DevStatus":0}})", -1},
    };
    for (const auto& c : cases) {
        auto idr = Make<SDevIDRStatus>();
        Parsed report(c.report);
        idr->ParseConnStatus(report.Root());
        EXPECT_EQ(idr->GetStatus(), c.status) << c.report;
    }
    // The same refinement applies to a top-level reply, where the two fields stand beside Status.
    auto idr = Make<SDevIDRStatus>();
    Parsed top(R"({"Status":"Online","DevStatus":0,"WakeUpEnable":1})");
    idr->ParseStatus(top.Root());
    EXPECT_EQ(idr->GetStatus(), 2);
}

// Kinds 0 to 12 give an object and the values on either side give null. As 13 is also what
// GetServerKind returns for an unknown name, code that chains the two must check for null.
TEST(StatusObjects, every_kind_gets_its_class)
{
    for (int kind = -1; kind <= 13; ++kind) {
        SDevStatus* item = NewStatusOfKind(kind);
        if (kind < 0 || kind > 12) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        item->AddRef();
        // Each cast must succeed for its own kind and fail for the others, so a kind mapped to the
        // wrong class is caught in both directions.
        EXPECT_EQ(dynamic_cast<SDevDSSStatus*>(item) != nullptr, kind == 3);
        EXPECT_EQ(dynamic_cast<SDevRPSStatus*>(item) != nullptr, kind == 7);
        EXPECT_EQ(dynamic_cast<SDevIDRStatus*>(item) != nullptr, kind == 8);
        item->Release();
    }
}

}  // namespace
