// A device session fed by a scripted device over a real loopback connection: the device answers
// the encryption probe and the login as a device does, then sends the fuzz input as it stands
// (any bytes, whole or broken NETIP messages) and closes. The session must take whatever comes
// after login, then end the link, without crashing, leaking or waiting for ever.
#include "sdk_runtime.h"
#include "wait_readable.h"

#include "base/HandleCalls.h"
#include "base/MSGObject.h"
#include "base/SelectWorker.h"
#include "base/XIndex.h"
#include "base/XTimer.h"
#include "device/NetDevice.h"
#include "net/CompleteIO.h"
#include "net/NetSelectWoker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The answer of a device that does not support the probe (Ret 103, session 99999), and a login
// that succeeds with session 1.
std::string Message(std::uint16_t id, std::uint32_t session, const std::string& body)
{
    std::string bytes(20, '\0');
    bytes[0] = static_cast<char>(0xFF);
    bytes[1] = 1;
    std::memcpy(&bytes[4], &session, 4);
    std::memcpy(&bytes[14], &id, 2);
    const std::uint32_t length = static_cast<std::uint32_t>(body.size()) + 1;
    std::memcpy(&bytes[16], &length, 4);
    return bytes + body + std::string(1, '\0');
}

// Waits for bytes from the client and drops them; false when it sends none within a second.
bool Drain(int fd)
{
    if (!WaitReadable(fd, 1000))
        return false;
    char buffer[4096];
    return recv(fd, buffer, sizeof buffer, 0) > 0;
}

class Caller : public XBASIC::CMSGObject {
public:
    int OnMsg(XMSG* msg) override
    {
        const bool failedLogin = msg->id == ULVR_LIB::DEV_MSG_LOGIN && msg->param1 < 0;
        const bool ended = msg->id == ULVR_LIB::DEV_MSG_STATE && msg->param1 == ULVR_LIB::DEV_STATE_DISCONNECTED;
        if (failedLogin || ended) {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        }
        return XBASIC::CMSGObject::OnMsg(msg);
    }
    // Waits until the login failed or the logged-in session ended (5 s at most).
    void WaitForEnd()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return m_ended; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
};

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
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::thread device([&] {
        if (!WaitReadable(listener, 5000))
            return;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const std::string probe = Message(1414, 99999, R"({"Name": "OPMonitor", "Ret": 103})");
        const std::string login = Message(1001, 1, R"({"Name": "", "Ret": 100, "SessionID": "0x00000001",
                                                     "AliveInterval": 30, "ChannelNum": 1, "DeviceType ": "DVR"})");
        if (Drain(fd) && send(fd, probe.data(), probe.size(), MSG_NOSIGNAL) > 0 && Drain(fd) &&
            send(fd, login.data(), login.size(), MSG_NOSIGNAL) > 0) {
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

    auto* caller = new Caller;
    caller->AddRef();
    auto* session = new ULVR_LIB::CNetDevice(ULVR_LIB::DEV_CONNECT_DIRECT);
    const XHandle handle = session->GetHandle();
    ULVR_LoginParam login{};
    std::snprintf(login.szHost, sizeof login.szHost, "127.0.0.1");
    login.nPort = ntohs(address.sin_port);
    std::snprintf(login.szUser, sizeof login.szUser, "admin");
    auto* record = new XData(reinterpret_cast<const char*>(&login), sizeof login, 1);
    XBASIC::SendMsg(handle,
                    XMSG::NewMsgFrom(caller->GetHandle(), ULVR_LIB::DEV_MSG_LOGIN, sizeof login,
                                     caller->GetHandle().Value(), 5000, record->Data(), nullptr, record));
    device.join();
    close(listener);
    caller->WaitForEnd();
    XBASIC::DestroyObject(handle, 0);
    XBASIC::DestroyObject(caller->GetHandle(), 0);
    caller->Release();
    XBASIC::DrainReleaseQueue();
    return 0;
}
