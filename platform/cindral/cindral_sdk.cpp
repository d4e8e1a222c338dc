// The stand-in library: its process-wide state, and the upgrade each UpgradeByFile runs on a
// thread of its own over the device's NETIP connection.
#include "cindral_sdk.h"

#include "platform/netip/netip_link.h"

#include <cjson/cJSON.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Upgrades a device from a local file over a NETIP connection, with one detached thread per
// upgrade. The exported calls fill a process-wide state under its lock; starting an upgrade copies
// the callback, credentials and port out of it, so the thread then works on its own job without
// the lock. That thread connects, logs in, requests the upgrade, sends the file in acknowledged
// chunks and follows the install, calling the callback as it goes. Start-up must come before
// registration, and registration and credentials before an upgrade.
constexpr std::uint16_t login_request = 1000;
constexpr std::uint16_t login_answer = 1001;
constexpr std::uint16_t upgrade_request = 1520;
constexpr std::uint16_t upgrade_answer = 1521;
constexpr std::uint16_t upgrade_data = 1522;
constexpr std::uint16_t upgrade_data_answer = 1523;
constexpr std::uint16_t upgrade_progress = 1524;
constexpr int ret_ok = 100;
constexpr int installed = 515;
constexpr int default_device_port = 34567;
// Checked between install reports, so the wait for one more report can run past it by up to the
// job's wait_ms.
constexpr auto install_limit = std::chrono::minutes(15);

struct registration {
    CindralSDK_Callback callback = nullptr;
    void* user = nullptr;
};

struct credentials {
    std::string user;
    std::string password_hash;
};

// Upgrade threads may still run when the process ends: the state they use is never destroyed.
struct library_state {
    // Guards the members below. It is not held during file access, network traffic or callbacks,
    // so a callback may call back into the library.
    std::mutex lock;
    bool started = false;
    int device_port = default_device_port;
    std::map<std::int32_t, registration> registrations;
    std::map<std::string, credentials> logins;
    std::int32_t next_upgrade = 1;
};

// Built on the first call; the language lets one thread initialise the static while others wait
// for it.
library_state& state()
{
    static library_state* s = new library_state;
    return *s;
}

// One upgrade: what it needs, copied when it starts, and how it reports.
struct upgrade_job {
    std::int32_t handle = 0;
    registration to;
    std::string host;
    int port = default_device_port;
    credentials login;
    std::FILE* file = nullptr;
    long size = 0;
    int wait_ms = 0;
    int fd = -1;
    std::uint32_t session = 0;
    std::uint32_t sequence = 0;

    // Runs on the early returns of the starting call as well as after run. A copied job would
    // close the same descriptor and file twice, so hand it on by moving its unique_ptr.
    ~upgrade_job()
    {
        if (fd >= 0)
            ::close(fd);
        if (file)
            std::fclose(file);
    }

    // Runs the callback on the upgrade's own thread and ignores its result; a slow callback holds
    // up the next protocol step.
    void report(int message, int param1, int param2, int param3) const
    {
        to.callback(handle, message, param1, param2, param3, 0, 0, 0, nullptr, to.user);
    }
    void progress(int stage, int value) const
    {
        report(CINDRAL_MSG_UPGRADE_PROGRESS, stage, value, static_cast<int>(size));
    }
    // Takes a code of either sign: 203 and -203 both reach the callback as -203.
    void fail(int code) const { progress(CINDRAL_STAGE_RESULT, code < 0 ? code : -code); }

    // A read that failed: the device closed the connection, or said nothing in time.
    int read_failure() const
    {
        char byte;
        // Peeking without waiting leaves the data in place and tells the cases apart: 0 is an
        // orderly close, EAGAIN an open but silent connection.
        const ssize_t r = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return CINDRAL_ERROR_CONNECTION_LOST;
        return CINDRAL_ERROR_NO_REPLY;
    }

    bool send(std::uint16_t id, const std::string& payload, std::uint8_t end_flag = 0)
    {
        netip_link::header h;
        h.session = session;
        // Counts from 0 on each connection: the login goes out as 0, the upgrade request as 1, the
        // first chunk as 2.
        h.sequence = sequence++;
        h.id = id;
        h.end_flag = end_flag;
        return netip_link::send_all(fd, netip_link::encode(h, payload), wait_ms);
    }

