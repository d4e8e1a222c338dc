/*
 * Builds requests and replies without a connection and reads them back as bytes and JSON, checking
 * message ids, head fields, member names and their order. Packets from the parser's builders go
 * through Built, which splits the head from the body; messages from the free-standing makers are
 * owned by the test and have their body parsed directly. The parsers have a null owner, as nothing
 * is received here, and each test makes its own, so session id, sequence counter and cipher carry
 * nothing over from another test.
 */
#include "device/ProtocolNetIP.h"

#include "RsaTestKey.h"
#include "json/UlvJson.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ULVR_LIB;

// The body of a built packet, parsed (the XData is released).
struct Built {
    explicit Built(XData* packet)
    {
        // The reference is taken before the bytes are read and dropped only after they are copied,
        // so Head and the JSON depend on the copy and not on the packet.
        packet->AddRef();
        bytes.assign(packet->Data(), static_cast<std::size_t>(packet->Size()));
        packet->Release();
        // The JSON text starts right behind the fixed-length head; parsing from offset 0 would hit
        // the binary head fields.
        json.Parse(bytes.c_str() + kNetIPHeadLen);
    }
    SNetIPHead Head() const { return ReadNetIPHead(bytes.data()); }
    // Lists the direct children in document order, so comparing with a vector checks order and
    // completeness as well as presence. The path must exist, because its node is dereferenced at
    // once; a null path means the root object.
    std::vector<std::string> Members(const char* path)
    {
        std::vector<std::string> names;
        for (cJSON* m = json.GetJson(path)->child; m; m = m->next)
            names.push_back(m->string);
        return names;
    }
    std::string bytes;
    XBASIC::CUlvJson json;
};

std::vector<std::string> MembersOf(const char* text)
{
    XBASIC::CUlvJson json(text);
    std::vector<std::string> names;
    for (cJSON* m = json.GetJson(nullptr)->child; m; m = m->next)
        names.push_back(m->string);
    return names;
}

TEST(NetIPRequests, named_requests_carry_the_long_session_form)
{
    CProtocolNetIP parser(nullptr, 4000000);
    // The id shows up in two forms: as a number in the head, and in the body as 0x followed by ten
    // lowercase hex digits, so 0x2F becomes 0x000000002f.
    parser.SetSessionID(0x2F);
    int a = -1, b = -1, c = -1;
    Built subscribe(parser.BuildAlarmSubscribe(a));
    Built unsubscribe(parser.BuildAlarmUnsubscribe(b));
    Built command(parser.BuildCmd1002(c));
    EXPECT_EQ(subscribe.Head().msgId, 1500);
    EXPECT_EQ(unsubscribe.Head().msgId, 1502);
    EXPECT_EQ(command.Head().msgId, 1002);
    for (Built* built : {&subscribe, &unsubscribe, &command}) {
        EXPECT_STREQ(built->json.GetStrOfObjs("SessionID", "").c_str(), "0x000000002f");
        // The default "x" tells a missing Name from one that is present but empty; only the latter
        // passes.
        EXPECT_STREQ(built->json.GetStrOfObjs("Name", "x").c_str(), "");
        EXPECT_EQ(built->Head().sessionId, 0x2Fu);
    }
    // The three builders draw on one counter in the parser, which moves by 4 per packet: the first
    // is 10004, then 10008 and 10012.
    EXPECT_EQ(std::vector<int>({a, b, c}), (std::vector<int>{10004, 10008, 10012}));
}

