// The server for devices that register by themselves, against the simulated device in its
// registering mode: registration with and without the RSA session key, the registered device
// driven like a logged-in one, and the refusals (blank id, another address taking a live id over,
// wrong credentials, media connections from elsewhere).
#include "../base/TempDir.h"
#include "../net/LoopbackPeers.h"
#include "DevsimPeer.h"
#include "SessionHarness.h"

#include "device/DASServer.h"
#include "device/DataCenter.h"
#include "device/DevUpgrade.h"
#include "device/SDKAttr.h"
#include "net/NetServer.h"

#include <fstream>
#include <memory>

namespace {

using namespace sdktest;
using namespace ULVR_LIB;

// A NETIP message as a device writes it.
std::string Packet(int msgId, const std::string& body, std::uint32_t announced = 0)
{
    // The head is 20 bytes. The message id goes low byte first into bytes 14 and 15, so 1413
    // (0x0585) is written as 0x85, 0x05; the length follows the same order in bytes 16 to 19.
    std::string out(20, '\0');
    out[0] = static_cast<char>(0xFF);
    out[1] = 1;
    out[14] = static_cast<char>(msgId & 0xFF);
    out[15] = static_cast<char>(msgId >> 8);
    // The length counts the null byte appended after the body, so an empty body announces 1. An
    // announced value of 0 stands for the real length.
    const std::uint32_t length = announced != 0 ? announced : static_cast<std::uint32_t>(body.size() + 1);
    for (int i = 0; i < 4; ++i)
        out[16 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return out + body + std::string(1, '\0');
}

// Joins a simulated device, a caller that collects the posted events, and the data center that
// both sides are looked up in. SetUp does not start the server: a test does so itself, after
// setting a limit if it needs one, and the tests that call DecideDASConnection directly do without
// a listener.
class DASServerTest : public SessionTest {
protected:
    void SetUp() override
    {
        // A failed ASSERT here ends SetUp, and the test body is then skipped, so tests may rely on
        // a running simulator.
        ASSERT_TRUE(devsim.Start("")) << devsim.Error();
        caller = NewCaller();
        XBASIC::CAutoLock guard;
        // The caller must exist by now, as its handle goes into the data center's settings. The
        // guard is passed to Instance on each access, so the lock is held while the instance is
        // used.
        const SDataCenterInit init{3, caller->GetHandle()};
        CDataCenter::Instance(guard)->Init(&init);
    }
    void TearDown() override
    {
        // The handle is still 0 in tests that never called StartServer. Otherwise the server is
        // destroyed before the data center instance is released, and the base fixture is torn down
        // last.
        if (server.Value() != 0)
            XBASIC::DestroyObject(server, 0);
        CDataCenter::ReleaseInstance();
        // The bound is a setting of the process: back to its default for later tests.
        SetSDKIntAttr(DAS_ATTR_DEVICE_LIMIT, kDASDeviceLimit);
        SetSDKIntAttr(DAS_ATTR_ADDRESS_LIMIT, kDASDevicesPerAddress);
        SessionTest::TearDown();
    }
    // Listening is reported by a message, so the wait has to come before any device registers;
    // param1 is 0 on success. An ASSERT that fails in here leaves only this method, and the
    // calling test runs on. A port outside the ephemeral range cannot be taken by the system for
    // some outgoing connection.
    void StartServer()
    {
        port = port_outside_ephemeral_range();
        ASSERT_NE(port, 0);
        server = (new CDASServer(caller->GetHandle()))->GetHandle();
        XBASIC::SendMsg(server, XMSG::NewMsg(DAS_MSG_START, port, 0, 0, nullptr, "127.0.0.1"));
        ASSERT_TRUE(caller->WaitFor(DAS_MSG_LISTEN_RESULT));
        ASSERT_EQ(caller->EventsWithId(DAS_MSG_LISTEN_RESULT)[0].param1, 0);
    }
    // The extra text is put as it stands in front of the closing brace, so it must begin with a
    // comma, as in , "rsa": true. Without it the device registers with the simulator's own
    // settings.
    std::string Register(const std::string& extra = "")
    {
        return devsim.Command(R"({"cmd": "register", "device": "dev", "server": "127.0.0.1", "port": )" +
                              std::to_string(port) + extra + "}");
    }
    DevsimRecord Record() { return DevsimRecord(devsim.Record()); }
    // Attempts count from 0 in the order they were recorded. An attempt or a member that is not
    // there yet gives "", so the method can be polled until the wanted text appears. Numbers come
    // back as whole numbers in decimal and booleans as "true" or "false".
    std::string Registration(int attempt, const char* member)
    {
        DevsimRecord record = Record();
        cJSON* entry = record.Item("record/registrations", attempt);
        cJSON* value = entry != nullptr ? cJSON_GetObjectItem(entry, member) : nullptr;
        if (value == nullptr)
            return "";
        if (cJSON_IsString(value))
            return value->valuestring;
        if (cJSON_IsBool(value))
            return cJSON_IsTrue(value) ? "true" : "false";
        return std::to_string(static_cast<long long>(value->valuedouble));
    }
    // What ULVR_DevLogin posts for connection type 1: the id and the caller's credentials.
    void LoginRegistered(XHandle device, const char* password)
    {
        // The braces zero the whole struct, so fields not set below are 0. The host field carries
        // the device's id, not an address, since a registered device is found by its id.
        ULVR_LoginParam login{};
        std::snprintf(login.szHost, sizeof login.szHost, "dev");
        std::snprintf(login.szUser, sizeof login.szUser, "admin");
        std::snprintf(login.szPassword, sizeof login.szPassword, "%s", password);
        login.nConnectType = DEV_CONNECT_REGISTERED;
        // The message gets both the record and a data pointer taken from that record, not the
        // address of the local struct, which ends with this method.
        auto* record = new XData(reinterpret_cast<const char*>(&login), sizeof login, 1);
        XBASIC::SendMsg(device,
                        XMSG::NewMsgFrom(caller->GetHandle(), DEV_MSG_LOGIN, sizeof login, caller->GetHandle().Value(),
                                         kAnswerMs, record->Data(), nullptr, record));
    }
    // The lock covers the lookup and the reading of the entry; only the handle leaves the method,
    // never the entry's pointer. An unknown id gives handle 0, which the tests use to show that a
    // refusal left no entry behind.
    static XHandle Registered(const char* id)
    {
        XBASIC::CAutoLock guard;
        const SDataCenterDevice* found = CDataCenter::Instance(guard)->FindDevice(id);
        return found != nullptr ? found->handle : XHandle(0);
    }
    // The device object of a registration, as a session of the test, once it is logged in.
    XHandle RegisteredSession(const char* id)
    {
        EXPECT_TRUE(caller->WaitFor(ULVR_MSG_DAS_DEVICE));
        return Registered(id);
    }

    DevsimPeer devsim;
    SessionCaller* caller = nullptr;
    // Stays 0 until StartServer has created the server; TearDown goes by that.
    XHandle server = 0;
    std::uint16_t port = 0;
    TempDir dir;
};

TEST_F(DASServerTest, device_registers_without_key_and_is_then_driven_as_a_logged_in_device)
{
    StartServer();
    // The raw string leaves \t to the JSON parser, so the id is sent with two blanks in front and
    // a tab behind. The checks below look it up as plain "cam-7", so the server has to trim it.
    ASSERT_NE(Register(R"(, "device_id": "  cam-7\t", "channels": 4)").find("\"ok\":true"), std::string::npos);
    const XHandle device = RegisteredSession("cam-7");
    ASSERT_NE(device.Value(), 0);
    const auto reported = caller->EventsWithId(ULVR_MSG_DAS_DEVICE);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].sender, device.Value());
    EXPECT_EQ(reported[0].param1, 968);
    EXPECT_EQ(reported[0].str, "cam-7");
    ASSERT_TRUE(Eventually([&] { return Registration(0, "state") == "registered"; }));
    EXPECT_EQ(Registration(0, "session"), std::to_string(device.Value())) << "the session id is the device's handle";
    EXPECT_EQ(Registration(0, "keyed"), "");
    {
        XBASIC::CAutoLock guard;
        const SDataCenterDevice* record = CDataCenter::Instance(guard)->FindDevice("cam-7");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->address, devsim.Address());
        EXPECT_GT(record->port, 0);
    }
    EXPECT_EQ(XBASIC::GetObjIntAttr(device, DEV_ATTR_SESSION_ID, 0), device.Value());
    EXPECT_EQ(XBASIC::GetObjIntAttr(device, DEV_ATTR_CHANNELS, 0), 4);

    // 12101 is the message id under which the test wants the answer. The return value only tells
    // whether the request was taken, negative if not; the outcome is param1 of the answer.
    ASSERT_GE(Command(device, caller, 1042, R"({"Name": "General.Location"})", kAnswerMs, 12101), 0);
    ASSERT_TRUE(caller->WaitFor(12101));
    EXPECT_EQ(caller->EventsWithId(12101)[0].param1, 0);
    EXPECT_NE(caller->EventsWithId(12101)[0].body.find("Location"), std::string::npos);

    // The settings go in before the upgrade starts, so that the device follows them from the
    // beginning: no reboot, a single progress value of 100, and a result of 100.
    devsim.Command(R"({"cmd": "set_faults", "device": "dev", "faults": {"upgrade_reboot": false, "progress": [100], )"
                   R"("upgrade_result": 100, "progress_interval_ms": 1}})");
    const std::string firmware = dir.path() + "/small.bin";
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // out and closed before the upgrade opens it.
    std::ofstream(firmware, std::ios::binary) << std::string(30000, 'f');
    StartDevUpgrade(caller->GetHandle(), device, firmware.c_str());
    // Several reports come under one message id and differ in param1, so waiting for the id alone
    // would stop at the first of them.
    ASSERT_TRUE(Eventually([&] {
        for (const auto& e : caller->EventsWithId(UPGRADE_MSG_REPORT))
            if (e.param1 == UPGRADE_STAGE_END)
                return true;
        return false;
    }));
    EXPECT_EQ(caller->EventsWithId(UPGRADE_MSG_REPORT).back().param2, UPGRADE_END_DONE);
}

