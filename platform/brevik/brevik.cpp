// The stand-in library: the six entry points, their process-wide state and the ordinal table.
#include "brevik.h"

#include "platform/netip/netip_link.h"

#include <cjson/cJSON.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// The device's network-settings record as ordinal 13 receives it: addresses with their first
// octet in the least significant byte, i.e. the bytes in network order.
struct network_record {
    // Text fields may fill their whole array with no NUL, so they are read through field_text.
    char HostName[64];
    std::uint32_t HostIP;
    std::uint32_t Submask;
    std::uint32_t GateWay;
    std::int32_t HttpPort;
    std::int32_t TCPPort;
    std::int32_t SSLPort;
    std::int32_t UDPPort;
    std::int32_t TCPMaxConn;
    std::int32_t MonMode;
    std::int32_t MaxBps;
    std::int32_t TransferPlan;
    std::uint8_t UseHSDownLoad;
    char MAC[32];
    char Username[64];
    char Password[64];
    char reserved_text[32];
    // These three bytes bring the offset from 301 to 304, so flag is aligned without hidden
    // padding and the record is 308 bytes long.
    std::uint8_t reserved[3];
    std::int32_t flag;
};
// The caller's bytes are copied straight into this struct, so a changed field would shift every
// value after it.
static_assert(sizeof(network_record) == BREVIK_NETWORK_RECORD_SIZE, "network record layout");

constexpr std::uint16_t login_request = 1000;
constexpr std::uint16_t login_answer = 1001;
constexpr std::uint16_t network_change_request = 1532;
constexpr std::uint16_t network_change_answer = 1533;
constexpr int network_change_port = 34569;
constexpr std::int32_t network_change_failed = -1;

// Guards the connect settings, next_handle and sessions. started is atomic and is read without it.
std::mutex state_lock;
std::atomic<bool> started{false};
int connect_wait_ms = 3000;
int connect_tries = 3;
// Handles start at 1 because login returns 0 for failure.
std::int32_t next_handle = 1;
std::map<std::int32_t, int> sessions;  // login handle -> connected socket

// The array's size bounds the scan: a field with no NUL yields all N characters and nothing beyond
// them.
template <std::size_t N>
std::string field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

std::string hex_address(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Where a network change goes: the device's current address when the caller knows it (ordinal
// 14), else the address that the record itself gives (ordinal 13).
bool network_target(const network_record& record, const char* current_host, sockaddr_in& to)
{
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    to.sin_port = htons(network_change_port);
    if (current_host)
        return ::inet_pton(AF_INET, current_host, &to.sin_addr) == 1 && to.sin_addr.s_addr != 0;
    // HostIP already holds its bytes in network order, so it is copied without htonl.
    std::memcpy(&to.sin_addr.s_addr, &record.HostIP, 4);
    return record.HostIP != 0;
}

std::string network_change_body(const network_record& r)
{
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "HostName", field_text(r.HostName).c_str());
    cJSON_AddStringToObject(o, "HostIP", hex_address(r.HostIP).c_str());
    cJSON_AddStringToObject(o, "Submask", hex_address(r.Submask).c_str());
    cJSON_AddStringToObject(o, "GateWay", hex_address(r.GateWay).c_str());
    cJSON_AddNumberToObject(o, "HttpPort", r.HttpPort);
    cJSON_AddNumberToObject(o, "TCPPort", r.TCPPort);
    cJSON_AddNumberToObject(o, "TCPMaxConn", r.TCPMaxConn);
    cJSON_AddNumberToObject(o, "SSLPort", r.SSLPort);
    cJSON_AddNumberToObject(o, "UDPPort", r.UDPPort);
    cJSON_AddNumberToObject(o, "MonMode", r.MonMode);
    cJSON_AddNumberToObject(o, "MaxBps", r.MaxBps);
    cJSON_AddNumberToObject(o, "TransferPlan", r.TransferPlan);
    cJSON_AddBoolToObject(o, "UseHSDownLoad", r.UseHSDownLoad != 0);
    const std::string mac = field_text(r.MAC);
    cJSON_AddStringToObject(o, "MAC", mac.c_str());
    cJSON_AddStringToObject(o, "DvrMac", mac.c_str());
    cJSON_AddStringToObject(o, "Username", field_text(r.Username).c_str());
    // The datagram travels unencrypted: the device gets the hash, never the password.
    const std::string password = field_text(r.Password);
    // An empty password stays empty text instead of becoming the hash of an empty string.
    cJSON_AddStringToObject(o, "Password", password.empty() ? "" : netip_link::password_hash(password).c_str());
    cJSON_AddNumberToObject(o, "EncryptType", 1);
    char* printed = cJSON_Print(o);
    std::string text = printed ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(o);
    return text;
}

