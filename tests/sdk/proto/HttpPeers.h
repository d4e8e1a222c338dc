// Real HTTP peers for the codec's tests: lighttpd started on a listening socket handed over to it
// (so no port is ever raced for) and a plain exchange that feeds a reply the way a receiver does.
#pragma once

#include "proto/HttpPtl.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

// lighttpd serving root/www with gzip for text and CGI scripts run by python3; the socket is
// bound on 127.0.0.1 before the server starts and handed to it as an activated socket.
class LighttpdPeer {
public:
    explicit LighttpdPeer(const std::string& root);
    ~LighttpdPeer();
    LighttpdPeer(const LighttpdPeer&) = delete;
    LighttpdPeer& operator=(const LighttpdPeer&) = delete;

    bool Start();
    std::uint16_t Port() const { return m_port; }
    std::string Www() const { return m_root + "/www"; }

private:
    std::string m_root;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

// Runs a program with an argument list (no shell) whose first line on standard output is the port
// it listens on; stops it by its id on destruction.
class ScriptPeer {
public:
    ScriptPeer() = default;
    ~ScriptPeer();
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;

    bool Start(const std::vector<std::string>& argv);
    std::uint16_t Port() const { return m_port; }

private:
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

// sipp (the SIP test tool) with an argument list, its output discarded; stopped by its id on
// destruction unless it ended.
class Sipp {
public:
    explicit Sipp(const std::vector<std::string>& args);
    ~Sipp();
    Sipp(const Sipp&) = delete;
    Sipp& operator=(const Sipp&) = delete;

    // Its exit status once it ended (-1 when it did not end within ms or was killed).
    int Wait(int ms);

private:
    pid_t m_pid = -1;
};

int ConnectLoopback(std::uint16_t port);
// A connection to a peer that is still starting: tried every 20 ms for up to ms; -1 when none came.
int ConnectLoopbackWhenUp(std::uint16_t port, int ms);
// Runs a program with an argument list (no shell) and returns what it wrote on standard output;
// status gets its exit status (-1 when it did not exit normally).
std::string RunProgram(const std::vector<std::string>& argv, int* status = nullptr);

struct ExchangeOptions {
    int piece = 65536;  // the most bytes taken from the socket per read
    long long stopAfter = -1;  // end the exchange (drop the connection) after this many reply bytes
    long long pauseAfter = -1;  // once this many reply bytes were parsed, call atPause, then go on
    std::function<void()> atPause;
    int timeoutMs = 60000;  // the longest silence between two reads: a guard, not a limit on the peer
};

// Sends request and feeds every received byte to reply through Parse (the whole buffer so far, or
// only new bytes after a result of 2). The last parse result; -1000 when the peer went silent,
// -1001 when it closed before the reply was complete, -1002 when stopAfter was reached.
int Exchange(NSXPTL::CHttpPtl& reply, std::uint16_t port, const std::string& request,
             const ExchangeOptions& options = ExchangeOptions());
// The request text of a message.
std::string Packed(NSXPTL::CHttpPtl& request);