TEST_F(DASServerTest, device_with_a_key_gets_the_session_key_and_talks_under_it)
{
    StartServer();
    ASSERT_NE(Register(R"(, "rsa": true)").find("\"ok\":true"), std::string::npos);
    const XHandle device = RegisteredSession("dev");
    ASSERT_TRUE(Eventually([&] { return Registration(0, "state") == "registered"; }));
    EXPECT_EQ(Registration(0, "keyed"), "true");
    ASSERT_GE(Command(device, caller, 1042, R"({"Name": "NetWork.NetCommon"})", kAnswerMs, 12101), 0);
    ASSERT_TRUE(caller->WaitFor(12101));
    EXPECT_EQ(caller->EventsWithId(12101)[0].param1, 0);
    EXPECT_NE(caller->EventsWithId(12101)[0].body.find("NetCommon"), std::string::npos);
    DevsimRecord record = Record();
    bool encrypted = false;
    // The loop runs on after a match, so the flag is that of the last 1042 on record. This test
    // sends just one such request.
    for (int i = 0; i < record.Count("record/messages"); ++i) {
        cJSON* m = record.Item("record/messages", i);
        if (cJSON_GetObjectItem(m, "id")->valueint == 1042)
            encrypted = JsonTrue(m, "encrypted");
    }
    EXPECT_TRUE(encrypted) << "the request came under the session key";
}

