/*
 * Runs a small SIP-style TCP server for log clients on the loopback address, with one background
 * thread that accepts, reads and answers. Received bytes collect in a per-connection buffer, are
 * cut into whole messages, recorded, and then answered according to the current options. Callers
 * on other threads change those options, push their own requests or wait for recorded messages,
 * sharing one mutex with the serving thread. That thread waits in poll without a timeout, so a
 * change to its poll set or a stop needs a byte in the wake pipe. A login takes two messages: a
 * challenge that issues a nonce, then a digest that spends it.
 */
#include "log_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xlogsim {

namespace {

// Header names go through here before they are stored, which makes their lookup independent of
// case.
std::string lower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An MD5 digest is 16 bytes, so the result is 32 lower-case hex digits; digest_matches relies on
// that length.
std::string md5_hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// The quoted value of key="..." in an Authorization or WWW-Authenticate value.
std::string quoted_value(const std::string& text, const std::string& key)
{
    const std::string start = key + "=\"";
    const std::size_t at = text.find(start);
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + start.size();
    const std::size_t end = text.find('"', from);
    // A missing closing quote gives the same empty result as a missing key, so callers can't tell
    // the two from an empty value.
    return end == std::string::npos ? "" : text.substr(from, end - from);
}

// Gives an empty string when the body is empty, is not JSON, or has no string member "Name".
std::string body_name(const std::string& body)
{
    cJSON* root = cJSON_Parse(body.c_str());
    if (root == nullptr)
        return "";
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "Name");
    // The text has to be copied here, because cJSON_Delete frees the string that valuestring
    // points to.
    std::string text = cJSON_IsString(name) ? name->valuestring : "";
    cJSON_Delete(root);
    return text;
}

// Splits the Call-ID at underscores and takes items 4 to 8. "XCID_SIM_RUN_server_1_0_7_0_0" has
// nine items and yields 1, 0, 7, 0, 0. With another prefix or fewer than nine items, the numbers
// keep the values the caller set.
void read_call_numbers(const std::string& call_id, int numbers[5])
{
    if (call_id.compare(0, 5, "XCID_") != 0)
        return;
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = call_id.find('_', start);
        items.push_back(call_id.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (items.size() <= 8)
        return;
    for (int i = 0; i < 5; ++i)
        numbers[i] = std::atoi(items[4 + static_cast<std::size_t>(i)].c_str());
}

}  // namespace

// The name must be passed in lower case, as take_message stores it; an absent header reads as an
// empty string.
std::string Received::header(const std::string& lower_name) const
{
    const auto it = headers.find(lower_name);
    return it != headers.end() ? it->second : "";
}

LogServer::LogServer(Options options) : m_options(std::move(options)) { }

// The order matters: the flag is set under the lock, the wake byte ends the poll, and descriptors
// are closed after the join, when the serving thread can no longer use them. It also works if
// start was never called or failed, since the thread is then not joinable and unopened descriptors
// are still -1.
LogServer::~LogServer()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stop = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    for (Connection& connection : m_connections)
        close(connection.fd);
    for (int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0)
            close(fd);
}

// Makes the pending or next poll in serve return at once. Before start has created the pipe it
// does nothing.
void LogServer::wake()
{
    if (m_wake[1] >= 0) {
        const char byte = 0;
        (void)!write(m_wake[1], &byte, 1);
    }
}

// On failure, descriptors opened so far stay in the members and the destructor closes them.
bool LogServer::start(int port)
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    const int yes = 1;
    // Lets a restarted server bind a fixed port while old connections on it are still in
    // TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listen, 16) != 0)
        return false;
    socklen_t length = sizeof address;
    // With port 0 the kernel picks the port at bind, so the real number has to be read back before
    // port() can report it.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    // Started last, because serve uses the listening socket and the pipe without checking them.
    m_thread = std::thread([this] { serve(); });
    return true;
}

// Returns a copy, so the caller can go through it while the server goes on recording.
std::vector<Received> LogServer::received() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_received;
}

