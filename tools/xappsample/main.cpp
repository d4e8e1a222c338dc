// A sample application on the SDK's application framework: one instance per folder, a data centre
// with its timer, a UDP worker that answers "Echo" requests with their own body, a manager client,
// and an orderly exit on SIGTERM or SIGINT.
//
// Usage: xappsample "runbk=0&udp=<port>&manager=<port>&http=<port>&uninit=async"
// Every item is optional; a port of 0 (or none) leaves that server off; "uninit=async" stops the
// libraries on a thread of their own, waiting at most 8 s. Prints one line
// "ready udp=<port> manager=<port> http=<port> pid=<pid>" once started and "exit" when done.
#include "app/XAPPBase.h"
#include "app/XDataCenter.h"
#include "base/XLog.h"
#include "proto/XSIPProtocol.h"
#include "strings/StrArray.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

namespace {

class CSampleDataCenter : public CXDataCenter {
public:
    int OnError(int code, int reserved, int param, const char* text) override
    {
        std::printf("error code=%d param=%d\n", code, param);
        std::fflush(stdout);
        return CXDataCenter::OnError(code, reserved, param, text);
    }
};

NSXPTL::CXSIPProtocol* AnswerRequest(int, int, int, const char*, NSXPTL::CXSIPProtocol* request)
{
    if (request == nullptr || std::strcmp(request->GetName(), "Echo") != 0)
        return nullptr;
    NSXPTL::CXSIPProtocol* reply = request->NewResponse(200, "OK");
    reply->SetContent(request->GetContent());
    return reply;
}

int PortItem(const OS::StrArray& items, const char* key)
{
    const int port = items.GetIntOfKey(key, 0, '=');
    return port > 0 && port < 65536 ? port : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The signals are taken by this thread alone (sigwait below): every thread the runtime starts
    // inherits the blocked set, and the exit request never runs inside a signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    XAPP_Init(nullptr);
    // Console lines from level 3 on, so that a refused second copy says why.
    XB_LogSetLevel(1, 3);

    SXAPPParam param;
    param.singleInstance = 1;
    XAPP_ParseArgs(param, argc, argv);

    OS::StrArray items;
    if (argc > 1)
        items.Split(argv[1], "&");
    param.udpPort = PortItem(items, "udp");
    param.managerPort = PortItem(items, "manager");
    param.httpListen.port = PortItem(items, "http");
    param.texts[XAPP_TEXT_NAME] = "xappsample";
    param.udpRequestCallback = AnswerRequest;
    auto* dc = new CSampleDataCenter;
    param.dataCenter = dc;

    CXDataCenter::StartInstance(param);
    dc->InitLog();
    dc->Start();
    std::printf("ready udp=%d manager=%d http=%d pid=%d\n", param.udpPort, param.managerPort, param.httpListen.port,
                static_cast<int>(getpid()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    XAPP_RequestExit();
    WaitForExit();
    OS::SZString uninit;
    if (std::strcmp(items.GetValueOfKey(uninit, "uninit", '='), "async") == 0)
        XAPP_UnInitAsync();
    else
        XAPP_UnInit();
    std::printf("exit\n");
    std::fflush(stdout);
    return 0;
}