TEST_F(DASServerTest, registration_in_small_pieces_is_collected_until_whole)
{
    StartServer();
    // In pieces of 7 bytes even the 20-byte head takes three, 7 + 7 + 6, so the server cannot
    // judge the registration from its first read. The setting must come before Register to affect
    // it.
    devsim.Command(R"({"cmd": "set_faults", "device": "dev", "faults": {"split_size": 7, "split_delay_ms": 5}})");
    Register();
    EXPECT_NE(RegisteredSession("dev").Value(), 0);
}

TEST_F(DASServerTest, registration_with_a_blank_id_is_closed_and_registers_nothing)
{
    StartServer();
    Register(R"(, "device_id": " \t ")");
    // A refusal without an answer shows as a closed connection whose state is still "sent".
    // Waiting for the close first gives the checks for what did not happen their meaning: by then
    // the server has decided.
    ASSERT_TRUE(Eventually([&] { return Registration(0, "closed") == "true"; }));
    EXPECT_EQ(Registration(0, "state"), "sent");
    EXPECT_TRUE(caller->EventsWithId(ULVR_MSG_DAS_DEVICE).empty());
}

TEST_F(DASServerTest, second_peer_from_another_address_cannot_take_over_a_live_registration)
{
    StartServer();
    Register();
    const XHandle device = RegisteredSession("dev");
    ASSERT_TRUE(Eventually([&] { return Registration(0, "state") == "registered"; }));
    std::string other = devsim.Address();
    other.back() = '2';
    Register(R"(, "from": ")" + other + "\"");
    ASSERT_TRUE(Eventually([&] { return Registration(1, "closed") == "true"; }));
    EXPECT_EQ(Registration(1, "state"), "sent");
    EXPECT_EQ(caller->EventsWithId(ULVR_MSG_DAS_DEVICE).size(), 1u);
    // The first connection still serves the device.
    ASSERT_GE(Command(device, caller, 1042, R"({"Name": "General.Location"})", kAnswerMs, 12101), 0);
    ASSERT_TRUE(caller->WaitFor(12101));
    EXPECT_EQ(caller->EventsWithId(12101)[0].param1, 0);
}

