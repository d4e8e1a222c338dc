// Starts the message runtime for one test and stops it again, in the order of the library's own
// start and stop: pool, worker pool, timer, manager; then timer, manager (with the report of
// objects still alive), worker pool, pool, and a last drain of the release queue.
#pragma once

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/XIndex.h"
#include "base/XTimer.h"

#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sdktest {

class RuntimeScope {
public:
    explicit RuntimeScope(int threads = 4, int poolSize = 2048)
    {
        XMSG::SetPoolSize(poolSize);
        XBASIC::CreateRunDriver(threads);
        XBASIC::CreateXTimer();
        XBASIC::CMSGObject::Init();
    }
    ~RuntimeScope()
    {
        XBASIC::DestroyXTimer();
        XBASIC::CMSGObject::UnInit();
        XBASIC::DestroyRunDriver();
        XMSG::ClearPool();
        XBASIC::DrainReleaseQueue();
    }
    RuntimeScope(const RuntimeScope&) = delete;
    RuntimeScope& operator=(const RuntimeScope&) = delete;
};

// Objects registered in the object tables. Any thread.
inline int RegisteredObjects()
{
    int n = 0;
    for (int k = 0; k < 8; ++k)
        n += XBASIC::GetObjectTable(k).GetUsedCount();
    return n;
}

// An address as printf's %p writes it, for matching the runtime's reports.
inline std::string Address(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The kernel's ids of this process's threads that have not begun to exit. A thread stays listed
// for a moment after another has joined it, and a busy machine can make that moment long; the
// kernel marks it as exiting (PF_EXITING in its flags) before it lets the join return, so a joined
// thread is never among them.
inline std::set<std::string> LiveThreadIds()
{
    constexpr unsigned long kExiting = 0x4;
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat))
            continue;  // gone since it was listed
        // The fields after the name, which is in parentheses and may hold any byte: state, ppid,
        // pgrp, session, tty, tpgid, flags.
        const std::size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string skipped;
        unsigned long flags = 0;
        for (int i = 0; i < 6; ++i)
            fields >> skipped;
        if ((fields >> flags) && (flags & kExiting) == 0)
            ids.insert(entry.path().filename().string());
    }
    return ids;
}

inline int ThreadCount()
{
    return static_cast<int>(LiveThreadIds().size());
}

// The time-out a test gives a request whose answer it expects, as an argument of the call under
// test: a minute, long against the delays of a busy machine, and nothing when the answer comes.
constexpr int kAnswerMs = 60000;

// Waits until condition holds, up to limitMs; true when it did. The default limit only guards a
// hang, a minute: a sanitizer build on a busy machine can take seconds for what is otherwise
// instant.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 60000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A message object that records what it handles and runs an optional hook per message.
class Probe : public XBASIC::CMSGObject {
public:
    struct Seen {
        int id, param1, param2, param3, param4;
        XHandle sender;
        std::uint64_t tick;
        std::thread::id thread;
        XMSG* msg;
    };

    Probe() { ++Live(); }
    ~Probe() override { --Live(); }

    static std::atomic<int>& Live()
    {
        static std::atomic<int> live{0};
        return live;
    }

    int OnMsg(XMSG* msg) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_seen.push_back(Seen{msg->id, msg->param1, msg->param2, msg->param3, msg->param4, msg->sender,
                                  sys::tick_ms(), std::this_thread::get_id(), msg});
        }
        if (m_hook)
            m_hook(this, msg);
        return XBASIC::CMSGObject::OnMsg(msg);
    }

    int Run() override
    {
        ++m_runs;
        return XBASIC::CMSGObject::Run();
    }
    int Runs() const { return m_runs.load(); }

    // Set before the first message is posted.
    void SetHook(std::function<void(Probe*, XMSG*)> hook) { m_hook = std::move(hook); }

    std::vector<Seen> History()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_seen;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_seen.size();
    }
    std::vector<int> Ids()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<int> ids;
        for (const Seen& seen : m_seen)
            ids.push_back(seen.id);
        return ids;
    }

private:
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::function<void(Probe*, XMSG*)> m_hook;
    std::atomic<int> m_runs{0};
};

// A test with a running runtime; probes made by NewProbe are destroyed (and the release queue
// drained) after the test.
class ProbeTest : public testing::Test {
protected:
    RuntimeScope runtime{4};

    // The test keeps a reference of its own, so the probe can be inspected after its destruction.
    Probe* NewProbe()
    {
        auto* probe = new Probe;
        probe->AddRef();
        m_probes.push_back(probe);
        return probe;
    }

    void TearDown() override
    {
        m_open = true;
        for (Probe* probe : m_probes) {
            XBASIC::DestroyObject(probe->GetHandle(), 0);
            XBASIC::DrainReleaseQueue();
            probe->Release();
        }
    }

    // Keeps the probe's handler inside a message 1 until OpenHandler, so that later posts wait
    // together in one buffer.
    void HoldHandler(Probe* probe)
    {
        probe->SetHook([this](Probe*, XMSG* m) {
            if (m->id == 1)
                WaitUntilOpen();
        });
        XBASIC::SendMsg(probe->GetHandle(), XMSG::NewMsg(1));
        ASSERT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
    }
    void OpenHandler() { m_open = true; }
    // For hooks that hold a handler: returns once OpenHandler was called or the test has ended, so
    // a failed assertion never leaves a worker stuck.
    void WaitUntilOpen()
    {
        while (!m_open.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<bool> m_open{false};
    std::vector<Probe*> m_probes;
};

}  // namespace sdktest