    // The next message with the id wanted, within wait_ms however many others come first; its
    // "Ret" in ret. Below 0 on a failure (CINDRAL_ERROR_*), else 0.
    int await(std::uint16_t wanted, int& ret)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            // Skipped messages use up the same budget: with wait_ms 5000 and an unrelated message
            // after 3000, the next read gets about 2000.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return CINDRAL_ERROR_NO_REPLY;
            netip_link::header h;
            std::string payload;
            if (!netip_link::read_message(fd, h, payload, static_cast<int>(left.count())))
                return read_failure();
            if (h.id != wanted)
                continue;
            // Later requests carry this id in their header, and start_upgrade in its body too, so
            // the login has to be answered before them.
            if (wanted == login_answer)
                session = netip_link::session_of(h, payload);
            ret = netip_link::json_ret(payload);
            return 0;
        }
    }

    // A request and its answer; 0 when the device accepted it, else the failure to report.
    int transact(std::uint16_t id, std::uint16_t answer, const std::string& body)
    {
        if (!send(id, body))
            return CINDRAL_ERROR_CONNECTION_LOST;
        int ret = 0;
        const int failure = await(answer, ret);
        if (failure < 0)
            return failure;
        // A refusal is negated to share the negative range with the CINDRAL_ERROR_* codes: Ret 203
        // becomes -203.
        return ret == ret_ok ? 0 : -ret;
    }

    // Takes ownership of object and frees it with its children, so callers must not touch the tree
    // afterwards. A failed print gives an empty text.
    static std::string json_text(cJSON* object)
    {
        char* printed = cJSON_PrintUnformatted(object);
        std::string text = printed ? printed : "";
        cJSON_free(printed);
        cJSON_Delete(object);
        return text;
    }

    // The job holds the password's hash, not the password. await stores the session from the
    // answer on the way.
    int log_in()
    {
        cJSON* body = cJSON_CreateObject();
        cJSON_AddStringToObject(body, "EncryptType", "MD5");
        cJSON_AddStringToObject(body, "LoginType", "DVRIP-Web");
        cJSON_AddStringToObject(body, "PassWord", login.password_hash.c_str());
        cJSON_AddStringToObject(body, "UserName", login.user.c_str());
        return transact(login_request, login_answer, json_text(body));
    }

    // Needs the session that log_in obtained. op belongs to body, so json_text frees both.
    int start_upgrade()
    {
        cJSON* body = cJSON_CreateObject();
        cJSON* op = cJSON_AddObjectToObject(body, "OPSystemUpgrade");
        cJSON_AddStringToObject(op, "Action", "Start");
        cJSON_AddStringToObject(op, "Type", "System");
        cJSON_AddStringToObject(body, "Name", "OPSystemUpgrade");
        cJSON_AddStringToObject(body, "SessionID", session_text().c_str());
        return transact(upgrade_request, upgrade_answer, json_text(body));
    }

    std::string session_text() const
    {
        char text[16];
        // Ten characters and the terminator fit in 16: session 26 gives 0x0000001A.
        std::snprintf(text, sizeof text, "0x%08X", session);
        return text;
    }

    // The file in chunks, each answered before the next; then the empty end marker.
    int send_file()
    {
        std::string chunk(netip_link::max_payload, '\0');
        long sent = 0;
        // No percentage equals -1, so the first chunk is reported even at 0.
        int shown = -1;
        while (sent < size) {
            const std::size_t n = std::fread(&chunk[0], 1, chunk.size(), file);
            // The file ended or failed before the size measured at the start was reached.
            if (n == 0)
                return CINDRAL_ERROR_FILE;
            const int failure = transact(upgrade_data, upgrade_data_answer, chunk.substr(0, n));
            if (failure < 0)
                return failure;
            sent += static_cast<long>(n);
            const int percent = static_cast<int>(100.0 * static_cast<double>(sent) / static_cast<double>(size));
            // Reports changes of the whole percentage, not chunks: 100000 bytes go out in chunks
            // of up to 32768 and give 32, 65, 98 and 100.
            if (percent != shown) {
                shown = percent;
                progress(CINDRAL_STAGE_SENDING, percent);
            }
        }
        if (!send(upgrade_data, std::string(), 1))
            return CINDRAL_ERROR_CONNECTION_LOST;
        int ret = 0;
        const int failure = await(upgrade_data_answer, ret);
        if (failure < 0)
            return failure;
        return ret == ret_ok ? 0 : -ret;
    }

    // The device's install reports until it says installed or gives up; a device that keeps
    // reporting without ever finishing is given up on after install_limit.
    int follow_install()
    {
        const auto limit = std::chrono::steady_clock::now() + install_limit;
        for (;;) {
            if (std::chrono::steady_clock::now() > limit)
                return CINDRAL_ERROR_NO_REPLY;
            int ret = 0;
            const int failure = await(upgrade_progress, ret);
            if (failure < 0)
                return failure;
            progress(CINDRAL_STAGE_INSTALLING, ret);
            if (ret == installed)
                return 0;
            // 1 stands apart from the negative failures: the device ended the install itself, and
            // the report above has already carried its value.
            if (ret < 0 || ret > 100)
                return 1;
        }
    }

    // Each step depends on the one before it, and a negative return ends the upgrade with a result
    // message. A failed connection or login also reports the device offline; later failures send
    // the result alone.
    void run()
    {
        fd = netip_link::connect_with_timeout(host, port, wait_ms);
        if (fd < 0) {
            report(CINDRAL_MSG_DEVICE_STATE, CINDRAL_STATE_OFFLINE, 0, 0);
            fail(CINDRAL_ERROR_CONNECT);
            return;
        }
        int failure = log_in();
        if (failure < 0) {
            report(CINDRAL_MSG_DEVICE_STATE, CINDRAL_STATE_OFFLINE, 0, 0);
            fail(failure);
            return;
        }
        report(CINDRAL_MSG_DEVICE_STATE, CINDRAL_STATE_LOGGED_IN, 0, 0);
        failure = start_upgrade();
        if (failure == 0)
            failure = send_file();
        if (failure < 0) {
            fail(failure);
            return;
        }
        progress(CINDRAL_STAGE_SENT, 100);
        failure = follow_install();
        if (failure < 0) {
            fail(failure);
            return;
        }
        if (failure == 0) {
            progress(CINDRAL_STAGE_INSTALLED, 100);
            progress(CINDRAL_STAGE_RESULT, 0);
        }
    }
};

}  // namespace

