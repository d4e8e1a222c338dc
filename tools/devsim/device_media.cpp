// The device's media links: a client opens another connection, claims it for its login session
// (1413 live, 1434 talk, 2062 face pictures, under the session id), then asks over the command link
// to start ("OPMonitor" 1410, "OPTalk" 1430, "OPIntelAnalysePushImg" 2060). A live link then gets
// the device's frame stream as 1412 messages whose bodies are cut at random points, so that
// frame-stream units straddle messages (or, with "whole_units", one unit a message); a face link
// gets the configured pictures (2064); a talk start is answered with the talk format and the
// client's talk blocks (1432) are recorded. "Stop" ends the pushing. A claimed link carries its
// login session's payload cipher.
#include "device.h"

#include "connection.h"
#include "device_protocol.h"

#include <QFile>
#include <QJsonArray>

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
    for (const QJsonValue& picture : config.value("face_pictures").toArray())
        face_pictures_.append(QByteArray::fromHex(picture.toString().toLatin1()));
    talk_sample_rate_ = config.value("talk_sample_rate").toInt(8000);
    serial_data_ = QByteArray::fromHex(config.value("serial_data").toString().toLatin1());
    media_max_piece_ = config.value("max_piece").toInt(4096);
    media_whole_units_ = config.value("whole_units").toBool(false);
    for (const QJsonValue& cut : config.value("cuts").toArray())
        media_cuts_.append(cut.toInt());
    std::sort(media_cuts_.begin(), media_cuts_.end());
    media_interval_ms_ = config.value("interval_ms").toInt(0);
    media_rng_.seed(static_cast<std::mt19937::result_type>(config.value("seed").toInt(1)));
    if (media_max_piece_ < 1 || media_interval_ms_ < 0) {
        *error = QStringLiteral("device %1: bad \"media\" settings").arg(id_);
        return false;
    }
    return true;
}

connection* device::login_of_session(quint32 session) const
{
    if (session == 0 || session == probe_session_clear || session == probe_session_fixed_key)
        return nullptr;
    for (const QPointer<connection>& c : connections_)
        if (c && c->logged_in() && c->session() == session)
            return c;
    return nullptr;
}

bool device::is_media_claim(const header& h) const
{
    return login_of_session(h.session) != nullptr;
}

void device::on_media_claim(connection* c, const header& h)
{
    const int ret = ret_for(h.id, ret_ok);
    media_record_.append(
        QJsonObject{{"conn", c->index()}, {"event", "claim"}, {"id", h.id}, {"session", double(h.session)}});
    // A claimed link belongs to the login session: it carries everything, the claim's answer
    // included, under that session's cipher, as the command link does.
    if (connection* login = login_of_session(h.session))
        c->crypto() = login->crypto();
    reply(c, h, QJsonObject{{"Ret", ret}}, h.session);
    if (ret != ret_ok)
        return;
    media_links_.erase(
        std::remove_if(media_links_.begin(), media_links_.end(), [](const media_link& m) { return !m.link; }),
        media_links_.end());
    c->set_session(h.session);
    media_links_.append(media_link{QPointer<connection>(c), h.session, 0, h.id});
}

void device::on_media_request(connection* c, const header& h, const QJsonObject& body)
{
    const quint16 claim = h.id == monitor_request ? encryption_probe : h.id == talk_request ? talk_claim : face_claim;
    const QString name = h.id == monitor_request ? QStringLiteral("OPMonitor")
        : h.id == talk_request                   ? QStringLiteral("OPTalk")
                                                 : QStringLiteral("OPIntelAnalysePushImg");
    const QJsonObject request = body.value(name).toObject();
    const QString action = request.value(h.id == face_request ? "Opr" : "Action").toString();
    const int ret = ret_for(h.id, ret_ok);
    media_record_.append(QJsonObject{{"conn", c->index()}, {"event", action}, {"id", h.id}, {"request", request}});
    QJsonObject answer{{"Name", name}, {"Ret", ret}};
    if (h.id == talk_request)
        answer.insert(
            "AudioFormat",
            QJsonObject{
                {"BitRate", 64}, {"EncodeType", "G711_ALAW"}, {"SampleBit", 8}, {"SampleRate", talk_sample_rate_}});
    reply(c, h, answer, c->session());
    if (ret != ret_ok)
        return;
    if (action == QLatin1String("Request"))
        open_registered_media_link(c, claim, name, request);
    // The newest link of this kind claimed for this session carries the media.
    for (int i = media_links_.size() - 1; i >= 0; --i) {
        media_link& m = media_links_[i];
        if (!m.link || m.session != c->session() || m.claim != claim)
            continue;
        ++m.generation;
        if (action != QLatin1String("Start"))
            break;
        if (h.id == monitor_request)
            push_media(m.link, m.generation, 0);
        else if (h.id == face_request)
            push_faces(m.link);
        break;
    }
}

