// A device session fed by a scripted device over a real loopback connection. The input is what a
// device sends on the session's connection: its first NETIP message answers the session's first
// request (the encryption probe), its second the login, and the rest goes as it stands (any bytes,
// whole or broken messages) before the device closes. The seeds are whole sessions as devsim sent
// them (the probe refused, the login answered, then its answers and reports), so that inputs reach
// the login answer and what a logged-in session reads. The session must take whatever comes, then
// end the link, without crashing, leaking or waiting for ever.
#include "netip_stream.h"
#include "sdk_runtime.h"
#include "session_caller.h"
#include "wait_readable.h"

#include "base/XIndex.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

// Waits for bytes from the client and drops them; false when it sends none within a second.
bool Drain(int fd)
{
    if (!WaitReadable(fd, 1000))
        return false;
    char buffer[4096];
    return recv(fd, buffer, sizeof buffer, 0) > 0;
}

// The device: the probe's and the login's answers, each after its request, then the rest.
void PlayDevice(int listener, const std::uint8_t* data, std::size_t size)
{
    if (!WaitReadable(listener, 5000))
        return;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t at = 0;
    for (int answer = 0; answer < 2 && at < size; ++answer) {
        const std::size_t n = fuzz_support::MessageLength(data + at, size - at);
        if (!Drain(fd) || !fuzz_support::SendAll(fd, data + at, n))
            break;
        at += n;
    }
    if (at < size && at > 0)
        fuzz_support::SendAll(fd, data + at, size - at);
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (StartSdkRuntime(), true);
    (void)started;

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    std::thread device([&] { PlayDevice(listener, data, size); });

    auto* caller = new SessionCaller;
    caller->AddRef();
    auto* session = new ULVR_LIB::CNetDevice(ULVR_LIB::DEV_CONNECT_DIRECT);
    const XHandle handle = session->GetHandle();
    caller->LogIn(handle, ntohs(address.sin_port));
    device.join();
    close(listener);
    caller->WaitForEnd();
    XBASIC::DestroyObject(handle, 0);
    XBASIC::DestroyObject(caller->GetHandle(), 0);
    caller->Release();
    XBASIC::DrainReleaseQueue();
    return 0;
}