TEST(NetIPRequests, ptz_preset_flag)
{
    CProtocolNetIP parser(nullptr, 4000000);
    int sequence = -1;
    Built preset(parser.BuildPTZControl(sequence, 2, 5, "DirectionUp", 1));
    EXPECT_EQ(preset.Head().msgId, 1400);
    // The last builder argument selects the Preset value: 1 gives -1 and 0 gives 65535. The lookup
    // default of 0 equals neither, so a missing member fails both checks.
    EXPECT_EQ(preset.json.GetIntOfObjs("OPPTZControl/Parameter/Preset", 0), -1);
    EXPECT_EQ(preset.json.GetIntOfObjs("OPPTZControl/Parameter/Channel", 0), 2);
    EXPECT_EQ(preset.json.GetIntOfObjs("OPPTZControl/Parameter/Step", 0), 5);
    EXPECT_STREQ(preset.json.GetStrOfObjs("OPPTZControl/Command", "").c_str(), "DirectionUp");
    EXPECT_STREQ(preset.json.GetStrOfObjs("OPPTZControl/Parameter/AUX/Status", "").c_str(), "On");
    EXPECT_EQ(preset.Members("OPPTZControl/Parameter"),
              (std::vector<std::string>{"Channel", "MenuOpts", "Pattern", "Preset", "Step", "Tour", "AUX", "POINT"}));
    Built plain(parser.BuildPTZControl(sequence, 2, 5, "DirectionUp", 0));
    EXPECT_EQ(plain.json.GetIntOfObjs("OPPTZControl/Parameter/Preset", 0), 65535);
}

TEST(NetIPRequests, channel_requests_by_kind_and_action)
{
    CProtocolNetIP parser(nullptr, 4000000);
    struct Case {
        const char* name;
        SNetIPChannelRequest request;
        int msgId;
        const char* path;
        const char* value;
    };
    // Kind is left at its default here, which yields the OPMonitor requests; the start request
    // below copies this one and so keeps channel 3.
    SNetIPChannelRequest claim;
    claim.action = 2;
    claim.channel = 3;
    SNetIPChannelRequest start = claim;
    start.action = 1;
    // Stream type 7 comes out as Extra1, the same name GetStreamTypeName gives for -1, so a number
    // without a name of its own still produces a usable request.
    start.streamType = 7;
    SNetIPChannelRequest download;
    download.kind = 2;
    download.action = 3;
    download.byTime = 1;
    SNetIPChannelRequest talk;
    talk.kind = 3;
    talk.action = 2;
    SNetIPChannelRequest list;
    list.kind = 5;
    list.action = 1;
    // The count says 3, but the list is read only up to "bad": 0x1 and 0x2 are kept, and 0x4 is
    // dropped although it is well formed.
    list.fileCount = 3;
    list.fileList = "0x1,0x2,bad,0x4";
    SNetIPChannelRequest unknown;
    // A kind without a body of its own still yields a packet, with message id 65535 and SessionID
    // as its sole member.
    unknown.kind = 9;
    const std::vector<Case> cases = {
        {"live claim", claim, 1413, "OPMonitor/Action1", "Start"},
        {"live start", start, 1410, "OPMonitor/Parameter/StreamType", "Extra1"},
        {"download pause", download, 1420, "OPPlayBack/Action", "DownloadPause"},
        {"talk claim", talk, 1434, "OPTalk/AudioFormat/EncodeType", "G711_ALAW"},
        {"file list start", list, 1420, "OPPlayBack/Action", "DownloadStartCollection"},
        {"unknown kind", unknown, 65535, "SessionID", "0x0000000000"},
    };
    for (const Case& c : cases) {
        int sequence = -1;
        Built built(parser.BuildChannelRequest(sequence, c.request));
        EXPECT_EQ(built.Head().msgId, c.msgId) << c.name;
        // The channel also travels in the head, for the unknown kind too, so a change to the body
        // alone would leave the two out of step.
        EXPECT_EQ(built.Head().byte12, c.request.channel) << c.name;
        EXPECT_STREQ(built.json.GetStrOfObjs(c.path, "").c_str(), c.value) << c.name;
    }
    int sequence = -1;
    Built liveStart(parser.BuildChannelRequest(sequence, start));
    // Action1 belongs to the claim; the start request for the same channel must not carry it.
    EXPECT_EQ(liveStart.json.GetJson("OPMonitor/Action1"), nullptr);
    Built files(parser.BuildChannelRequest(sequence, list));
    cJSON* mask = files.json.GetJson("OPPlayBack/Parameter/FileListMsk");
    ASSERT_EQ(XBASIC::CUlvJson::GetArraySize(mask), 2) << "up to the first item without 0x";
    Built other(parser.BuildChannelRequest(sequence, unknown));
    EXPECT_EQ(other.Members(nullptr), std::vector<std::string>{"SessionID"});
    Built byTime(parser.BuildChannelRequest(sequence, download));
    EXPECT_STREQ(byTime.json.GetStrOfObjs("OPPlayBack/Parameter/PlayMode", "").c_str(), "ByTime");
    EXPECT_NE(byTime.json.GetJson("OPPlayBack/Parameter/Channel"), nullptr);
    // The request sets no start time, so only the length of the text is checked.
    EXPECT_EQ(byTime.json.GetStrOfObjs("OPPlayBack/StartTime", "").length(), 19u);
}

