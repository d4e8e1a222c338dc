/*
 * Starts helper programs as child processes and talks to peers over loopback TCP. The peer classes
 * keep the id of their child, and their destructors send SIGTERM and reap it. SpawnWithOutput
 * serves both ScriptPeer::Start, which reads one line, and RunProgram, which reads to the end; the
 * caller closes the descriptor it gets. Exchange sends one packed request on a new connection,
 * then repeats poll, recv and Parse until the reply is complete, fails or reaches a limit from its
 * options.
 */
#include "HttpPeers.h"

#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

LighttpdPeer::LighttpdPeer(const std::string& root) : m_root(root) { }

LighttpdPeer::~LighttpdPeer()
{
    // The guard matters: kill with -1 would signal every process the user may signal. Waiting
    // after the signal avoids a zombie and means the server has ended when the destructor returns.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool LighttpdPeer::Start()
{
    // The socket listens before the fork, so a client may connect as soon as Start returns; the
    // connection waits in the backlog until lighttpd accepts it. The port is also needed for the
    // configuration below.
    int listener = listen_on_loopback(m_port, 64);
    if (listener < 0) {
        return false;
    }
    std::filesystem::create_directories(Www());
    std::ofstream(m_root + "/lighttpd.conf")
        << "server.document-root = \"" << Www() << "\"\n"
        << "server.port = " << m_port << "\n"
        << "server.bind = \"127.0.0.1\"\n"
        << "server.systemd-socket-activation = \"enable\"\n"
        << "server.modules = (\"mod_deflate\", \"mod_cgi\")\n"
        << "server.errorlog = \"" << m_root << "/error.log\"\n"
        << "server.stream-response-body = 2\n"
        << "deflate.mimetypes = (\"text/\")\n"
        << "deflate.allowed-encodings = (\"gzip\")\n"
        << "cgi.assign = (\".py\" => \"/usr/bin/python3\")\n"
        << "mimetype.assign = (\".txt\" => \"text/plain\", \".bin\" => \"application/octet-stream\")\n";
    const std::string config = m_root + "/lighttpd.conf";
    // LISTEN_PID has to be set in the child, where getpid gives the id that exec keeps. A listener
    // already on descriptor 3 is left alone, since closing it would lose the socket. With -D
    // lighttpd stays in the foreground, so m_pid remains the server's own id.
    m_pid = ::fork();
    if (m_pid == 0) {
        // The activated socket is descriptor 3, announced for this very process.
        if (listener != 3) {
            ::dup2(listener, 3);
            ::close(listener);
        }
        ::setenv("LISTEN_FDS", "1", 1);
        ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
        ::execlp("lighttpd", "lighttpd", "-D", "-f", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(listener);
    // True means that the fork worked; a failed exec shows only as a child that exits with 127.
    return m_pid > 0;
}

ScriptPeer::~ScriptPeer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

namespace {

// Starts a program with an argument list (no shell); *output reads its standard output. The
// program's id, or -1 when it could not be started.
pid_t SpawnWithOutput(const std::vector<std::string>& argv, int* output)
{
    int out[2];
    if (argv.empty() || ::pipe(out) != 0) {
        return -1;
    }
    // The parent must close its copy of the write end after the fork, or a reader would never see
    // the end of the output.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    *output = out[0];
    return pid;
}

}  // namespace

bool ScriptPeer::Start(const std::vector<std::string>& argv)
{
    int output = -1;
    m_pid = SpawnWithOutput(argv, &output);
    if (m_pid < 0) {
        return false;
    }
    std::string line;
    char c = 0;
    pollfd entry{output, POLLIN, 0};
    // Stops at the newline, at the end of the output or after 60 seconds without a byte. "8080"
    // and a newline give port 8080; an empty line gives 0, which Start reports as failure.
    while (::poll(&entry, 1, 60000) == 1 && ::read(output, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(output);
    m_port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    return m_pid > 0 && m_port != 0;
}

Sipp::Sipp(const std::vector<std::string>& args)
{
    m_pid = ::fork();
    if (m_pid == 0) {
        std::vector<char*> argv{const_cast<char*>("sipp")};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::freopen("/dev/null", "w", stdout);
        ::execvp("sipp", argv.data());
        ::_exit(127);
    }
}

Sipp::~Sipp()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

int Sipp::Wait(int ms)
{
    // The time is counted in sleeps of 10 ms: Wait(50) asks five times, and Wait(0) returns -1
    // without asking.
    for (int waited = 0; waited < ms; waited += 10) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Once reaped, the id may be given to another process, so the destructor must not
            // signal it.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

int ConnectLoopback(std::uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

std::string Packed(NSXPTL::CHttpPtl& request)
{
    int length = 0;
    const char* text = request.ToString(&length);
    return std::string(text, static_cast<std::size_t>(length));
}

int Exchange(NSXPTL::CHttpPtl& reply, std::uint16_t port, const std::string& request, const ExchangeOptions& options)
{
    int s = ConnectLoopback(port);
    if (s < 0) {
        // A refused connection has its own result, apart from the codes for a reply that broke
        // off.
        return -1003;
    }
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string buffer;
    std::vector<char> piece(static_cast<std::size_t>(options.piece));
    long long total = 0;
    int result = 0;
    for (;;) {
        pollfd entry{s, POLLIN, 0};
        if (::poll(&entry, 1, options.timeoutMs) != 1) {
            result = -1000;
            break;
        }
        std::size_t want = piece.size();
        // Shrinks the read so that total never passes the limit: with stopAfter 100000 and 65536
        // bytes taken, at most 34464 are asked for next. The pause below is capped the same way,
        // which is why total can be compared with pauseAfter for equality.
        if (options.stopAfter >= 0 && static_cast<long long>(want) > options.stopAfter - total) {
            want = static_cast<std::size_t>(options.stopAfter - total);
        }
        if (options.pauseAfter > total && static_cast<long long>(want) > options.pauseAfter - total) {
            want = static_cast<std::size_t>(options.pauseAfter - total);
        }
        long got = ::recv(s, piece.data(), want, 0);
        if (got <= 0) {
            result = -1001;
            break;
        }
        total += got;
        buffer.append(piece.data(), static_cast<std::size_t>(got));
        result = reply.Parse(buffer.c_str(), static_cast<int>(buffer.size()));
        // In file mode these body bytes are already written, so keeping them would feed them to
        // Parse again. In other modes the buffer keeps growing and is parsed from its start.
        if (result == NSXPTL::HTTP_DOWN_WRITTEN && reply.GetRecvMode() == NSXPTL::HTTP_RECV_FILE) {
            buffer.clear();
        } else if (result == 1 || result < 0) {
            break;
        }
        // Tested after Parse, so a reply that completes exactly at the limit returns its parse
        // result and not -1002.
        if (options.stopAfter >= 0 && total >= options.stopAfter) {
            result = -1002;
            break;
        }
        if (options.atPause && total == options.pauseAfter) {
            options.atPause();
        }
    }
    ::close(s);
    return result;
}

int ConnectLoopbackWhenUp(std::uint16_t port, int ms)
{
    int s = ConnectLoopback(port);
    // The first attempt is made before the loop, so ms = 0 still tries once; ms = 100 allows five
    // more.
    for (int waited = 0; s < 0 && waited < ms; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s = ConnectLoopback(port);
    }
    return s;
}

std::string RunProgram(const std::vector<std::string>& argv, int* status)
{
    int output = -1;
    pid_t pid = SpawnWithOutput(argv, &output);
    if (pid < 0) {
        return "";
    }
    std::string text;
    char buffer[4096];
    // The output is drained before waitpid: a child that fills the pipe would block in its write,
    // and waiting for it first would never end.
    for (long n; (n = ::read(output, buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (status != nullptr) {
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return text;
}