// The predicate runs with m_mutex held, so it must not call members that lock it, such as
// received() or send_request(). It is tested again after each accept, recorded message or closed
// connection.
bool LogServer::wait_for(const std::function<bool(const std::vector<Received>&)>& done, int timeout_ms)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return done(m_received); });
}

int LogServer::connections() const
{
    return m_accepted.load();
}

int LogServer::logins() const
{
    return m_logins.load();
}

// The newest connection is the last in the vector, since serve appends on accept. A true result
// means that a connection was listed, not that the bytes arrived: write_all reports no errors.
bool LogServer::send_raw(const std::string& bytes)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_connections.empty())
        return false;
    write_all(m_connections.back().fd, bytes);
    return true;
}

void LogServer::set_mode(Mode mode)
{
    // The serving thread reads the options while it holds this mutex, so a change falls between
    // two batches of input and never in the middle of an answer.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_options.mode = mode;
}

void LogServer::set_answer_keepalive(bool answer)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_options.answer_keepalive = answer;
}

void LogServer::set_register(bool answer, int level, int ret)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_options.answer_register = answer;
    m_options.register_level = level;
    m_options.register_ret = ret;
}

void LogServer::set_reading(bool reading)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_reading = reading;
    }
    // Without this the serving thread would stay in poll with its old set of descriptors and
    // notice the change only after some other event.
    wake();
}

// Shuts the sockets down but leaves closing to the serving thread, which then reads end of stream,
// closes the descriptor and drops the entry. While reading is off the connections are not polled,
// so their entries stay until it is turned on again.
void LogServer::close_connections()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    for (Connection& connection : m_connections)
        shutdown(connection.fd, SHUT_RDWR);
}

// With session id 0xabcd, name "X", params "{}" and ret ",\"Ret\":0" the result is
// {"Name":"X","SessionID":"0x0000abcd","Ret":0,"X":{}}. Name and params are inserted without
// escaping, so they must already be valid JSON text.
std::string LogServer::json_body(const std::string& name, const std::string& params_json, const std::string& ret) const
{
    char session[16];
    std::snprintf(session, sizeof session, "%08x", m_options.session_id);
    return "{\"Name\":\"" + name + "\",\"SessionID\":\"0x" + session + "\"" + ret + ",\"" + name + "\":" + params_json +
        "}";
}

bool LogServer::send_request(const std::string& method, const std::string& name, const std::string& params_json,
                             int msg_id, const std::string& extra_headers)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_connections.empty())
        return false;
    const std::string body = json_body(name, params_json, "");
    // One counter serves all connections, and its value goes into both the Via branch and the
    // CSeq, so that each request differs from the one before.
    const int cseq = ++m_cseq;
    std::string text = method + " sip:client@127.0.0.1 SIP/2.0\r\n";
    text +=
        "Via: SIP/2.0/TCP 127.0.0.1:" + std::to_string(m_port) + ";branch=z9hG4bKsim" + std::to_string(cseq) + "\r\n";
    // msg_id stands third among the five numbers, the place where read_call_numbers looks for a
    // message id.
    text += "Call-ID: XCID_SIM_RUN_server_1_0_" + std::to_string(msg_id) + "_0_0\r\n";
    text += "From: <sip:server@127.0.0.1>;tag=simfrom\r\n";
    text += "To: <sip:client@127.0.0.1>\r\n";
    text += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    text += extra_headers;
    text += "Content-Type: json_xmsg\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    write_all(m_connections.back().fd, text);
    return true;
}

// Like send_request, this needs an open connection and holds the lock until the whole text is
// written.
bool LogServer::send_response(const std::string& name, const std::string& params_json, int ret, int msg_id)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_connections.empty())
        return false;
    const std::string body = json_body(name, params_json, ",\"Ret\":" + std::to_string(ret));
    std::string text = "SIP/2.0 200 OK\r\n";
    text += "Via: SIP/2.0/TCP 127.0.0.1:" + std::to_string(m_port) + ";branch=z9hG4bKsimanswer\r\n";
    text += "Call-ID: XCID_SIM_RUN_server_1_0_" + std::to_string(msg_id) + "_0_0\r\n";
    text += "From: <sip:client@127.0.0.1>;tag=simfrom\r\n";
    text += "To: <sip:server@127.0.0.1>;tag=simto\r\n";
    text += "CSeq: 1 MESSAGE\r\n";
    text += "Content-Type: json\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    write_all(m_connections.back().fd, text);
    return true;
}