TEST_F(DASServerTest, registration_is_refused_without_the_credentials_the_caller_gave)
{
    StartServer();
    XHandle device;
    {
        XBASIC::CAutoLock guard;
        // The device has not registered yet, so GetDevice has to supply an object for the id in
        // advance. The caller's login goes to that object, and the registration is then measured
        // against its credentials.
        device = CDataCenter::Instance(guard)->GetDevice("dev")->handle;
    }
    LoginRegistered(device, "secret");
    Register(R"(, "password": "guess")");
    ASSERT_TRUE(Eventually([&] { return Registration(0, "state") == "refused"; })) << devsim.Record();
    EXPECT_EQ(Registration(0, "ret"), "203");
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN));
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[0].param1, DEV_ERR_BAD_PASSWORD);
    EXPECT_TRUE(caller->EventsWithId(ULVR_MSG_DAS_DEVICE).empty());

    // The first login ended with an error, so it is sent again before the device tries once more,
    // this time without a made-up password.
    LoginRegistered(device, "secret");
    Register();
    ASSERT_TRUE(Eventually([&] { return Registration(1, "state") == "registered"; }));
    // The failed login's event is still in the list, so the wait is for two, and the new result is
    // at index 1.
    ASSERT_TRUE(caller->WaitFor(DEV_MSG_LOGIN, 2));
    EXPECT_EQ(caller->EventsWithId(DEV_MSG_LOGIN)[1].param1, 0);
}

TEST_F(DASServerTest, connection_test_marker_is_answered_by_the_registration_server)
{
    StartServer();
    const int fd = ConnectLoopback(port);
    // The explicit lengths keep the closing null as part of the data: 7 characters and the null
    // make the 8 bytes sent, and the answer is 3 bytes for the same reason.
    WriteAll(fd, std::string("^$@#@$^", 8));
    EXPECT_EQ(ReadExactly(fd, 3), std::string("OK", 3));
    close(fd);
}

