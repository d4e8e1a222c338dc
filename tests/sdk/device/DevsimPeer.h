// The simulated device (tools/devsim) for the SDK's tests, without Qt: starts one devsim process
// with one device on a random loopback address, talks to its control channel, and opens plain TCP
// links to the device. Use from the test thread only; every call blocks with a time-out.
#pragma once

#include <sys/types.h>

#include <string>

class DevsimPeer {
public:
    DevsimPeer() = default;
    ~DevsimPeer();
    DevsimPeer(const DevsimPeer&) = delete;
    DevsimPeer& operator=(const DevsimPeer&) = delete;

    // deviceMembers: JSON members added to the device's configuration (e.g. "\"encryption\": {...}").
    // The device has user "admin" and password "secret". False with Error() when devsim did not
    // come up.
    bool Start(const std::string& deviceMembers);
    // devsim with a whole configuration of the caller's (devices, discovery); Address() is not
    // set. False with Error() when devsim did not come up.
    bool StartConfiguration(const std::string& configuration);
    const std::string& Error() const { return m_error; }
    const std::string& Address() const { return m_address; }
    int Port() const { return 34567; }

    // One control request line and its answer line ("" when devsim does not answer).
    std::string Command(const std::string& request);
    std::string Record() { return Command(R"({"cmd": "get_record", "device": "dev"})"); }
    bool SetState(const std::string& stateJson);

private:
    void Stop();

    pid_t m_pid = -1;
    int m_control = -1;
    int m_output = -1;  // devsim's standard output and error
    std::string m_dir;
    std::string m_address;
    std::string m_error;
    std::string m_pending;  // control bytes read past the last answer line
};

// One TCP connection to a device, with blocking sends and bounded waits for bytes.
class NetIPLink {
public:
    NetIPLink() = default;
    ~NetIPLink();
    NetIPLink(const NetIPLink&) = delete;
    NetIPLink& operator=(const NetIPLink&) = delete;

    bool Connect(const std::string& address, int port);
    bool Send(const char* data, int n);
    // The bytes that arrive within timeoutMs (at least one read); empty on time-out or close.
    std::string Receive(int timeoutMs = 5000);

private:
    int m_socket = -1;
};