// Each round builds a new poll set: the listener at index 0, the wake pipe at 1, and connections
// from 2 on, which are left out while reading is off.
void LogServer::serve()
{
    while (true) {
        std::vector<pollfd> polled;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_stop)
                return;
            polled.push_back(pollfd{m_listen, POLLIN, 0});
            polled.push_back(pollfd{m_wake[0], POLLIN, 0});
            for (const Connection& connection : m_connections)
                if (m_reading)
                    polled.push_back(pollfd{connection.fd, POLLIN, 0});
        }
        // A failed poll, for example one interrupted by a signal, just starts a new round.
        if (poll(polled.data(), polled.size(), -1) < 0)
            continue;
        if ((polled[1].revents & POLLIN) != 0) {
            char byte;
            (void)!read(m_wake[0], &byte, 1);
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_stop)
                return;
            // Starts over with a fresh set, since the wake may mean that m_reading changed.
            // Nothing is lost: poll reports sockets that are still ready again in the next round.
            continue;
        }
        if ((polled[0].revents & POLLIN) != 0) {
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> hold(m_mutex);
                Connection connection;
                connection.fd = fd;
                // Numbers start at 1 and are copied into Received::connection, which tells apart
                // messages of successive connections.
                connection.number = ++m_accepted;
                m_connections.push_back(connection);
                m_changed.notify_all();
            }
        }
        for (std::size_t i = 2; i < polled.size(); ++i) {
            // Hang-ups and errors also set revents, and they go on to on_readable, where recv
            // turns them into a close.
            if (polled[i].revents == 0)
                continue;
            std::lock_guard<std::mutex> hold(m_mutex);
            // The entry is looked up by descriptor because the lock was released after polling and
            // an accept in this round may have moved the vector's elements.
            auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                   [&](const Connection& c) { return c.fd == polled[i].fd; });
            if (it != m_connections.end())
                on_readable(*it);
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        // Closed entries are removed only here, after the loop, so that the Connection reference
        // used in on_readable and handle stays valid during the calls.
        m_connections.erase(
            std::remove_if(m_connections.begin(), m_connections.end(), [](const Connection& c) { return c.fd < 0; }),
            m_connections.end());
    }
}

// Runs with m_mutex held by serve. It reads once, then handles every complete message in the
// buffer; an incomplete rest waits in connection.input for the next read.
void LogServer::on_readable(Connection& connection)
{
    char buffer[65536];
    const ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        close(connection.fd);
        connection.fd = -1;
        m_changed.notify_all();
        return;
    }
    connection.input.append(buffer, static_cast<std::size_t>(n));
    Received message;
    std::string head;
    // The descriptor is tested each time because handle may close the connection after a
    // challenge; messages still in the buffer are then ignored.
    while (connection.fd >= 0 && take_message(connection.input, message, head)) {
        message.connection = connection.number;
        m_received.push_back(message);
        // Waiters need the mutex, which is held until on_readable returns, so by the time they see
        // this message its answer has already been attempted and the login count updated.
        m_changed.notify_all();
        handle(connection, message);
        message = Received();
    }
}

