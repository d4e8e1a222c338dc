// The XSIP worker against a peer that sends requests and never reads the answers (the Python peer
// xsip_flood_peer.py on loopback): the answers it queues stay within the send queue's limit as
// memory, not only as text, the connection is no longer read once they pile up (the peer's requests
// wait in the kernel), and whatever the connection held is freed when the peer goes. Both uses of
// the worker: the manager client that connects out (the peer lets its login in first, so that the
// login's time-out never ends the connection however slowly a sanitized build fills the queue), and a
// worker on an accepted connection.
#include "app/XDataCenter.h"
#include "app/XManagerClient.h"

#include "../base/RuntimeScope.h"
#include "../net/ClientRuntime.h"
#include "../net/ProcNetQueue.h"
#include "../proto/HttpPeers.h"
#include "base/HandleCalls.h"
#include "base/WaitMsg.h"
#include "base/XLog.h"
#include "net/NetServer.h"
#include "support/loopback_listener.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes its allocator has handed out and not taken back (its
// header is not installed with the compiler here).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using sdktest::WaitFor;

namespace {

// The worker's send-queue limit and the high mark derived from it (3/5), past which it stops reading.
// The sanitizers make the worker too slow to queue the whole limit's answers in minutes on a loaded
// machine (10 MB in 120 s under the address sanitizer): it gets a smaller limit of its own there
// (set through the worker's message). The plain build floods the whole limit.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kQueueLimit = 8 * 1024 * 1024;
#else
constexpr std::int64_t kQueueLimit = 52428800;
#endif
constexpr std::int64_t kHighMark = kQueueLimit * 3 / 5;
// Heap growth allowed while the queue holds up to its limit: the limit, a third more and 16 MB for
// what its count leaves out (the received bytes being parsed, messages between threads). Answers
// counted by their text alone take about five times the limit.
constexpr std::int64_t kGrowthBound = kQueueLimit * 4 / 3 + 16 * 1024 * 1024;
// What may stay in use once the peer is gone: the runtime's own tables grown meanwhile.
constexpr std::int64_t kLeftBound = 8 * 1024 * 1024;
// Requests that wait in the kernel once the worker stops reading: what the socket's receive buffer
// holds of many small segments varies (about 1 KB for an accepted socket under a sanitizer).
constexpr long kWaitingInKernel = 1024;

// Bytes in use on the heap (the sanitizer's count in sanitizer builds, whose allocator is its own).
std::int64_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
#endif
}

// The bytes queued at the client with this handle, asked through its own message; -1 without an
// answer.
int QueuedBytes(XHandle client)
{
    XBASIC::SWaitObj* wait = XBASIC::CreateWaitObj();
    if (wait == nullptr)
        return -1;
    XBASIC::SendMsg(client, XMSG::NewMsgFrom(wait->handle, XMSG_NET_GET_QUEUED_BYTES));
    XMSG* answer = XBASIC::WaitReply(wait, sdktest::kAnswerMs, -1);
    const int bytes = answer != nullptr ? answer->param1 : -1;
    if (answer != nullptr)
        answer->Release();
    return bytes;
}

// The bytes waiting to be read on our end of the established loopback connection whose other end
// has port peerPort; -1 when there is none.
long KernelReceiveQueue(int peerPort)
{
    return sdktest::ProcNetReceiveQueue("/proc/net/tcp", sdktest::ProcNetEnd::remote,
                                        static_cast<std::uint16_t>(peerPort), "01");
}

// Every connection the server accepts goes to a new XSIP worker, as an application's XSIP server
// hands them over. The callback runs on the server's thread; the test thread reads the handle.
struct WorkerMaker {
    static void Callback(int* handle, int, const sockaddr_in*, std::uint64_t, const char*, int count,
                         std::uint64_t user)
    {
        auto* self = reinterpret_cast<WorkerMaker*>(user);
        if (count == 0) {
            *handle = ULVAR::ACCEPT_MORE;
            return;
        }
        auto* worker = new CXSIPWorker(0, "", "");
        worker->AddRef();
        const int made = worker->GetHandle().Value();
        {
            std::lock_guard<std::mutex> hold(self->lock);
            self->workers.emplace_back(made, worker);
        }
        self->worker.store(made);
        *handle = made;
    }
    ~WorkerMaker()
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& [handle, object] : workers) {
            XBASIC::DestroyObject(XHandle(handle));
            object->Release();
        }
    }

    std::atomic<int> worker{0};
    std::mutex lock;
    // Each worker's handle as made: the object's own field is its thread's once it runs.
    std::vector<std::pair<int, CXSIPWorker*>> workers;
};

class XSIPWorkerFloodTest : public testing::Test {
protected:
    void SetUp() override { XBASIC::InitLogBuffer(); }

