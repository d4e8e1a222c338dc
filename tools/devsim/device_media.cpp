// The device's media link: a client opens a second connection, claims it for its login session
// (1413 under the session id), then asks over the command link to start the live stream ("OPMonitor"
// 1410); the device then pushes its frame stream on the claimed link as 1412 messages whose bodies
// are cut at random points, so that frame-stream units straddle messages. "Stop" ends the pushing.
#include "device.h"

#include "connection.h"
#include "device_protocol.h"

#include <QFile>

#include <algorithm>

namespace devsim {

bool device::configure_media(const QJsonObject& config, QString* error)
{
    const QString path = config.value("stream").toString();
    if (!path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("device %1: cannot read the media stream %2").arg(id_, path);
            return false;
        }
        media_stream_ = file.readAll();
    }
    media_max_piece_ = config.value("max_piece").toInt(4096);
    media_interval_ms_ = config.value("interval_ms").toInt(0);
    media_rng_.seed(static_cast<std::mt19937::result_type>(config.value("seed").toInt(1)));
    if (media_max_piece_ < 1 || media_interval_ms_ < 0) {
        *error = QStringLiteral("device %1: bad \"media\" settings").arg(id_);
        return false;
    }
    return true;
}

bool device::is_media_claim(const header& h) const
{
    if (h.session == 0 || h.session == probe_session_clear || h.session == probe_session_fixed_key)
        return false;
    for (const QPointer<connection>& c : connections_)
        if (c && c->logged_in() && c->session() == h.session)
            return true;
    return false;
}

void device::on_media_claim(connection* c, const header& h)
{
    const int ret = ret_for(h.id, ret_ok);
    media_record_.append(QJsonObject{{"conn", c->index()}, {"event", "claim"}, {"session", double(h.session)}});
    reply(c, h, QJsonObject{{"Name", "OPMonitor"}, {"Ret", ret}}, h.session);
    if (ret != ret_ok)
        return;
    media_links_.erase(
        std::remove_if(media_links_.begin(), media_links_.end(), [](const media_link& m) { return !m.link; }),
        media_links_.end());
    c->set_session(h.session);
    media_links_.append(media_link{QPointer<connection>(c), h.session, 0});
}

void device::on_monitor(connection* c, const header& h, const QJsonObject& body)
{
    const QString action = body.value("OPMonitor").toObject().value("Action").toString();
    const int ret = ret_for(h.id, ret_ok);
    media_record_.append(QJsonObject{{"conn", c->index()}, {"event", action}});
    reply(c, h, QJsonObject{{"Name", "OPMonitor"}, {"Ret", ret}}, c->session());
    if (ret != ret_ok)
        return;
    // The newest live link claimed for this session carries the stream.
    for (int i = media_links_.size() - 1; i >= 0; --i) {
        media_link& m = media_links_[i];
        if (!m.link || m.session != c->session())
            continue;
        ++m.generation;
        if (action == QLatin1String("Start"))
            push_media(m.link, m.generation, 0);
        break;
    }
}

void device::push_media(QPointer<connection> link, int generation, int offset)
{
    if (!link || offset >= media_stream_.size())
        return;
    const auto current =
        std::find_if(media_links_.begin(), media_links_.end(), [&](const media_link& m) { return m.link == link; });
    if (current == media_links_.end() || current->generation != generation)
        return;
    std::uniform_int_distribution<int> piece(1, media_max_piece_);
    const int n = std::min(piece(media_rng_), int(media_stream_.size()) - offset);
    header h;
    h.session = link->session();
    h.id = media_data;
    send_message(link, make_message(h, sealed(link, h.id, media_stream_.mid(offset, n))));
    if (offset + n < media_stream_.size())
        link->queue_call([this, link, generation, next = offset + n] { push_media(link, generation, next); },
                         media_interval_ms_);
    else
        media_record_.append(QJsonObject{{"conn", link->index()}, {"event", "pushed"}, {"bytes", offset + n}});
}

}  // namespace devsim
