// What the media callbacks of a test's sessions were called with, and the look-ups the media
// tests make in it; the units of a device's stream and where its messages end. The callback may run
// on any SDK thread; the collector is locked.
#pragma once

#include "UlvarSDK.h"

#include "../base/StdoutCapture.h"

#include "media/STDStream.h"
#include "platform/sys/clock.h"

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

// Whether a parsed frame of the reports is the unit, byte for byte.
inline bool HasFrame(const std::vector<MediaReport>& all, const std::string& unit)
{
    for (const MediaReport& r : all)
        if (r.type == ULVR_MEDIA_PARSED_FRAME && r.bytes == unit)
            return true;
    return false;
}

// Polls the condition every 50 ms until it holds, a minute at most (a guard against a hang: what it
// waits for must come); whether it held. For conditions read from another process, such as devsim's
// record.
inline bool PollUntil(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        sys::sleep_ms(50);
    }
}

// A device's frame stream cut into its units, in order; a last unit the stream ends inside is the
// bytes it has.
inline std::vector<std::string> StreamUnits(const std::string& stream)
{
    std::vector<std::string> units;
    for (std::size_t at = 0; at + 8 <= stream.size();) {
        const auto* unit = reinterpret_cast<const unsigned char*>(stream.data()) + at;
        const auto n =
            static_cast<std::size_t>(CSTDStream::UnitHeaderSize(unit[3]) + CSTDStream::UnitPayloadLength(unit));
        units.push_back(stream.substr(at, n));
        at += n;
    }
    return units;
}

// devsim's "cuts" (a JSON list) that send the stream's units a message each, but the unit of the
// index in one message with the unit before it. A test that has the frame of the unit before knows
// that the message has been handled, the joined unit with it: of a device that falls silent after a
// unit the session holds, it knows so that the session has had all the device sent.
inline std::string CutsJoining(const std::vector<std::string>& units, std::size_t joined)
{
    std::string cuts;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < units.size(); ++i) {
        at += units[i].size();
        if (i + 1 != joined)
            cuts += (cuts.empty() ? "" : ", ") + std::to_string(at);
    }
    return "[" + cuts + "]";
}

// Ends the capture once the library's log has named units that the session passed over (or after
// 60 s): the rest of the first such line, after "media session HANDLE passes over ", without its
// line end; empty when none came.
inline std::string UnitsPassedOver(StdoutCapture& out, int session)
{
    const std::string told = "media session " + std::to_string(session) + " passes over ";
    for (int attempt = 0; attempt < 1200 && out.Peek().find(told) == std::string::npos; ++attempt)
        sys::sleep_ms(50);
    const std::string text = out.Text();
    const std::size_t at = text.find(told);
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + told.size();
    return text.substr(from, text.find("\r\n", from) - from);
}

}  // namespace media_test
