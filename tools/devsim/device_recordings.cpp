// The device's recordings: a client claims a playback link for its login session (1424, answered
// 1425) and drives every playback or download of the session over the command link with
// "OPPlayBack" (1420, answered 1421): "Start" or "DownloadStart" sends the recorded frame stream
// of the channel in header byte 12 on the playback link (1422 for a playback, 1426 for a download,
// byte 12 = the channel) from the first dated key frame at or after "StartTime" (by time) or from
// its start (by name); a download's last block carries byte 13 = 1, a playback ends with 1423 on
// the command link. "Pause" and "Continue" hold and resume the sending, "Stop" ends it, "Fast"
// and "Slow" are recorded. Every action is recorded with its channel and request.
#include "device.h"

#include "connection.h"
#include "device_protocol.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace devsim {

namespace {

// "%d-%d-%d %d:%d:%d" as a comparable tuple; all -1 when a field is missing.
std::tuple<int, int, int, int, int, int> time_fields(const QString& text)
{
    int y = -1, mo = -1, d = -1, h = -1, mi = -1, s = -1;
    if (std::sscanf(text.toLatin1().constData(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return {-1, -1, -1, -1, -1, -1};
    return {y, mo, d, h, mi, s};
}

// The date word of a key unit as the same tuple.
std::tuple<int, int, int, int, int, int> word_fields(quint32 w)
{
    return {int(w >> 26) + 2000, int(w >> 22 & 15), int(w >> 17 & 31),
            int(w >> 12 & 31),   int(w >> 6 & 63),  int(w & 63)};
}

}  // namespace

bool device::configure_recordings(const QJsonObject& config, QString* error)
{
    const QString path = config.value("recording").toString();
    if (!path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("device %1: cannot read the recording %2").arg(id_, path);
            return false;
        }
        recording_ = file.readAll();
    }
    recording_stall_bytes_ = config.value("recording_stall_after").toInt(0);
    recording_end_first_ms_ = config.value("recording_end_first_ms").toInt(0);
    return true;
}

int device::recording_offset(const QString& start) const
{
    const auto wanted = time_fields(start);
    // A key unit: 00 00 01 FC, four bytes of picture format, the date word (little-endian).
    for (int at = recording_.indexOf(QByteArray("\x00\x00\x01\xFC", 4)); at >= 0 && at + 12 <= recording_.size();
         at = recording_.indexOf(QByteArray("\x00\x00\x01\xFC", 4), at + 4)) {
        const auto* p = reinterpret_cast<const uchar*>(recording_.constData() + at + 8);
        const quint32 word = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
        if (word_fields(word) >= wanted)
            return at;
    }
    return recording_.size();
}

void device::on_playback_request(connection* c, const header& h, const QJsonObject& body)
{
    const QJsonObject request = body.value("OPPlayBack").toObject();
    const QString action = request.value("Action").toString();
    const int ret = ret_for(h.id, ret_ok);
    media_record_.append(QJsonObject{
        {"conn", c->index()}, {"event", action}, {"id", h.id}, {"channel", h.channel}, {"request", request}});
    reply(c, h, QJsonObject{{"Name", "OPPlayBack"}, {"Ret", ret}}, c->session());
    if (ret != ret_ok)
        return;
    if (action == QLatin1String("Request"))
        open_registered_media_link(c, playback_claim, QStringLiteral("OPPlayBack"), request);
    recording& r = playbacks_[h.channel];
    if (action == QLatin1String("Start") || action == QLatin1String("DownloadStart")) {
        QPointer<connection> link;
        for (int i = media_links_.size() - 1; i >= 0 && !link; --i)
            if (media_links_[i].link && media_links_[i].session == c->session() &&
                media_links_[i].claim == playback_claim)
                link = media_links_[i].link;
        const QJsonObject parameter = request.value("Parameter").toObject();
        r.link = link;
        r.command = c;
        r.download = action == QLatin1String("DownloadStart");
        r.offset = parameter.value("PlayMode").toString() == QLatin1String("ByName")
            ? 0
            : recording_offset(request.value("StartTime").toString());
        ++r.generation;
        push_recording(h.channel, r.generation);
    } else if (action.endsWith(QLatin1String("Continue"))) {
        ++r.generation;
        push_recording(h.channel, r.generation);
    } else if (action.contains(QLatin1String("Stop")) || action.endsWith(QLatin1String("Pause"))) {
        ++r.generation;
    }
}

void device::push_recording(int channel, int generation)
{
    const auto found = playbacks_.find(channel);
    if (found == playbacks_.end() || found->generation != generation || !found->link)
        return;
    recording& r = *found;
    int n = media_piece(recording_, r.offset);
    if (recording_stall_bytes_ > 0 && r.offset + n >= recording_stall_bytes_) {
        // Goes silent once, in the middle of the recording, until the client starts it again.
        n = std::max(0, recording_stall_bytes_ - r.offset);
        recording_stall_bytes_ = 0;
        ++r.generation;
    }
    const bool last = r.offset + n >= recording_.size();
    // A device whose playback link is slower than its command link: the end mark overtakes the
    // last block, which follows it after a while.
    const bool end_first = last && !r.download && r.command && recording_end_first_ms_ > 0;
    header h;
    h.session = r.link->session();
    h.id = r.download ? download_data : playback_data;
    h.channel = quint8(channel);
    h.end_flag = r.download && last ? 1 : 0;
    const QByteArray block = make_message(h, sealed(r.link, h.id, recording_.mid(r.offset, n)));
    if (end_first) {
        send_playback_end(r, channel);
        QPointer<connection> link = r.link;
        r.link->queue_call(
            [this, link, block] {
                if (link)
                    send_message(link, block);
            },
            recording_end_first_ms_);
    } else if (n > 0 || last) {
        send_message(r.link, block);
    }
    r.offset += n;
    if (r.generation != generation)
        return;
    if (!last) {
        r.link->queue_call([this, channel, generation] { push_recording(channel, generation); }, media_interval_ms_);
        return;
    }
    media_record_.append(QJsonObject{{"event", "recording_sent"}, {"channel", channel}, {"bytes", r.offset}});
    ++r.generation;
    if (!r.download && r.command && !end_first)
        send_playback_end(r, channel);
}

void device::send_playback_end(const recording& r, int channel)
{
    header end;
    end.session = r.command->session();
    end.id = playback_end;
    end.channel = quint8(channel);
    send_message(r.command,
                 make_message(end, sealed(r.command, end.id, json_body(QJsonObject{{"Name", "OPPlayBack"}}))));
}

}  // namespace devsim
