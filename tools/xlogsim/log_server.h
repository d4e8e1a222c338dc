// A simulated XSIP log server on 127.0.0.1, written from the server's side of the protocol: it
// answers LOGIN/REGISTER with a digest challenge and checks the digest, answers
// "LogClientRegister" and "Keepalive", records every message it receives (NetLog, LogNotify,
// answers to its own requests) and sends SET_PARAMETER/OPTIONS/MESSAGE requests on demand. It
// misbehaves on request: never answers, drips its answers byte by byte, closes after the 401.
// Threads: one serving thread of its own; every public member may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xlogsim {

enum class Mode {
    normal,
    // Reads and records everything, answers nothing.
    silent,
    // Writes every answer one byte at a time.
    drip,
    // Sends the 401 challenge and closes the connection.
    close_after_challenge,
};

struct Options {
    std::string user;
    std::string password;
    // The 15 characters both sides put before the nonce to make the digest key.
    std::string digest_key;
    Mode mode = Mode::normal;
    // The answer to "LogClientRegister": its nParam1 (the client's network level) and Ret.
    bool answer_register = true;
    int register_level = 3;
    int register_ret = 0;
    bool answer_keepalive = true;
    int session_id = 0xabcd;
    int object_id = 7;
    // Sent as header "LoginRetEx" with the 200 when not empty.
    std::string login_ret_ex;
};

// One message the server received.
struct Received {
    int connection = 0;
    bool response = false;
    std::string method;  // the request's method, or for a response the method of its CSeq
    int status = 0;  // responses
    std::string name;  // the JSON body's "Name"
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    // The five numbers of an "XCID_" Call-ID: sender, second, message id, fourth, pending-reply id.
    int call_numbers[5] = {0, 0, 0, 0, 0};

    std::string header(const std::string& lower_name) const;
};

class LogServer {
public:
    explicit LogServer(Options options);
    ~LogServer();
    LogServer(const LogServer&) = delete;
    LogServer& operator=(const LogServer&) = delete;

    // Listens on 127.0.0.1 (port 0: the kernel's choice) and starts serving; false on failure.
    bool start(int port = 0);
    int port() const { return m_port; }

    std::vector<Received> received() const;
    // Waits until the predicate holds for what was received, at most timeout_ms (by default a minute,
    // long against the delays of a busy machine); its last answer.
    bool wait_for(const std::function<bool(const std::vector<Received>&)>& done, int timeout_ms = 60000);
    // Counts of accepted connections and of digests accepted (200 sent); may be called inside a
    // wait_for predicate.
    int connections() const;
    int logins() const;

    // Sends a request to the newest connection: method, body Name, the JSON text of the member
    // named Name, the message id for the XCID Call-ID and header lines (each ended by CR LF) to
    // add. False when no connection is open.
    bool send_request(const std::string& method, const std::string& name, const std::string& params_json,
                      int msg_id = 0, const std::string& extra_headers = "");
    // Sends a 200 response that answers no request of the client: the body holds Name, Ret and
    // the member named Name; the Call-ID carries msg_id and no pending-reply number.
    bool send_response(const std::string& name, const std::string& params_json, int ret, int msg_id);
    // Writes bytes as they are to the newest connection; false when none is open.
    bool send_raw(const std::string& bytes);
    // Changes what later answers do.
    void set_mode(Mode mode);
    void set_answer_keepalive(bool answer);
    void set_register(bool answer, int level, int ret);
    // Closes every open connection.
    void close_connections();
    // While off, nothing is read from the connections: a client's sends stay in the kernel's
    // buffers and, once those are full, stop completing.
    void set_reading(bool reading);

private:
    struct Connection {
        int fd = -1;
        int number = 0;
        std::string input;
    };

    void serve();
    void wake();
    void on_readable(Connection& connection);
    // One whole message from the front of input, or false when it is not complete.
    bool take_message(std::string& input, Received& out, std::string& head_out);
    void handle(Connection& connection, const Received& message);
    void handle_login(Connection& connection, const Received& message);
    void answer(Connection& connection, const Received& request, int status, const std::string& reason,
                const std::string& extra_headers, const std::string& body);
    void write_all(int fd, const std::string& text);
    // {"Name":name,"SessionID":...<ret>,name:params_json}; ret is empty or ",\"Ret\":n".
    std::string json_body(const std::string& name, const std::string& params_json, const std::string& ret) const;
    bool digest_matches(const std::string& nonce, const std::string& response) const;
    std::string new_nonce();

    Options m_options;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    bool m_stop = false;
    bool m_reading = true;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Received> m_received;
    std::vector<Connection> m_connections;
    std::map<std::string, bool> m_nonces;
    // Read without the lock, so that a wait_for predicate may ask for them.
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_logins{0};
    int m_nonce_counter = 0;
    int m_cseq = 0;
};

}  // namespace xlogsim
