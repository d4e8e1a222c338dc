// The NAT-traversal library's status reports read into the status checker: known answers for the
// list and single forms (tests/fixtures/status/reports.json), and texts that are no report.
#include "device/DevStatusChecker.h"
#include "device/NetXTS.h"
#include "json/UlvJson.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace ULVR_LIB;

// A file that can't be opened gives an empty text, not an error, so the caller has to check what
// it parsed.
std::string ReadFixture(const char* name)
{
    std::ifstream in(std::string(ULVAR_STATUS_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test starts with a new checker, so a device stored by one test can't satisfy or spoil a
// lookup in another. A test that destroys the instance itself makes one again before it ends,
// which leaves TearDown an instance to destroy.
class DevStatusReportTest : public testing::Test {
protected:
    void SetUp() override { CDevStatusChecker::CreateInstance(); }
    void TearDown() override { CDevStatusChecker::DestroyInstance(); }
};

TEST_F(DevStatusReportTest, known_reports_update_the_kinds_they_name)
{
    XBASIC::CUlvJson table(ReadFixture("reports.json").c_str());
    cJSON* cases = table.GetJson(nullptr);
    ASSERT_TRUE(cJSON_IsArray(cases));
    // An empty table would skip the loop and pass without having checked a single report.
    ASSERT_GT(cJSON_GetArraySize(cases), 0);
    for (int i = 0; i < cJSON_GetArraySize(cases); ++i) {
        cJSON* c = cJSON_GetArrayItem(cases, i);
        const std::string name = XBASIC::CUlvJson::GetStrOfObjs(c, "name", "").c_str();
        // The table keeps each report as JSON while the reader takes text, so it is printed back
        // first. The printed string belongs to the test and is released with cJSON_free after the
        // call.
        char* report = cJSON_PrintUnformatted(cJSON_GetObjectItem(c, "report"));
        EXPECT_EQ(OnDevStatusReport(report), 0) << name;
        cJSON_free(report);
        // The guard lives for one pass of the loop, so it is gone before the next report is handed
        // in.
        XBASIC::CAutoLock guard;
        CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
        // A case may leave out "expect" or "absent": cJSON counts a missing array as 0 elements,
        // and the loop over it does nothing.
        cJSON* expected = cJSON_GetObjectItem(c, "expect");
        for (int e = 0; e < cJSON_GetArraySize(expected); ++e) {
            cJSON* item = cJSON_GetArrayItem(expected, e);
            const std::string id = XBASIC::CUlvJson::GetStrOfObjs(item, "id", "").c_str();
            const int kind = XBASIC::CUlvJson::GetIntOfObjs(item, "kind", -1);
            const std::string where = name + " " + id + " kind " + std::to_string(kind);
            ASSERT_NE(checker->FindDevice(id.c_str()), nullptr) << where;
            QHCloudAPI::SDevStatus* status = checker->GetStatusItem(id.c_str(), kind);
            ASSERT_NE(status, nullptr) << where;
            // A field missing from the table falls back to -99 or "?", which makes the omission
            // show as a mismatch instead of agreeing with a plausible value such as 0.
            EXPECT_EQ(status->GetStatus(), XBASIC::CUlvJson::GetIntOfObjs(item, "status", -99)) << where;
            EXPECT_STREQ(status->GetServerIP(), XBASIC::CUlvJson::GetStrOfObjs(item, "ip", "?").c_str()) << where;
            EXPECT_EQ(status->GetServerPort(), XBASIC::CUlvJson::GetIntOfObjs(item, "port", -99)) << where;
            EXPECT_STREQ(status->ToString().c_str(), XBASIC::CUlvJson::GetStrOfObjs(item, "text", "?").c_str())
                << where;
        }
        cJSON* absent = cJSON_GetObjectItem(c, "absent");
        for (int a = 0; a < cJSON_GetArraySize(absent); ++a)
            EXPECT_EQ(checker->FindDevice(cJSON_GetArrayItem(absent, a)->valuestring), nullptr) << name;
    }
}

TEST_F(DevStatusReportTest, texts_that_are_no_report_change_nothing)
{
    // The texts fail at different depths: no text at all, cut-off JSON, elements that aren't
    // objects, an element without "conn_params", a "medium" that is an object where the list form
    // has an array, and bare values.
    const char* texts[] = {nullptr,
                           "",
                           "[",
                           "{",
                           "[1,2,\"x\"]",
                           "[{\"uuid\":\"a\",\"status\":\"online\"}]",
                           "[{\"uuid\":\"b\",\"status\":\"online\",\"conn_params\":{\"medium\":{\"mode\":\"P2P\"}}}]",
                           "42",
                           "\"text\"",
                           "{\"uuid\":\"c\"}"};
    // The result is 0 here just as for good reports, so it can't tell a refusal from success; the
    // lookups below do that.
    for (const char* text : texts)
        EXPECT_EQ(OnDevStatusReport(text), 0);
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
    EXPECT_EQ(checker->FindDevice("a"), nullptr);
    EXPECT_EQ(checker->FindDevice("b"), nullptr);
    // A single report without a known mode is refused as kind 13.
    EXPECT_EQ(checker->FindDevice("c"), nullptr);
}

// Before, each element and each medium was looked up from its list's head: the report's sender
// sized the lists, and the checker's lock was held meanwhile.
TEST_F(DevStatusReportTest, long_lists_are_read_in_one_pass)
{
    // Finding element i from the head of a cJSON list takes about i steps, so 500,000 elements
    // would cost some 125 billion. No time limit is asserted: a return to such lookups shows as a
    // test that hardly ends. Every filler ends in a comma, so a real entry must close each list.
    std::string many = "[";
    for (int i = 0; i < 500000; ++i)
        many += "{},";
    many += R"({"uuid":"long-list","status":"online","ver":1,"conn_params":{"medium":[)";
    // Mediums of the NAT-traversal kinds, which a report of so old a version does not use.
    for (int i = 0; i < 500000; ++i)
        many += R"({"mode":"XTS"},)";
    many += R"({"mode":"P2P"}]}}])";
    EXPECT_EQ(OnDevStatusReport(many.c_str()), 0);
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
    ASSERT_NE(checker, nullptr);
    QHCloudAPI::SDevStatus* status = checker->GetStatusItem("long-list", CDevStatusChecker::KIND_P2P);
    ASSERT_NE(status, nullptr) << "the last medium of the last element was read";
    EXPECT_EQ(status->GetStatus(), DEV_STATUS_ONLINE);
}

// The library's server reaches the checker only through the reader the checker gave it.
TEST_F(DevStatusReportTest, the_library_server_hands_reports_to_the_reader_it_was_given)
{
    CNetXTSServer& server = GetNetXTSServer();
    EXPECT_EQ(server.OnReport(R"({"uuid":"e","mode":"XTC","status":"online"})"), 0);
    {
        // The inner scope drops the guard before the server is given its next report.
        XBASIC::CAutoLock guard;
        QHCloudAPI::SDevStatus* status =
            CDevStatusChecker::LockInstance(guard)->GetStatusItem("e", CDevStatusChecker::KIND_XTC);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->GetStatus(), DEV_STATUS_ONLINE);
    }
    // Static storage lets the lambda use the string without a capture.
    static std::string seen;
    server.SetReportReader([](const char* text) {
        seen = text;
        return 7;
    });
    // The earlier report returned 0, so 7 can only come from the new reader: OnReport passes the
    // reader's result through.
    EXPECT_EQ(server.OnReport("{}"), 7);
    EXPECT_EQ(seen, "{}");
    server.SetReportReader(nullptr);
    EXPECT_EQ(server.OnReport(R"({"uuid":"f","mode":"P2P","status":"online"})"), 0);
    {
        XBASIC::CAutoLock guard;
        EXPECT_EQ(CDevStatusChecker::LockInstance(guard)->FindDevice("f"), nullptr) << "dropped without a reader";
    }
    // A checker made again gives its reader again.
    CDevStatusChecker::DestroyInstance();
    // The new instance replaces the null reader set above, so "g" is stored where "f" was dropped.
    CDevStatusChecker::CreateInstance();
    EXPECT_EQ(server.OnReport(R"({"uuid":"g","mode":"P2P","status":"online"})"), 0);
    XBASIC::CAutoLock guard;
    CDevStatusChecker* checker = CDevStatusChecker::LockInstance(guard);
    ASSERT_NE(checker->FindDevice("g"), nullptr);
    EXPECT_EQ(checker->GetStatusItem("g", CDevStatusChecker::KIND_P2P)->GetStatus(), DEV_STATUS_ONLINE);
}

TEST_F(DevStatusReportTest, report_without_a_checker_is_dropped)
{
    CDevStatusChecker::DestroyInstance();
    EXPECT_EQ(OnDevStatusReport(R"({"uuid":"d","mode":"P2P","status":"online"})"), 0);
    // The lookup needs an instance again, and so does TearDown. Not finding "d" in it shows that
    // the report wasn't kept for a later checker.
    CDevStatusChecker::CreateInstance();
    XBASIC::CAutoLock guard;
    EXPECT_EQ(CDevStatusChecker::LockInstance(guard)->FindDevice("d"), nullptr);
}

}  // namespace
