// The address probe of the status checker: a queue of host texts ("host" or "host:port") that
// at most five threads of its own take in turn, each trying one TCP connect (port 34567 when the
// text names none) and reporting online or offline for the IP kind to the status checker.
//
// Threads: any thread may add hosts; the queue and the count of running threads share one lock,
// which is never held while connecting or while calling the checker. The instance is never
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

    static CHitTestIP& Instance();

    // Queues each ";"-separated item of the list that is not queued yet and starts probe threads
    // while fewer than min(queued items, 5) run.
    void AddHosts(const char* list, int timeoutMs);
    // The number of running probe threads (for the bound of five).
    int RunningThreads();

private:
    struct SProbe {
        std::string host;
        int timeoutMs;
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
