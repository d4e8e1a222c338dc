// The address probe of the status checker: a queue of host texts ("host" or "host:port") that
// at most five threads of its own take in turn, each trying one TCP connect (port 34567 when the
// text names none) and handing online or offline to the report function the host was queued with
// (the checker's, which files it under the IP kind). It knows nothing of the checker.
//
// Threads: any thread may add hosts; the queue and the count of running threads share one lock,
// which is never held while connecting or while calling a report function. The instance is never
// destroyed: its threads may still run while the process exits.
#pragma once

#include "base/Lock.h"

#include <deque>
#include <string>
#include <unordered_set>

class CHitTestIP {
public:
    static constexpr int kMaxThreads = 5;
    static constexpr int kDefaultPort = 34567;

    // What a probe found: the host text as it was queued and QHCloudAPI::DEV_STATUS_ONLINE or
    // DEV_STATUS_OFFLINE. Called on a probe thread, without the queue's lock; null drops the answer.
    using Report = void (*)(const char* host, int status);

    static CHitTestIP& Instance();

    // Queues each ";"-separated item of the list that is not queued yet (one that is keeps the
    // report it was queued with) and starts probe threads while fewer than min(queued items, 5)
    // run.
    void AddHosts(const char* list, int timeoutMs, Report report);
    // The number of running probe threads (for the bound of five).
    int RunningThreads();

private:
    struct SProbe {
        std::string host;
        int timeoutMs;
        Report report;
    };

    CHitTestIP() = default;
    static unsigned ProbeThread(void* self);
    // The first queued item into out, removed; false (and the running count lowered) when the
    // queue is empty.
    bool TakeHost(SProbe& out);
    static void Probe(const SProbe& item);

    XBASIC::CLock m_lock;
    std::deque<SProbe> m_queue;
    std::unordered_set<std::string> m_queued;
    int m_running = 0;
};