// Leaves input untouched until a whole message is there, then removes exactly that message, so
// several messages in one read come out one by one.
bool LogServer::take_message(std::string& input, Received& out, std::string& head_out)
{
    const std::size_t end = input.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    const std::string head = input.substr(0, end);
    std::size_t line_end = head.find("\r\n");
    const std::string start_line = head.substr(0, line_end);
    std::size_t position = line_end == std::string::npos ? head.size() : line_end + 2;
    while (position < head.size()) {
        std::size_t next = head.find("\r\n", position);
        if (next == std::string::npos)
            next = head.size();
        const std::string line = head.substr(position, next - position);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ')
                ++value;
            // A header that occurs twice keeps its last value.
            out.headers[lower(line.substr(0, colon))] = line.substr(value);
        }
        position = next + 2;
    }
    // Without a Content-Length header this is 0, and the message ends at the blank line.
    const std::size_t length = static_cast<std::size_t>(std::atoi(out.header("content-length").c_str()));
    // The 4 is the length of the CR LF CR LF after the head. With a head of 100 bytes and a length
    // of 20, the message needs 124 bytes.
    if (input.size() < end + 4 + length) {
        out.headers.clear();
        return false;
    }
    out.body = input.substr(end + 4, length);
    input.erase(0, end + 4 + length);
    head_out = head;
    if (start_line.compare(0, 8, "SIP/2.0 ") == 0) {
        out.response = true;
        // Skips the 8 characters of "SIP/2.0 ", so "SIP/2.0 200 OK" gives 200.
        out.status = std::atoi(start_line.c_str() + 8);
        const std::string cseq = out.header("cseq");
        const std::size_t blank = cseq.find(' ');
        // A response does not name its method in the start line, so it is taken from the CSeq: "5
        // MESSAGE" gives "MESSAGE".
        out.method = blank != std::string::npos ? cseq.substr(blank + 1) : "";
    } else {
        out.method = start_line.substr(0, start_line.find(' '));
    }
    out.name = body_name(out.body);
    read_call_numbers(out.header("call-id"), out.call_numbers);
    return true;
}

// Called with m_mutex held. Responses are recorded but never answered, and requests other than
// logins and MESSAGE get no answer either.
void LogServer::handle(Connection& connection, const Received& message)
{
    if (message.response || m_options.mode == Mode::silent)
        return;
    if (message.method == "REGISTER" || message.method == "LOGIN") {
        handle_login(connection, message);
        return;
    }
    if (message.method != "MESSAGE")
        return;
    if (message.name == "LogClientRegister") {
        if (!m_options.answer_register)
            return;
        const std::string body = "{\"Name\":\"LogClientRegister\",\"Ret\":" + std::to_string(m_options.register_ret) +
            ",\"LogClientRegister\":{\"nParam1\":" + std::to_string(m_options.register_level) + "}}";
        answer(connection, message, 200, "OK", "", body);
        return;
    }
    if (message.name == "Keepalive") {
        if (m_options.answer_keepalive)
            answer(connection, message, 200, "OK", "", "{\"Name\":\"Keepalive\",\"Ret\":0}");
        return;
    }
    // Any other MESSAGE, named or not, is confirmed with an empty 200.
    answer(connection, message, 200, "OK", "", "");
}

// An Authorization containing "Capability" asks for a challenge and gets a 401 with a new nonce.
// Anything else is checked as a digest, so a login without that header ends in 403.
void LogServer::handle_login(Connection& connection, const Received& message)
{
    const std::string authorization = message.header("authorization");
    if (authorization.find("Capability") != std::string::npos) {
        answer(connection, message, 401, "Unauthorized",
               "WWW-Authenticate: Digest realm=\"\",nonce=\"" + new_nonce() + "\"\r\n", "");
        if (m_options.mode == Mode::close_after_challenge) {
            close(connection.fd);
            // The -1 stops the loop in on_readable and marks the entry for removal in serve.
            connection.fd = -1;
        }
        return;
    }
    const std::string nonce = quoted_value(authorization, "nonce");
    const auto issued = m_nonces.find(nonce);
    // A nonce is good for one login only.
    const bool fresh = issued != m_nonces.end() && issued->second;
    // The nonce is spent before the digest is checked, so a login with a wrong password needs a
    // new challenge too.
    if (fresh)
        issued->second = false;
    if (authorization.compare(0, 7, "Digest ") != 0 || !fresh ||
        quoted_value(authorization, "username") != m_options.user ||
        !digest_matches(nonce, quoted_value(authorization, "response"))) {
        answer(connection, message, 403, "User_Or_Password_Is_Error", "", "");
        return;
    }
    ++m_logins;
    char session[16];
    std::snprintf(session, sizeof session, "0x%08x", m_options.session_id);
    const std::string body =
        "{\"Name\":\"\",\"Ret\":0,\"StrRet\":\"OK\",\"ObjectID\":" + std::to_string(m_options.object_id) +
        ",\"SessionID\":\"" + session + "\"}";
    std::string extra = "Expires: 60\r\n";
    if (!m_options.login_ret_ex.empty())
        extra += "LoginRetEx: " + m_options.login_ret_ex + "\r\n";
    answer(connection, message, 200, "OK", extra, body);
}

