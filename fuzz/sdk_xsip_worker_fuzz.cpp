// An XSIP client worker fed by a scripted server over a real loopback connection: the server takes
// the worker's first REGISTER, then sends the fuzz input as it stands (any bytes: requests,
// responses naming any pending id, broken heads and bodies) and closes. The worker must take
// whatever comes, answer what it answers and end the link, without crashing, leaking or waiting
// for ever.
#include "app/XSIPClientWorker.h"
#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/SelectWorker.h"
#include "base/XTimer.h"
#include "net/CompleteIO.h"
#include "net/NetSelectWoker.h"
#include "wait_readable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void StartRuntime()
{
    XMSG::SetPoolSize(256);
    XBASIC::CreateRunDriver(2);
    XBASIC::CreateXTimer();
    XBASIC::CMSGObject::Init();
    SKT_InstallSelectWorker();
    XBASIC::InitReleaseQueue();
    XBASIC::StartSelectWorker();
    ULVAR::StartCompleteIO();
}

// Reads what the worker sends and drops it; false when nothing comes within a second.
bool Drain(int fd)
{
    if (!WaitReadable(fd, 1000))
        return false;
    char buffer[4096];
    return recv(fd, buffer, sizeof buffer, 0) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (StartRuntime(), true);
    (void)started;

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::thread server([&] {
        if (!WaitReadable(listener, 5000))
            return;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (Drain(fd)) {
            std::size_t sent = 0;
            while (sent < script.size()) {
                const ssize_t n = send(fd, script.data() + sent, script.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
        }
        shutdown(fd, SHUT_RDWR);
        close(fd);
    });

    auto* worker = new CXSIPClientWorker("XLogClient", 0, "", "");
    worker->AddRef();
    XBASIC::SendMsg(worker->GetHandle(),
                    XMSG::NewMsg(XMSG_NET_CONNECT, ntohs(address.sin_port), 0, 0, nullptr, "127.0.0.1"));
    server.join();
    close(listener);
    // The closed link shows as state 2 (5 s at most).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (worker->GetIntAttr(CXSIPWorker::kAttrWorkerState, -1) != CXSIPWorker::WORKER_CLOSED &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    XBASIC::DestroyObject(worker->GetHandle(), 0);
    worker->Release();
    XBASIC::DrainReleaseQueue();
    return 0;
}