int32_t CindralSDK_Init(const char* settings_json)
{
    if (!settings_json)
        return -1;
    cJSON* settings = cJSON_Parse(settings_json);
    if (!cJSON_IsObject(settings)) {
        cJSON_Delete(settings);
        return -1;
    }
    int port = default_device_port;
    const cJSON* p = cJSON_GetObjectItemCaseSensitive(settings, "ServerPort");
    // A missing, non-numeric or out-of-range value keeps the default: 70000 leaves 34567.
    if (cJSON_IsNumber(p) && p->valuedouble >= 1 && p->valuedouble <= 65535)
        port = p->valueint;
    // p points into settings, so the port has to be copied out before this.
    cJSON_Delete(settings);
    library_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.started = true;
    // A repeated call changes the port for upgrades started later; running ones hold their own
    // copy.
    s.device_port = port;
    return 0;
}

int32_t CindralSDK_RegisterCallback(CindralSDK_Callback callback, void* user)
{
    library_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.started || !callback)
        return -1;
    // Nothing is ever removed from the map, so its size is the next free handle: 0, then 1, then
    // 2.
    const std::int32_t handle = static_cast<std::int32_t>(s.registrations.size());
    s.registrations[handle] = registration{callback, user};
    return handle;
}

int32_t CindralSDK_Device_SetLocalUserNameAndPwd(const char* host, const char* user, const char* password)
{
    if (!host || !*host || !user || !password)
        return -1;
    library_state& s = state();
    // Hashed before the lock is taken, so other callers do not wait for it.
    credentials c{user, netip_link::password_hash(password)};
    std::lock_guard<std::mutex> guard(s.lock);
    // The key is the text as given, so an upgrade must spell the address the same way. A second
    // call replaces the entry; running upgrades keep their copy.
    s.logins[host] = std::move(c);
    return 0;
}

int32_t CindralSDK_Device_UpgradeByFile(int32_t registration_handle, const char* host, const char* path,
                                        int32_t wait_ms, int32_t)
{
    if (!host || !path || wait_ms <= 0)
        return -1;
    auto job = std::make_unique<upgrade_job>();
    job->host = host;
    job->wait_ms = wait_ms;
    {
        library_state& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        const auto r = s.registrations.find(registration_handle);
        const auto login = s.logins.find(host);
        if (!s.started || r == s.registrations.end() || login == s.logins.end())
            return -1;
        job->to = r->second;
        job->login = login->second;
        job->port = s.device_port;
    }
    job->file = std::fopen(path, "rb");
    // Measured before the thread starts, so an unreadable or empty file is refused through the
    // return value, without a message. The last seek puts reading back at the first byte.
    if (!job->file || std::fseek(job->file, 0, SEEK_END) != 0 || (job->size = std::ftell(job->file)) <= 0 ||
        std::fseek(job->file, 0, SEEK_SET) != 0)
        return -1;
    {
        library_state& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        job->handle = s.next_upgrade++;
        if (s.next_upgrade <= 0)
            s.next_upgrade = 1;
    }
    // Read before the move below empties job. The thread may run the callback before this function
    // has returned the handle.
    const std::int32_t handle = job->handle;
    try {
        std::thread([job = std::move(job)] { job->run(); }).detach();
    } catch (const std::system_error&) {
        // The job moved into the lambda, and unwinding has destroyed it and closed its file by
        // now.
        return -1;
    }
    return handle;
}