// Computes the text a correct client would send and compares it, so nothing has to be decrypted.
bool LogServer::digest_matches(const std::string& nonce, const std::string& response) const
{
    // The client sends Base64 of AES-128-CBC (zero IV, no padding) over MD5hex(MD5hex(password) "-"
    // nonce) and 16 zero bytes, keyed with the first 16 bytes of the shared key text and the nonce.
    const std::string expected = md5_hex(md5_hex(m_options.password) + "-" + nonce);
    // The 32 hex digits and 16 zero bytes make 48 bytes, exactly three AES blocks, which is why
    // padding can be turned off.
    unsigned char plain[48] = {};
    std::memcpy(plain, expected.data(), 32);
    const std::string key_text = m_options.digest_key + nonce;
    // AES-128 reads 16 key bytes from the pointer, so a shorter text must be refused. With a
    // digest_key of 15 characters, the sixteenth byte is the first character of the nonce.
    if (key_text.size() < 16)
        return false;
    unsigned char iv[16] = {};
    unsigned char cipher[64];
    int length = 0;
    int tail = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key_text.data()),
                       iv);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_EncryptUpdate(context, cipher, &length, plain, sizeof plain);
    EVP_EncryptFinal_ex(context, cipher + length, &tail);
    EVP_CIPHER_CTX_free(context);
    unsigned char encoded[96];
    // 48 cipher bytes become 64 Base64 characters plus a terminating zero, which fits the buffer
    // of 96.
    const int encoded_length = EVP_EncodeBlock(encoded, cipher, length + tail);
    return response == std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(encoded_length));
}

// The counter keeps nonces distinct even when two are made in the same millisecond; the first
// begins with "1-", followed by the clock in hex. The entry is stored as true, meaning not yet
// used.
std::string LogServer::new_nonce()
{
    char text[48];
    std::snprintf(text, sizeof text, "%d-%llx", ++m_nonce_counter,
                  static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch() /
                                                  std::chrono::milliseconds(1)));
    m_nonces[text] = true;
    return text;
}

// Via, Call-ID, From and CSeq are copied from the request so that the client can match the answer
// to it. Lines in extra_headers must each end with CR LF.
void LogServer::answer(Connection& connection, const Received& request, int status, const std::string& reason,
                       const std::string& extra_headers, const std::string& body)
{
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    text += "Via: " + request.header("via") + "\r\n";
    text += "Call-ID: " + request.header("call-id") + "\r\n";
    text += "From: " + request.header("from") + "\r\n";
    text += "To: " + request.header("to") + ";tag=simto\r\n";
    text += "CSeq: " + request.header("cseq") + "\r\n";
    text += extra_headers;
    if (!body.empty())
        text += "Content-Type: json\r\n";
    // The length is written even for an empty body, so the receiver knows where the message ends
    // on the stream.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    write_all(connection.fd, text);
}

// Callers hold m_mutex throughout. In drip mode a text of 300 bytes therefore keeps other locking
// members waiting for at least 0.3 s.
void LogServer::write_all(int fd, const std::string& text)
{
    if (m_options.mode == Mode::drip) {
        for (char byte : text) {
            if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace xlogsim