// A device object whose channel query names a fixed channel.
class ChannelOwner : public XBASIC::CMSGObject {
public:
    explicit ChannelOwner(int channel) : m_channel(channel) { }
    void* GetPtrAttr(int key, void* def) override
    {
        if (key != DEV_ATTR_CHANNEL_QUERY)
            return CMSGObject::GetPtrAttr(key, def);
        // The default value doubles as the query: it is a message whose parameters ask for a
        // channel and whose sender takes the answer. A query that does not match goes back with
        // its sender untouched.
        auto* query = static_cast<XMSG*>(def);
        if (query->param1 == 12002 && query->param2 == 1 && query->param3 == 1)
            query->sender = XHandle(m_channel);
        return query;
    }

private:
    int m_channel;
};

TEST_F(DASServerTest, media_connection_attaches_by_session_id_only_from_the_registered_address)
{
    auto* owner = new ChannelOwner(0x1234567);
    {
        XBASIC::CAutoLock guard;
        // The entry is made by hand, so neither a server nor a registered device is needed. The
        // address set here is the one a media connection must come from.
        SDataCenterDevice* record = CDataCenter::Instance(guard)->AddDevice(owner->GetHandle(), "cam-m");
        record->address = "127.9.9.9";
    }
    char session[32];
    // The session id is the owner's handle as 0x and eight hex digits, padded with zeros: a handle
    // of 77 would read 0x0000004D.
    std::snprintf(session, sizeof session, "0x%08X", static_cast<unsigned>(owner->GetHandle().Value()));
    const std::string claim = std::string(R"({"Name": "OPMonitor", "OPMonitor": {"Action": "Claim", "Parameter":
        {"Channel": 1, "StreamType": "Extra1"}}, "SessionID": ")") +
        session + "\"}";
    const std::string packet = Packet(1413, claim);
    struct Case {
        const char* name;
        std::string bytes;
        const char* peer;
        // A positive result is the handle that gets the connection, 0 refuses it, and -1 asks for
        // more bytes. The packet short of its last byte still gives -1, because the announced
        // length counts the closing null.
        int expected;
    } cases[] = {
        {"from the registered address", packet, "127.9.9.9", 0x1234567},
        {"from another address", packet, "127.9.9.10", 0},
        {"no channel serves the stream", Packet(1413, std::string(R"({"OPMonitor": {"Parameter": {"Channel": 2}},
            "SessionID": ")") + session + "\"}"),
         "127.9.9.9", 0},
        {"session of no registered device", Packet(1413, R"({"SessionID": "0x00000001"})"), "127.9.9.9", 0},
        {"not yet whole", packet.substr(0, packet.size() - 1), "127.9.9.9", -1},
        {"shorter than a header", packet.substr(0, 19), "127.9.9.9", -1},
        {"no NETIP head", "\x01" + packet.substr(1), "127.9.9.9", 0},
        {"unknown message id", Packet(1500, claim), "127.9.9.9", 0},
        {"announced length of zero", Packet(1008, "", 0).substr(0, 20) + std::string(4, '\0'), "127.9.9.9", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecideDASConnection(c.bytes.data(), static_cast<int>(c.bytes.size()), c.peer, 4000), c.expected);
    }
    XBASIC::DestroyObject(owner->GetHandle(), 0);
}