TEST(NetIPRequests, standalone_messages)
{
    std::unique_ptr<CQHDevPTL> upgrade(NewUpgradeStartMsg());
    EXPECT_EQ(upgrade->GetMsgId(), 1520);
    EXPECT_EQ(upgrade->GetSequence(), 0);
    EXPECT_STREQ(XBASIC::CUlvJson(upgrade->GetBody()).GetStrOfObjs("OPSystemUpgrade/Type", "").c_str(), "System");
    // The reported body length counts the terminating NUL, so the last byte is at length - 1.
    EXPECT_EQ(upgrade->GetBody()[upgrade->GetBodyLen() - 1], '\0');
    // The first argument chooses the message id: 1 gives 2002 and 0 gives 2004, with the same
    // remaining arguments.
    std::unique_ptr<CQHDevPTL> first(NewReqVersionMsg(1, "2024-01-02", "V1.2", 99));
    std::unique_ptr<CQHDevPTL> later(NewReqVersionMsg(0, "2024-01-02", "V1.2", 99));
    EXPECT_EQ(first->GetMsgId(), 2002);
    EXPECT_EQ(later->GetMsgId(), 2004);
    EXPECT_EQ(XBASIC::CUlvJson(first->GetBody()).GetIntOfObjs("OPReqVersion/Length", 0), 99);
    std::unique_ptr<CQHDevPTL> read(NewFileReadMsg(4096));
    EXPECT_EQ(read->GetMsgId(), 3504);
    EXPECT_EQ(XBASIC::CUlvJson(read->GetBody()).GetIntOfObjs("OPFile/ReadSize", 0), 4096);
}