// Ignores both arguments and may be called repeatedly; login and the network changes fail until it
// has run.
std::int32_t init(std::int32_t, std::int32_t)
{
    started = true;
    return 1;
}

// Zero or negative values become 1, so (0, -5) means a 1 ms wait and one try. Login therefore
// makes at least one attempt.
std::int32_t set_connect_time(std::int32_t wait_ms, std::int32_t tries)
{
    std::lock_guard<std::mutex> guard(state_lock);
    connect_wait_ms = wait_ms > 0 ? wait_ms : 1;
    connect_tries = tries > 0 ? tries : 1;
    return 1;
}

// Returns a positive handle, or 0 with the reason in error when that pointer is given. Failed
// connections and missing replies use up tries, while a refusal by the device ends the login at
// once.
std::int32_t login(const char* host, std::int32_t port, const char* user, const char* password,
                   brevik_device_info* info, std::int32_t* error, std::int32_t)
{
    auto fail = [error](std::int32_t code) {
        if (error)
            *error = code;
        return 0;
    };
    if (!started)
        return fail(BREVIK_NOT_STARTED);
    if (!host || !user || !password || port <= 0 || port > 65535)
        return fail(BREVIK_BAD_ARGUMENT);
    // The settings are copied out so that the lock is not held during network waits; a later
    // change affects only later logins.
    int wait_ms, tries;
    {
        std::lock_guard<std::mutex> guard(state_lock);
        wait_ms = connect_wait_ms;
        tries = connect_tries;
    }

    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "EncryptType", "MD5");
    cJSON_AddStringToObject(body, "LoginType", "DVRIP-Web");
    cJSON_AddStringToObject(body, "PassWord", netip_link::password_hash(password).c_str());
    cJSON_AddStringToObject(body, "UserName", user);
    char* printed = cJSON_PrintUnformatted(body);
    netip_link::header request;
    request.id = login_request;
    const std::string message = netip_link::encode(request, printed ? printed : "");
    cJSON_free(printed);
    cJSON_Delete(body);

    // Holds the latest attempt's failure, which is what the caller gets once the tries run out.
    std::int32_t code = BREVIK_CONNECT_FAILED;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const int fd = netip_link::connect_with_timeout(host, port, wait_ms);
        if (fd < 0) {
            code = BREVIK_CONNECT_FAILED;
            continue;
        }
        netip_link::header answer;
        std::string payload;
        if (!netip_link::send_all(fd, message, wait_ms) || !netip_link::read_message(fd, answer, payload, wait_ms) ||
            answer.id != login_answer) {
            ::close(fd);
            // A reply with another message id counts as no reply, and the next try opens a new
            // connection.
            code = BREVIK_NO_REPLY;
            continue;
        }
        if (netip_link::json_ret(payload) != 100) {
            ::close(fd);
            return fail(BREVIK_REFUSED);
        }
        // Filled only after the device accepts, so a failed login leaves the caller's struct
        // untouched.
        if (info) {
            *info = brevik_device_info{};
            info->session_id = netip_link::session_of(answer, payload);
            info->channels = 1;
        }
        std::lock_guard<std::mutex> guard(state_lock);
        const std::int32_t handle = next_handle++;
        if (next_handle <= 0)
            next_handle = 1;
        // From here the table owns the socket, and logout closes it.
        sessions[handle] = fd;
        return handle;
    }
    return fail(code);
}

// The entry is erased under the lock before the socket is closed, so of two calls with the same
// handle only one closes it and the other returns 0.
std::int32_t logout(std::int32_t handle)
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(state_lock);
        const auto it = sessions.find(handle);
        if (it == sessions.end())
            return 0;
        fd = it->second;
        sessions.erase(it);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return 1;
}

