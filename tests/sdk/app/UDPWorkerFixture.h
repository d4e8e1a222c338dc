// What the UDP worker's tests share: a global data centre whose request callback records every
// request and answers by the request's name, a worker on a free port, and the Python XSIP-over-UDP
// client. Test thread unless said otherwise.
#pragma once

#include "../base/RuntimeScope.h"
#include "../net/ClientRuntime.h"
#include "../proto/HttpPeers.h"
#include "app/XDataCenter.h"
#include "app/XUDPDCWorker.h"
#include "base/HandleCalls.h"
#include "base/XLog.h"
#include "net/NetServer.h"

#include "platform/sys/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace sdktest {

// One call of the request callback.
struct SUDPRequest {
    int worker;
    int msgType;
    int session;
    std::string body;
    std::string name;
};

// The callback's record; the callback runs on the worker's thread.
inline std::mutex& UDPRequestsLock()
{
    static std::mutex lock;
    return lock;
}
inline std::vector<SUDPRequest>& UDPRequests()
{
    static std::vector<SUDPRequest> requests;
    return requests;
}
inline std::vector<SUDPRequest> RecordedRequests()
{
    std::lock_guard<std::mutex> hold(UDPRequestsLock());
    return UDPRequests();
}

// "Quiet" gets no reply; every other request gets a 200 whose body is the request's body.
inline NSXPTL::CXSIPProtocol* AnswerByName(int worker, int msgType, int session, const char* body,
                                           NSXPTL::CXSIPProtocol* request)
{
    const std::string name = request->GetName();
    {
        std::lock_guard<std::mutex> hold(UDPRequestsLock());
        UDPRequests().push_back(SUDPRequest{worker, msgType, session, body != nullptr ? body : "", name});
    }
    if (name == "Quiet")
        return nullptr;
    return request->NewResponseWithBody(200, "OK", body);
}

// A UDP port that was free a moment ago on every local address: the worker is final (its
// constructor starts it), so the test names the port instead of reading the one it was given.
inline int UnusedUDPPort()
{
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    int port = 0;
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        port = ntohs(local.sin_port);
    if (probe >= 0)
        close(probe);
    return port;
}

// One line the Python client printed, as JSON members.
struct SClientLine {
    std::string at;
    std::string start;
    std::string body;
    std::string callId;
    bool timeout = false;
};

class UDPWorkerTest : public testing::Test {
protected:
    void SetUp() override
    {
        XBASIC::InitLogBuffer();
        {
            std::lock_guard<std::mutex> hold(UDPRequestsLock());
            UDPRequests().clear();
        }
        owner = new Probe;
        owner->AddRef();
        center = new CXDataCenter;
        SXAPPParam param;
        param.runbk = 0;
        param.texts[XAPP_TEXT_NAME] = "udptest";
        param.dataCenter = center;
        param.udpRequestCallback = &AnswerByName;
        param.userValue1 = 11;
        param.userValue2 = 22;
        ASSERT_EQ(CXDataCenter::StartInstance(param), 0);
    }
    void TearDown() override
    {
        CXUDPDCWorker::SetAcceptRemoteSenders(false);
        if (worker != nullptr) {
            XBASIC::DestroyObject(worker->GetHandle());
            worker->Release();
        }
        CXDataCenter::ReleaseInstance();
        XBASIC::DestroyObject(owner->GetHandle());
        owner->Release();
        XBASIC::DrainReleaseQueue();
    }

    // A worker on a free port, once its bind was reported to the owner as a success.
    void StartWorker()
    {
        port = UnusedUDPPort();
        ASSERT_GT(port, 0);
        worker = new CXUDPDCWorker(owner->GetHandle(), port);
        worker->AddRef();
        int bound = -1;
        ASSERT_TRUE(WaitFor([&] {
            for (const Probe::Seen& seen : owner->History())
                if (seen.id == ULVAR::SERVER_MSG_LISTEN_RESULT)
                    bound = seen.param1;
            return bound != -1;
        }));
        ASSERT_EQ(bound, 0);
    }

    // Runs the Python client's steps against the worker; its printed lines.
    std::vector<SClientLine> Client(const std::string& steps, const std::string& host = "127.0.0.1",
                                    const std::string& bind = "")
    {
        std::vector<std::string> argv{ULVAR_PYTHON3, ULVAR_XSIP_UDP_CLIENT_PATH, host, std::to_string(port), steps};
        if (!bind.empty()) {
            argv.push_back("--bind");
            argv.push_back(bind);
        }
        int status = -1;
        const std::string out = RunProgram(argv, &status);
        EXPECT_EQ(status, 0) << out;
        std::vector<SClientLine> lines;
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t end = out.find('\n', start);
            if (end == std::string::npos)
                end = out.size();
            cJSON* root = cJSON_Parse(out.substr(start, end - start).c_str());
            if (root != nullptr) {
                SClientLine line;
                line.at = Text(root, "at");
                line.start = Text(root, "start");
                line.body = Text(root, "body");
                line.callId = Text(root, "callid");
                line.timeout = cJSON_IsTrue(cJSON_GetObjectItem(root, "timeout"));
                lines.push_back(line);
                cJSON_Delete(root);
            }
            start = end + 1;
        }
        return lines;
    }

    static std::string Text(cJSON* root, const char* name)
    {
        const char* text = cJSON_GetStringValue(cJSON_GetObjectItem(root, name));
        return text != nullptr ? text : "";
    }

    // The "id" of the request a reply echoes ({"Name": .., name: {"id": n}}), -1 when none.
    static int EchoedId(const SClientLine& line)
    {
        cJSON* root = cJSON_Parse(line.body.c_str());
        int id = -1;
        for (cJSON* member = root != nullptr ? root->child : nullptr; member != nullptr; member = member->next)
            if (cJSON_IsObject(member) && cJSON_IsNumber(cJSON_GetObjectItem(member, "id")))
                id = cJSON_GetObjectItem(member, "id")->valueint;
        cJSON_Delete(root);
        return id;
    }

    ClientRuntime runtime;
    Probe* owner = nullptr;
    CXDataCenter* center = nullptr;
    CXUDPDCWorker* worker = nullptr;
    int port = 0;
};

}  // namespace sdktest
