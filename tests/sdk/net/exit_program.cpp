// A host that starts the SDK, keeps every kind of SDK thread busy and ends with exit() without
// stopping the SDK: a singleton destroyed by exit() while those threads still use it would
// crash the process (or make a sanitizer report). Exit status 0 when all went well.

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/StateManager.h"
#include "base/TaskDriver.h"
#include "base/XBasic.h"
#include "base/XTimer.h"
#include "net/DNSCache.h"
#include "net/NetSelectWoker.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> g_started{0};
int g_pair[2] = {-1, -1};
XHandle g_entry = 0;
XHandle g_sink = 0;

class Sink : public XBASIC::CMSGObject {
public:
    int OnMsg(XMSG* msg) override
    {
        XBASIC::SetStateIntValue("Exit", "sink", msg->id, "messages", 0);
        return XBASIC::CMSGObject::OnMsg(msg);
    }
};

int RecordStates(XMSG*)
{
    ++g_started;
    for (int i = 0;; ++i) {
        XBASIC::SetStateIntValue("Exit", "recorder", i, "count", 0);
        XBASIC::DumpStateValues("Exit", nullptr);
    }
}

int PostMessages(XMSG*)
{
    ++g_started;
    for (int i = 0;; ++i) {
        XBASIC::SendMsg(g_sink, XMSG::NewMsg(1000 + i % 7, i));
        XB_PostDelayMsg(g_sink, XMSG::NewMsg(2000), 1, 0);
    }
}

int SendThroughWorker(XMSG*)
{
    ++g_started;
    for (;;) {
        ULVAR::SIOItem* item = SKT_NewSendItem();
        static const char bytes[] = "0123456789";
        item->SetData(bytes, 10, nullptr);
        item->sendId = -1;
        if (SKT_SelectSend(g_entry, item) != 10)
            SKT_FreeSendItem(item->itemHandle);
        char drain[4096];
        while (recv(g_pair[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }
}

int LookUp(XMSG*)
{
    ++g_started;
    for (;;) {
        char out[64];
        SKT_GetHostIP("cam..exit", out, "127.0.0.1", 10);
        SKT_SetDNSCache("exit..name", "127.0.0.1", 2);
        SKT_SetDNSCache("exit..name", nullptr, 0);
    }
}

}  // namespace

int main()
{
    SKT_InstallSelectWorker();
    XB_Init(nullptr);
    XBASIC::SetStateNotify(nullptr, nullptr, nullptr, 1);
    g_sink = (new Sink)->GetHandle();
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pair) != 0)
        return 2;
    SKT_AddToSelect(g_entry, g_pair[0], g_sink, 0);
    const XTaskCallback work[] = {&RecordStates, &PostMessages, &SendThroughWorker, &LookUp};
    int index = 0;
    for (XTaskCallback callback : work)
        XB_AddTask(XMSG::NewMsgFrom(0, 1), callback, 0, 0, index++);
    while (g_started.load() < 4)
        usleep(1000);
    usleep(20000);
    std::exit(0);
}