// Sends one datagram and returns 1 only when the device answers with code 100. Everything else
// gives -1, including silence after the datagram has gone out.
std::int32_t send_network_change(const char* current_host, std::int32_t command, void* record, std::int32_t size,
                                 std::int32_t wait_ms)
{
    if (!started || command != BREVIK_NETWORK_SETTINGS || !record || size != BREVIK_NETWORK_RECORD_SIZE)
        return network_change_failed;
    // A local copy avoids reading fields through a caller's pointer that may not be aligned.
    network_record r;
    std::memcpy(&r, record, sizeof r);
    sockaddr_in to{};
    if (!network_target(r, current_host, to))
        return network_change_failed;

    netip_link::header h;
    h.version = 0;
    h.id = network_change_request;
    std::string datagram = netip_link::encode(h, network_change_body(r));
    datagram.push_back('\0');
    // The length announced covers the text without its NUL, as devices expect.
    const std::uint32_t text_length = static_cast<std::uint32_t>(datagram.size() - netip_link::header_size - 1);
    // Writes the length into header bytes 16 to 19, lowest byte first: a 300-byte text (0x12C)
    // gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        datagram[16 + i] = static_cast<char>((text_length >> (8 * i)) & 0xFF);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return network_change_failed;
    std::int32_t result = network_change_failed;
    if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(datagram.size())) {
        // One deadline covers the whole wait, so unrelated datagrams cannot prolong it. With
        // wait_ms at 0 or below, the loop ends before reading a reply.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            // A time-out or an interrupted poll goes back to the deadline check, which alone ends
            // the wait without an answer.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
            // Shorter datagrams are skipped, since decode needs a full header and the text is read
            // from just behind it.
            if (n < static_cast<ssize_t>(netip_link::header_size))
                continue;
            // recv leaves one byte free for this NUL, which ends the string built from the text
            // below.
            buffer[n] = '\0';
            const netip_link::header answer = netip_link::decode(reinterpret_cast<const unsigned char*>(buffer));
            // Anything but a network change answer is ignored and the wait goes on.
            if (static_cast<unsigned char>(buffer[0]) != 0xFF || answer.id != network_change_answer)
                continue;
            // The first matching answer decides, even when it is a refusal.
            result =
                netip_link::json_ret(std::string(buffer + netip_link::header_size)) == 100 ? 1 : network_change_failed;
            break;
        }
    }
    ::close(fd);
    return result;
}

// The null host makes the record's own HostIP the destination, so a record with a zero address
// fails.
std::int32_t set_network(std::int32_t command, std::int32_t, void* record, std::int32_t size, std::int32_t wait_ms)
{
    return send_network_change(nullptr, command, record, size, wait_ms);
}

std::int32_t set_network_at(const char* current_host, std::int32_t command, std::int32_t, void* record,
                            std::int32_t size, std::int32_t wait_ms)
{
    // Without this check a null host would silently select the record's address, as in
    // set_network.
    if (!current_host)
        return network_change_failed;
    return send_network_change(current_host, command, record, size, wait_ms);
}

}  // namespace

// Returns null for an ordinal that is not listed. The caller must cast the entry back to that
// ordinal's function type before calling it.
brevik_entry brevik_ordinal(std::int32_t ordinal)
{
    switch (ordinal) {
    case 1:
        // The static_cast lets the compiler check the function against its published type, which
        // the reinterpret_cast alone would not do.
        return reinterpret_cast<brevik_entry>(static_cast<brevik_init_fn>(&init));
    case 4:
        return reinterpret_cast<brevik_entry>(static_cast<brevik_connect_time_fn>(&set_connect_time));
    case 5:
        return reinterpret_cast<brevik_entry>(static_cast<brevik_login_fn>(&login));
    case 7:
        return reinterpret_cast<brevik_entry>(static_cast<brevik_logout_fn>(&logout));
    case 13:
        return reinterpret_cast<brevik_entry>(static_cast<brevik_set_network_fn>(&set_network));
    case 14:
        return reinterpret_cast<brevik_entry>(static_cast<brevik_set_network_at_fn>(&set_network_at));
    default:
        return nullptr;
    }
}
