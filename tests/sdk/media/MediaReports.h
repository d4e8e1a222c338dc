// What the media callbacks of a test's sessions were called with, and the look-ups the media
// tests make in it. The callback may run on any SDK thread; the collector is locked.
#pragma once

#include "UlvarSDK.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace media_test {

struct MediaReport {
    int object = 0;
    int type = 0;
    int param1 = 0;
    int infoSize = 0;
    std::string bytes;
    ULVR_MediaFrameInfo info{};
    bool arg5IsData = false;
    bool payloadInFrame = false;
};

// What the media callbacks were called with; the callback's user pointer points to it.
class MediaReports {
public:
    void Add(MediaReport r)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_reports.push_back(std::move(r));
        m_changed.notify_all();
    }
    bool WaitUntil(const std::function<bool(const std::vector<MediaReport>&)>& condition, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return condition(m_reports); });
    }
    std::vector<MediaReport> All()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<MediaReport> m_reports;
};

inline void OnMedia(int32_t object, char* data, int32_t param1, int32_t type, void* info, int32_t infoSize, void* user)
{
    MediaReport r;
    r.object = object;
    r.type = type;
    r.param1 = param1;
    r.infoSize = infoSize;
    if (type == ULVR_MEDIA_PARSED_FRAME) {
        std::memcpy(&r.info, info, sizeof r.info);
        r.bytes.assign(data, static_cast<std::size_t>(param1));
        const auto* frame = reinterpret_cast<const unsigned char*>(data);
        r.payloadInFrame = r.info.pFrame == frame && r.info.pPayload >= frame &&
            r.info.pPayload + r.info.nPayloadLen == frame + r.info.nFrameLen;
    } else {
        r.arg5IsData = info == data;
        if (data != nullptr && param1 > 0)
            r.bytes.assign(data, static_cast<std::size_t>(param1));
    }
    static_cast<MediaReports*>(user)->Add(std::move(r));
}

inline std::size_t Count(const std::vector<MediaReport>& all, int type, int param1 = -123456)
{
    std::size_t n = 0;
    for (const MediaReport& r : all)
        n += r.type == type && (param1 == -123456 || r.param1 == param1) ? 1 : 0;
    return n;
}

// The first report of the type.
inline MediaReport First(const std::vector<MediaReport>& all, int type)
{
    for (const MediaReport& r : all)
        if (r.type == type)
            return r;
    return MediaReport{};
}

inline std::vector<MediaReport> Of(const std::vector<MediaReport>& all, int object)
{
    std::vector<MediaReport> mine;
    for (const MediaReport& r : all)
        if (r.object == object)
            mine.push_back(r);
    return mine;
}

// The reports of a live session's first link: those before its first end of streaming (13002 {2}).
// A device that has sent its whole stream falls silent, and after 20 s of silence the session's
// watchdog opens the link again and the stream starts over; a loaded machine can let that time pass
// before a test reads what the first link brought.
inline std::vector<MediaReport> FirstLink(const std::vector<MediaReport>& all)
{
    std::vector<MediaReport> first;
    for (const MediaReport& r : all) {
        if (r.type == ULVR_MSG_MEDIA_STATE && r.param1 == 2)
            break;
        first.push_back(r);
    }
    return first;
}

// Parsed video frames of one session, in the order delivered.
inline std::vector<MediaReport> Video(const std::vector<MediaReport>& all)
{
    std::vector<MediaReport> video;
    for (const MediaReport& r : all)
        if (r.type == ULVR_MEDIA_PARSED_FRAME && r.info.nType == 1)
            video.push_back(r);
    return video;
}

}  // namespace media_test
