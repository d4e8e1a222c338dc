/*
 * Runs a devsim child process for a test over two channels: a pipe with its printed output and a
 * loopback TCP connection that carries control requests as lines. Start builds a one-device
 * configuration for StartConfiguration, which writes it to a temporary folder, spawns devsim,
 * reads the control port from its output and connects. Command needs that connection and otherwise
 * answers with an empty string. Stop undoes whatever part of this was reached. NetIPLink shares
 * the socket helpers but holds a connection of its own.
 */
#include "DevsimPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

extern char** environ;

namespace {

constexpr int kPeerWaitMs = 10000;

// Reads what arrives on fd within timeoutMs into out; false on time-out, error or end of stream.
bool ReadSome(int fd, std::string& out, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
}

int ConnectTo(const std::string& address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton gives 1 only for a dotted IPv4 address, so a host name fails here just as a
    // refused connection does.
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool SendAll(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return, where SIGPIPE would by default end the test process.
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

DevsimPeer::~DevsimPeer()
{
    Stop();
}

bool DevsimPeer::Start(const std::string& deviceMembers)
{
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_address = "127." + std::to_string(16 + random() % 234) + "." + std::to_string(1 + random() % 249) + ".1";
        const std::string config = R"({"devices": [{"id": "dev", "address": ")" + m_address +
            R"(", "user": "admin", "password": "secret")" + (deviceMembers.empty() ? "" : ", ") + deviceMembers + "}]}";
        if (StartConfiguration(config))
            return true;
        // Only an address devsim could not take is worth another attempt; its words can be found
        // here because StartConfiguration puts devsim's output into m_error.
        if (m_error.find("cannot listen") == std::string::npos && m_error.find("cannot bind") == std::string::npos)
            return false;
    }
    return false;
}

bool DevsimPeer::StartConfiguration(const std::string& configuration)
{
    if (m_dir.empty()) {
        char dir[] = "/tmp/ulvar-devsim-XXXXXX";
        if (!mkdtemp(dir)) {
            m_error = "no temporary folder";
            return false;
        }
        m_dir = dir;
    }
    const std::string config = m_dir + "/devsim.json";
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // devsim is spawned.
    std::ofstream(config) << configuration;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        m_error = "no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    const std::string program = ULVAR_DEVSIM_PATH;
    const std::string option = "--config";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(option.c_str()),
                    const_cast<char*>(config.c_str()), nullptr};
    const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end left open, devsim's exit would never show as end of stream on
    // out[0].
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        m_pid = -1;
        m_error = "devsim did not start";
        return false;
    }
    std::string output;
    int controlPort = 0;
    bool ready = false;
    while (!ready && ReadSome(out[0], output, kPeerWaitMs)) {
        // Parsed again from the start after each read, since the number may arrive split: "40" and
        // then "123" gives 40 first and 40123 in the end. The newline required before "ready "
        // means the control line is complete by then.
        std::sscanf(output.c_str(), "control 127.0.0.1 %d", &controlPort);
        ready = output.find("\nready ") != std::string::npos;
    }
    if (ready) {
        // Kept open: devsim's end shows as the end of its output.
        m_output = out[0];
        m_control = ConnectTo("127.0.0.1", controlPort);
        if (m_control < 0) {
            m_error = "cannot reach devsim's control port";
            Stop();
            return false;
        }
        return true;
    }
    while (ReadSome(out[0], output, kPeerWaitMs)) {
    }
    close(out[0]);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_error = "devsim did not become ready: " + output;
    return false;
}

void DevsimPeer::Stop()
{
    if (m_pid > 0) {
        if (m_control >= 0)
            Command(R"({"cmd": "shutdown"})");
        // devsim ends on shutdown, which closes its output; one that does not is ended here.
        std::string ignored;
        while (m_output >= 0 && ReadSome(m_output, ignored, kPeerWaitMs))
            ignored.clear();
        int status = 0;
        // WNOHANG gives 0 while devsim still runs; once it has ended, this call reaps it and there
        // is nothing left to kill.
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    for (int* fd : {&m_control, &m_output}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (!m_dir.empty()) {
        // With an error code, a failed removal does not throw, which matters because the
        // destructor comes through here.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        m_dir.clear();
    }
}

std::string DevsimPeer::Command(const std::string& request)
{
    const std::string line = request + "\n";
    if (m_control < 0 || !SendAll(m_control, line.data(), line.size()))
        return std::string();
    std::size_t end;
    while ((end = m_pending.find('\n')) == std::string::npos)
        if (!ReadSome(m_control, m_pending, kPeerWaitMs))
            return std::string();
    std::string answer = m_pending.substr(0, end);
    // Drops the answer and its newline but keeps what follows for the next call.
    m_pending.erase(0, end + 1);
    return answer;
}

bool DevsimPeer::SetState(const std::string& stateJson)
{
    // stateJson goes in unquoted, so it must itself be a JSON value. An empty answer counts as
    // failure.
    return Command(R"({"cmd": "set_state", "device": "dev", "state": )" + stateJson + "}").find("\"ok\":true") !=
        std::string::npos;
}

NetIPLink::~NetIPLink()
{
    if (m_socket >= 0)
        close(m_socket);
}

bool NetIPLink::Connect(const std::string& address, int port)
{
    m_socket = ConnectTo(address, port);
    return m_socket >= 0;
}

bool NetIPLink::Send(const char* data, int n)
{
    // A negative n would turn into a huge count in the cast.
    return m_socket >= 0 && n >= 0 && SendAll(m_socket, data, static_cast<std::size_t>(n));
}

std::string NetIPLink::Receive(int timeoutMs)
{
    std::string out;
    if (m_socket >= 0)
        ReadSome(m_socket, out, timeoutMs);
    return out;
}
