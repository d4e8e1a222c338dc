/*
 * Tests whether hosts accept a TCP connection, using a shared queue and detached threads that end
 * when it is empty. One lock guards the queue, the set of queued names and the thread count;
 * connecting and reporting happen outside it, on the probe thread.
 */
#include "device/HitTestIP.h"

#include "device/QHCloud.h"
#include "net/SKTConnect.h"
#include "net/XTCP.h"
#include "platform/sys/thread.h"
#include "strings/StrArray.h"

#include <algorithm>
#include <cstdlib>

CHitTestIP& CHitTestIP::Instance()
{
    static auto* instance = new CHitTestIP();
    return *instance;
}

void CHitTestIP::AddHosts(const char* list, int timeoutMs, Report report)
{
    const OS::StrArray items(list, ";");
    XBASIC::CAutoLock hold(&m_lock);
    for (int i = 0; i < items.GetCount(); ++i) {
        const std::string host = items.GetAt(i);
        // A host still waiting is not queued twice, and the later call's time-out and report are
        // dropped with it. Once taken, it can be queued again.
        if (m_queued.insert(host).second)
            m_queue.push_back(SProbe{host, timeoutMs, report});
    }
    const int wanted = std::min(static_cast<int>(m_queue.size()), kMaxThreads);
    while (m_running < wanted) {
        sys::thread thread;
        if (!thread.start(&CHitTestIP::ProbeThread, this))
            break;
        thread.detach();
        // Counted under the lock that TakeHost needs, so a new thread cannot sign off before it is
        // counted.
        ++m_running;
    }
}

int CHitTestIP::RunningThreads()
{
    XBASIC::CAutoLock hold(&m_lock);
    return m_running;
}

bool CHitTestIP::TakeHost(SProbe& out)
{
    XBASIC::CAutoLock hold(&m_lock);
    if (m_queue.empty()) {
        // Signing off under the same lock as the empty test means AddHosts never counts on a
        // thread that has already given up.
        m_running = std::max(m_running - 1, 0);
        return false;
    }
    out = std::move(m_queue.front());
    m_queue.pop_front();
    m_queued.erase(out.host);
    return true;
}

unsigned CHitTestIP::ProbeThread(void* self)
{
    auto* probe = static_cast<CHitTestIP*>(self);
    SProbe item;
    while (probe->TakeHost(item))
        Probe(item);
    return 0;
}

void CHitTestIP::Probe(const SProbe& item)
{
    const OS::StrArray parts(item.host.c_str(), ":");
    std::string host = item.host;
    int port = kDefaultPort;
    if (parts.GetCount() == 2) {
        host = parts.GetAt(0);
        port = static_cast<int>(std::clamp<long>(std::strtol(parts.GetAt(1), nullptr, 10), -1, 65535));
    }
    XSOCKET s = SKT_ConnectHost(host.c_str(), port, item.timeoutMs, 0, XINVALID_SOCKET);
    int status = QHCloudAPI::DEV_STATUS_OFFLINE;
    if (s >= 0) {
        SKT_CloseSocket(s);
        status = QHCloudAPI::DEV_STATUS_ONLINE;
    }
    if (item.report != nullptr)
        item.report(item.host.c_str(), status);
}