void device::push_faces(connection* link)
{
    header h;
    h.session = link->session();
    h.id = face_picture;
    for (const QByteArray& picture : face_pictures_)
        send_message(link, make_message(h, sealed(link, h.id, picture)));
}

void device::on_serial(connection* c, const header& h, const QJsonObject& body, const QByteArray& payload)
{
    const int ret = ret_for(h.id, ret_ok);
    if (h.id != serial_request) {
        media_record_.append(QJsonObject{{"conn", c->index()},
                                         {"event", "serial_write"},
                                         {"id", h.id},
                                         {"data", QString::fromLatin1(payload.toHex())}});
        reply(c, h, QJsonObject{{"Ret", ret}}, c->session());
        return;
    }
    const QJsonObject request = body.value("OPTrans").toObject();
    media_record_.append(QJsonObject{{"conn", c->index()}, {"event", "serial"}, {"request", request}});
    reply(c, h, QJsonObject{{"Name", "OPTrans"}, {"Ret", ret}}, c->session());
    if (ret != ret_ok || request.value("Action").toString() != QLatin1String("Start") || serial_data_.isEmpty())
        return;
    header d;
    d.session = c->session();
    d.id = request.value("CommName").toString().isEmpty() ? serial_data_unnamed : serial_data_named;
    send_message(c, make_message(d, sealed(c, d.id, body_of(d.id, serial_data_))));
}

void device::on_talk_audio(connection* c, const QByteArray& payload)
{
    media_record_.append(QJsonObject{{"conn", c->index()},
                                     {"event", "talk"},
                                     {"size", payload.size()},
                                     {"head", QString::fromLatin1(payload.left(8).toHex())},
                                     {"payload", QString::fromLatin1(payload.mid(8, 32).toHex())}});
}

void device::push_media(QPointer<connection> link, int generation, int offset)
{
    if (!link || offset >= media_stream_.size())
        return;
    const auto current =
        std::find_if(media_links_.begin(), media_links_.end(), [&](const media_link& m) { return m.link == link; });
    if (current == media_links_.end() || current->generation != generation)
        return;
    const int n = media_piece(media_stream_, offset);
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

int device::media_piece(const QByteArray& stream, int offset)
{
    const int left = int(stream.size()) - offset;
    if (!media_cuts_.isEmpty()) {
        const auto next = std::upper_bound(media_cuts_.begin(), media_cuts_.end(), offset);
        return next == media_cuts_.end() ? left : std::min(left, *next - offset);
    }
    if (!media_whole_units_) {
        std::uniform_int_distribution<int> piece(1, media_max_piece_);
        return std::min(piece(media_rng_), left);
    }
    // A unit: 00 00 01, its code, then a header whose size and length field the code gives.
    const auto* p = reinterpret_cast<const uchar*>(stream.constData() + offset);
    if (left < 8 || p[0] != 0 || p[1] != 0 || p[2] != 1) {
        // Bytes that start no unit go as one piece, up to the next unit's start.
        const int next = stream.indexOf(QByteArray("\x00\x00\x01", 3), offset + 1);
        return next < 0 ? left : next - offset;
    }
    auto le = [&](int at, int count) {
        int v = 0;
        for (int i = count - 1; i >= 0; --i)
            v = v << 8 | (at + i < left ? p[at + i] : 0);
        return v;
    };
    int unit = 0;
    switch (p[3]) {
    case 0xFC:
    case 0xFE:
    case 0xED:
        unit = 16 + le(12, 3);
        break;
    case 0xEC:
    case 0xEE:
        unit = 24 + le(20, 3);
        break;
    case 0xEA:
        unit = 16 + le(14, 2);
        break;
    case 0xFA:
    case 0xF9:
        unit = 8 + le(6, 2);
        break;
    default:
        unit = 8 + le(4, 3);
        break;
    }
    return std::min(unit, left);
}

}  // namespace devsim
