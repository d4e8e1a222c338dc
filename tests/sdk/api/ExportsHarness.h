// What the export tests share: the result callback that records every call, waits on those
// records and on other state, the login record and the count of the runtime's live objects.
#pragma once

#include "UlvarSDK.h"

#include "../device/DevsimPeer.h"
#include "../device/SessionHarness.h"

#include "base/XIndex.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace exports_harness {

using sdktest::kAnswerMs;

// Checks the condition every 20 ms until it holds (timeoutMs at most), for state outside the
// callback's results (devsim's record, object lifetimes).
inline bool Eventually(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Result {
    int object, id, param1, param2, param3;
    std::string text;
    std::string data;  // the text of the data up to its NUL, when there is data
    int seq;
    std::string raw;  // every byte of the data
};

// What the result callback was called with; the callback's user pointer points to it.
class Results {
public:
    void Add(Result r)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_results.push_back(std::move(r));
        m_changed.notify_all();
    }
    std::vector<Result> WithId(int id)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<Result> found;
        for (const Result& r : m_results)
            if (r.id == id)
                found.push_back(r);
        return found;
    }
    // Waits (a minute at most) until the condition on the results holds.
    bool WaitUntil(const std::function<bool(const std::vector<Result>&)>& condition, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return condition(m_results); });
    }
    bool WaitFor(int id, std::size_t n = 1, int timeoutMs = 60000)
    {
        return WaitUntil(
            [&](const std::vector<Result>& all) {
                std::size_t count = 0;
                for (const Result& r : all)
                    count += r.id == id ? 1 : 0;
                return count >= n;
            },
            timeoutMs);
    }
    std::vector<Result> All()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_results;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_results.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Result> m_results;
};

inline int32_t OnResult(int32_t object, int32_t id, int32_t p1, int32_t p2, int32_t p3, const char* text, void* data,
                        int32_t seq, void* user)
{
    // The data's length is param1 in the reset-password answer and the file search, param2
    // elsewhere.
    const int length = id == ULVR_MSG_RESET_INFO || id == ULVR_MSG_FIND_FILE ? p1 : p2;
    std::string body, raw;
    if (data != nullptr && length > 0 && id != ULVR_MSG_SEARCH) {
        body.assign(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), length));
        raw.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    static_cast<Results*>(user)->Add(Result{object, id, p1, p2, p3, text, body, seq, raw});
    return 0;
}

inline int RegisteredObjects()
{
    int n = 0;
    for (int k = 0; k < 8; ++k)
        n += XBASIC::GetObjectTable(k).GetUsedCount();
    return n;
}

inline ULVR_LoginParam LoginRecord(const std::string& host, int port, const char* password = "secret", int type = 0)
{
    ULVR_LoginParam login{};
    std::snprintf(login.szHost, sizeof login.szHost, "%s", host.c_str());
    login.nPort = port;
    std::snprintf(login.szUser, sizeof login.szUser, "admin");
    std::snprintf(login.szPassword, sizeof login.szPassword, "%s", password);
    login.nConnectType = type;
    return login;
}

// The bodies of the devsim device's received messages with the NETIP id, as JSON texts.
inline std::vector<std::string> Bodies(DevsimPeer& devsim, int id)
{
    sdktest::DevsimRecord record(devsim.Record());
    std::vector<std::string> bodies;
    for (int i = 0; i < record.Count("record/messages"); ++i) {
        cJSON* message = record.Item("record/messages", i);
        if (cJSON_GetObjectItem(message, "id")->valueint != id)
            continue;
        char* text = cJSON_PrintUnformatted(cJSON_GetObjectItem(message, "body"));
        bodies.emplace_back(text != nullptr ? text : "");
        cJSON_free(text);
    }
    return bodies;
}

}  // namespace exports_harness