    // Runs the flood against the worker with this handle, with the peer on peerPort, and checks the
    // bounds; ends the peer and checks that everything was freed.
    void FloodAndDrop(std::unique_ptr<ScriptPeer>& peer, int peerPort, const std::function<int()>& worker,
                      std::int64_t baseline)
    {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        XBASIC::SendMsg(XHandle(worker()), XMSG::NewMsg(XMSG_NET_SET_SEND_LIMITS, static_cast<int>(kQueueLimit), 0, 0));
#endif
        std::int64_t growth = 0;
        int queued = 0;
        ASSERT_TRUE(WaitFor(
            [&] {
                growth = std::max(growth, HeapInUse() - baseline);
                queued = worker() != 0 ? QueuedBytes(XHandle(worker())) : 0;
                return queued >= kHighMark || growth > kGrowthBound;
            },
            120000))
            << "queued " << queued << ", heap grew by " << growth;
        EXPECT_LE(growth, kGrowthBound) << "with " << queued << " bytes queued";
        EXPECT_LE(queued, kQueueLimit);

        // Reading has stopped: the peer's requests pile up in the kernel, and nothing grows here.
        ASSERT_TRUE(WaitFor([&] { return KernelReceiveQueue(peerPort) >= kWaitingInKernel; }, 60000))
            << "waiting in the kernel: " << KernelReceiveQueue(peerPort);
        queued = QueuedBytes(XHandle(worker()));
        EXPECT_LE(queued, kQueueLimit);
        EXPECT_LE(HeapInUse() - baseline, kGrowthBound);

        // The peer goes, its answers unread: the kernel resets the connection.
        peer.reset();
        ASSERT_TRUE(WaitFor([&] {
            queued = QueuedBytes(XHandle(worker()));
            growth = HeapInUse() - baseline;
            return queued == 0 && growth <= kLeftBound;
        })) << "queued "
            << queued << ", in use " << growth << " after the peer went";
    }

    sdktest::ClientRuntime runtime;
};

TEST_F(XSIPWorkerFloodTest, manager_client_answering_a_peer_that_never_reads_stays_bounded_and_frees_on_close)
{
    auto center = new CXDataCenter;
    SXAPPParam param;
    param.runbk = 0;
    param.texts[XAPP_TEXT_NAME] = "floodtest";
    param.dataCenter = center;
    ASSERT_EQ(CXDataCenter::StartInstance(param), 0);
    auto peer = std::make_unique<ScriptPeer>();
    ASSERT_TRUE(peer->Start({ULVAR_PYTHON3, ULVAR_XSIP_FLOOD_PEER_PATH, "listen"}));
    const int peerPort = peer->Port();
    const std::int64_t baseline = HeapInUse();
    auto* client = new CXManagerClient(center->GetHandle(), peerPort);
    client->AddRef();
    const int handle = client->GetHandle().Value();
    FloodAndDrop(
        peer, peerPort, [handle] { return handle; }, baseline);
    XBASIC::DestroyObject(client->GetHandle());
    client->Release();
    CXDataCenter::ReleaseInstance();
    XBASIC::DrainReleaseQueue();
}

TEST_F(XSIPWorkerFloodTest, accepted_connection_answering_a_peer_that_never_reads_stays_bounded_and_frees_on_close)
{
    WorkerMaker maker;
    auto* owner = new sdktest::Probe;
    owner->AddRef();
    ULVAR::SListenParam listen{};
    std::strcpy(listen.address, "127.0.0.1");
    listen.port = port_outside_ephemeral_range();
    listen.callback = &WorkerMaker::Callback;
    listen.user = reinterpret_cast<std::uint64_t>(&maker);
    const XHandle server = ULVAR::CreateTCPServer(owner->GetHandle(), &listen);
    ASSERT_TRUE(WaitFor([&] { return owner->Count() > 0; }));
    const std::int64_t baseline = HeapInUse();
    auto peer = std::make_unique<ScriptPeer>();
    ASSERT_TRUE(peer->Start({ULVAR_PYTHON3, ULVAR_XSIP_FLOOD_PEER_PATH, "connect", std::to_string(listen.port)}));
    // The peer prints its own port: the other end of the worker's connection.
    const int peerPort = peer->Port();
    ASSERT_TRUE(WaitFor([&] { return maker.worker.load() != 0; }));
    FloodAndDrop(
        peer, peerPort, [&maker] { return maker.worker.load(); }, baseline);
    XBASIC::DestroyObject(server);
    XBASIC::DestroyObject(owner->GetHandle());
    owner->Release();
    XBASIC::DrainReleaseQueue();
}

}  // namespace