TEST_F(DASServerTest, registration_lacking_a_member_registers_nothing)
{
    // The first three bodies each lack one member, in turn EncryptType, DeviceID and DeviceType;
    // the last is no JSON at all. The packets are whole, so the result must be 0 and not -1, which
    // would keep the connection waiting.
    for (const char* body :
         {R"({"DeviceID": "a", "DeviceType": "IPC"})", R"({"EncryptType": "MD5", "DeviceType": "IPC"})",
          R"({"EncryptType": "MD5", "DeviceID": "a"})", "not json"}) {
        SCOPED_TRACE(body);
        const std::string packet = Packet(1008, body);
        EXPECT_EQ(DecideDASConnection(packet.data(), static_cast<int>(packet.size()), "127.0.0.5", 4000), 0);
    }
    // Two of the refused bodies did name "a", so this id shows whether a refusal leaves an entry
    // behind.
    EXPECT_EQ(Registered("a").Value(), 0);
}

// The state of a registration attempt as devsim recorded it ("" when the member is absent).
std::string AttemptState(DevsimPeer& peer, int attempt, const char* member)
{
    // Works like Registration but for a simulator of the test's choice. Only texts and booleans
    // are turned into text here; a number gives "".
    DevsimRecord record(peer.Record());
    cJSON* entry = record.Item("record/registrations", attempt);
    cJSON* value = entry != nullptr ? cJSON_GetObjectItem(entry, member) : nullptr;
    if (value == nullptr)
        return "";
    if (cJSON_IsBool(value))
        return cJSON_IsTrue(value) ? "true" : "false";
    return cJSON_IsString(value) ? value->valuestring : "";
}

TEST_F(DASServerTest, new_ids_beyond_the_limit_are_refused_until_a_device_without_session_gives_its_place)
{
    SetSDKIntAttr(DAS_ATTR_DEVICE_LIMIT, 2);
    StartServer();
    DevsimPeer second;
    ASSERT_TRUE(second.Start("")) << second.Error();
    // Attempts are counted per simulator: "b" is attempt 0 of the second one, and the three tries
    // with "c" are its attempts 1, 2 and 3.
    const auto registerAs = [&](DevsimPeer& peer, const char* id) {
        peer.Command(R"({"cmd": "register", "device": "dev", "server": "127.0.0.1", "port": )" + std::to_string(port) +
                     R"(, "device_id": ")" + id + "\"}");
    };
    const auto answers = [&](XHandle device) {
        // Answers of earlier calls stay in the list under the same id, so the count is taken
        // before sending. With two on record the wait is for a third, and back() is then the new
        // one.
        const std::size_t before = caller->EventsWithId(12101).size();
        if (Command(device, caller, 1042, R"({"Name": "General.Location"})", kAnswerMs, 12101) < 0 ||
            !caller->WaitFor(12101, before + 1))
            return false;
        return caller->EventsWithId(12101).back().param1 == 0;
    };
    registerAs(devsim, "a");
    ASSERT_TRUE(caller->WaitFor(ULVR_MSG_DAS_DEVICE, 1));
    registerAs(second, "b");
    ASSERT_TRUE(caller->WaitFor(ULVR_MSG_DAS_DEVICE, 2));
    const XHandle a = Registered("a");
    const XHandle b = Registered("b");
    ASSERT_NE(a.Value(), 0);
    ASSERT_NE(b.Value(), 0);

    registerAs(second, "c");
    ASSERT_TRUE(Eventually([&] { return AttemptState(second, 1, "closed") == "true"; }));
    EXPECT_EQ(AttemptState(second, 1, "state"), "sent") << "no answer to the third id";
    EXPECT_EQ(Registered("c").Value(), 0);
    EXPECT_TRUE(answers(a)) << "the first two stay";
    EXPECT_TRUE(answers(b));

    // The first device restarts: its connection ends, and its device object has no session.
    ASSERT_GE(Command(a, caller, 1450, R"({"Name": "OPMachine", "OPMachine": {"Action": "Reboot"}})"), 0);
    // The default of -1 differs from 0, so a value that cannot be read does not pass for a device
    // without a session.
    ASSERT_TRUE(Eventually([&] { return XBASIC::GetObjIntAttr(a, DEV_ATTR_SESSION_ID, -1) == 0; }));
    registerAs(second, "c");
    ASSERT_TRUE(Eventually([&] { return AttemptState(second, 2, "closed") == "true"; }));
    EXPECT_EQ(Registered("c").Value(), 0) << "a device that lost its session a moment ago keeps its place a while";

    // Steps one second past the settling time. The same registration was turned away just before,
    // so the time since the first device lost its session is what makes the difference.
    Advance(kDASSettleS + 1);
    registerAs(second, "c");
    ASSERT_TRUE(caller->WaitFor(ULVR_MSG_DAS_DEVICE, 3));
    EXPECT_TRUE(Eventually([&] { return AttemptState(second, 3, "state") == "registered"; }));
    const XHandle c = Registered("c");
    EXPECT_NE(c.Value(), 0);
    // Polled, because the old object may still exist for a moment after the new device has been
    // reported.
    EXPECT_TRUE(Eventually([&] { return !XBASIC::IsObjExist(a); })) << "the idle device gave its place";
    EXPECT_EQ(Registered("a").Value(), 0);
    EXPECT_TRUE(answers(b));
    EXPECT_TRUE(answers(c));
}