TEST(NetIPRequests, replies_to_device_requests)
{
    CQHDevPTL request(1008, R"({ "Name" : "DevRegister", "SessionID" : "0x9" })");
    request.SetSequence(44);
    // A reply takes the request's id plus one (1008 gives 1009), its sequence number and the Name
    // from its body, which lets the peer match it to the request.
    std::unique_ptr<CQHDevPTL> ret(MakeReplyWithRet(&request, 101));
    EXPECT_EQ(ret->GetMsgId(), 1009);
    EXPECT_EQ(ret->GetSequence(), 44);
    EXPECT_EQ(MembersOf(ret->GetBody()), (std::vector<std::string>{"Name", "Ret", "SessionID"}));
    EXPECT_EQ(XBASIC::CUlvJson(ret->GetBody()).GetIntOfObjs("Ret", 0), 101);
    EXPECT_STREQ(XBASIC::CUlvJson(ret->GetBody()).GetStrOfObjs("Name", "").c_str(), "DevRegister");
    // A request whose body does not parse still gets a reply; its Name is then empty, not absent.
    CQHDevPTL broken(1504, "no json");
    std::unique_ptr<CQHDevPTL> unnamed(MakeReplyWithRet(&broken, 100));
    EXPECT_STREQ(XBASIC::CUlvJson(unnamed->GetBody()).GetStrOfObjs("Name", "x").c_str(), "");

    CProtocolNetIP parser(nullptr, 4000000);
    std::unique_ptr<CQHDevPTL> plain(parser.MakeLoginReply(&request, 100, "unused without a cipher"));
    EXPECT_EQ(MembersOf(plain->GetBody()), (std::vector<std::string>{"Name", "Ret", "SessionID"}));
    RsaTestKey& key = RsaTestKey::OfBits(1024);
    // From here on the parser holds a cipher, which is what makes MakeLoginReply look at the
    // public key; the earlier reply ignored the text passed to it.
    auto* cipher = static_cast<CDataEncDecAES*>(parser.SetEncDec(1, "", 0, nullptr));
    // With a cipher but a null public key, the reply falls back to the plain three members.
    std::unique_ptr<CQHDevPTL> noKey(parser.MakeLoginReply(&request, 100, nullptr));
    EXPECT_EQ(MembersOf(noKey->GetBody()), (std::vector<std::string>{"Name", "Ret", "SessionID"}));
    std::unique_ptr<CQHDevPTL> keyed(parser.MakeLoginReply(&request, 100, key.PublicText().c_str()));
    EXPECT_EQ(MembersOf(keyed->GetBody()), (std::vector<std::string>{"Name", "CommunicateKey", "Ret", "SessionID"}));
    // CommunicateKey is the cipher's key encrypted under the given public key and written as hex,
    // so decrypting it with the private half must return that same key.
    EXPECT_EQ(key.DecryptHex(XBASIC::CUlvJson(keyed->GetBody()).GetStrOfObjs("CommunicateKey", "").c_str()),
              cipher->GetKey());
    EXPECT_EQ(parser.MakeLoginReply(&request, 100, "nonsense"), nullptr) << "no reply with a broken key";
    // Pack restores the NUL that the makers leave off.
    XData* packed = keyed->Pack();
    EXPECT_EQ(packed->Data()[packed->Size() - 1], '\0');
}

TEST(NetIPRequests, text_utilities)
{
    // Eleven bytes hold 0x, eight hex digits and the NUL. The address bytes appear last to first:
    // 10, 1, 168, 192 become 0A, 01, A8, C0.
    char hex[11];
    EXPECT_STREQ(IPToHexText("192.168.1.10", hex), "0x0A01A8C0");
    // An address needs four numbers up to 255 with nothing after them; anything else yields an
    // empty string, not a partial result.
    for (const char* bad : {"192.168.1", "192.168.1.256", "1.2.3.4x", "", "a.b.c.d"})
        EXPECT_STREQ(IPToHexText(bad, hex), "") << bad;
    EXPECT_STREQ(IPToHexText(nullptr, hex), "");
    EXPECT_STREQ(GetStreamTypeName(0), "Main");
    EXPECT_STREQ(GetStreamTypeName(1), "Extra1");
    EXPECT_STREQ(GetStreamTypeName(2), "Third");
    EXPECT_STREQ(GetStreamTypeName(-1), "Extra1");
    XData body;
    // The JSON text is placed as an object under the given name, between Name and SessionID. The
    // session id is written without padding here, 0x1f, unlike the ten digits in the parser's
    // requests.
    EXPECT_EQ(MakeNamedJsonBody(&body, "OPTimeSetting", R"({ "a" : 1 })", 0x1f), 0);
    EXPECT_EQ(MembersOf(body.Data()), (std::vector<std::string>{"Name", "OPTimeSetting", "SessionID"}));
    EXPECT_STREQ(XBASIC::CUlvJson(body.Data()).GetStrOfObjs("SessionID", "").c_str(), "0x1f");
    EXPECT_EQ(body.Data()[body.Size() - 1], '\0');
    // Text that does not parse as JSON is reported as -1, so callers must check the result before
    // using the body.
    EXPECT_EQ(MakeNamedJsonBody(&body, "X", "not json", 0), -1);
}

}  // namespace