// The accept callback's decision for registrations of peers at two addresses.
TEST_F(DASServerTest, one_address_registering_made_up_ids_gets_its_share_of_places_and_others_still_register)
{
    SetSDKIntAttr(DAS_ATTR_ADDRESS_LIMIT, 3);
    // Calls the decision directly, so a peer's address is just an argument and no connection from
    // it is needed. The packet is whole, so a result of 0 is a refusal and a positive one the
    // device's handle.
    const auto decide = [](const std::string& id, const char* ip) {
        const std::string packet =
            Packet(1008, R"({"EncryptType": "NONE", "DeviceID": ")" + id + R"(", "DeviceType": "IPC"})");
        return DecideDASConnection(packet.data(), static_cast<int>(packet.size()), ip, 40000);
    };
    // Indexes 0 to 2 use up the share of 3, so the next new id from this address, "made-up-3", is
    // the first to be refused.
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(decide("made-up-" + std::to_string(i), "127.0.0.9"), 0) << i;
    EXPECT_EQ(decide("made-up-3", "127.0.0.9"), 0) << "beyond the address's share";
    EXPECT_EQ(Registered("made-up-3").Value(), 0);
    EXPECT_GT(decide("real-device", "127.0.0.10"), 0) << "another address still registers";
    EXPECT_NE(Registered("real-device").Value(), 0);
    const XHandle known = Registered("made-up-0");
    // The share is still used up here, but a known id takes no new place: the decision gives back
    // the handle it already had.
    EXPECT_EQ(decide("made-up-0", "127.0.0.9"), known.Value()) << "an id it has already registers again";
}

TEST_F(DASServerTest, an_id_the_caller_logged_in_to_registers_whatever_the_limit_and_an_unknown_one_does_not)
{
    // With a limit of 0 no unknown id gets a place, so whatever still registers does so because
    // the caller had asked for it.
    SetSDKIntAttr(DAS_ATTR_DEVICE_LIMIT, 0);
    StartServer();
    XHandle device;
    {
        XBASIC::CAutoLock guard;
        device = CDataCenter::Instance(guard)->GetDevice("dev")->handle;
    }
    LoginRegistered(device, "secret");
    Register(R"(, "device_id": "stranger")");
    ASSERT_TRUE(Eventually([&] { return Registration(0, "closed") == "true"; }));
    EXPECT_EQ(Registration(0, "state"), "sent");
    EXPECT_EQ(Registered("stranger").Value(), 0);
    Register();
    ASSERT_TRUE(Eventually([&] { return Registration(1, "state") == "registered"; }));
    // The registration joined the object that GetDevice had handed out before, so the handle the
    // caller logged in with stays valid.
    EXPECT_EQ(Registered("dev"), device);
}

}  // namespace
