// The device commands of a logged-in client: PTZ control (1400), recording search by file (1440),
// by time (1444) and the recording calendar (1446) over the device's recordings, the clock
// (1450 "OPTimeSetting"), the password change (1488), a JPEG snapshot (1560), a key frame (1562),
// and the alarm subscription (1500/1502), after which the device reports one motion alarm (1504).
#include "device.h"

#include "connection.h"
#include "device_protocol.h"
#include "net_text.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>

namespace devsim {

namespace {

// An 8 x 8 grey baseline JPEG picture; the snapshot gets a comment segment naming its channel
// right after the JFIF header.
const unsigned char picture[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
    0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x08, 0x3e, 0x3e, 0x49, 0x3e, 0x49, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x64,
    0x5d, 0x64, 0x68, 0x68, 0x68, 0x64, 0x64, 0x64, 0x64, 0x68, 0x68, 0x68, 0x70, 0x70, 0x70, 0x83, 0x83, 0x83, 0x70,
    0x70, 0x70, 0x68, 0x68, 0x70, 0x70, 0x7c, 0x7c, 0x83, 0x83, 0x8f, 0x93, 0x8f, 0x87, 0x87, 0x83, 0x87, 0x93, 0x93,
    0x9b, 0x9b, 0x9b, 0xba, 0xba, 0xb2, 0xb2, 0xd9, 0xd9, 0xe0, 0xff, 0xff, 0xff, 0xff, 0xc4, 0x00, 0x4a, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00,
    0x08, 0x00, 0x08, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01,
    0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x00, 0x0f, 0xff, 0xd9};
// The two-byte start marker, the two-byte APP0 marker and the 16 bytes (0x0010) that segment
// declares, its length field included: 2 + 2 + 16 = 20. The next segment starts at this offset, so
// it must change if the header bytes of the picture do.
constexpr int jfif_end = 20;

// Both ends are inclusive: a recording from 10:00:00 to 10:30:00 matches a search that begins at
// 10:30:00. An absent search end reads as an empty text, which sorts before every date, so no
// dated recording matches.
bool overlaps(const QJsonObject& recording, const QString& begin, const QString& end)
{
    // "YYYY-MM-DD hh:mm:ss" texts compare as the times they stand for.
    return recording.value("EndTime").toString() >= begin && recording.value("BeginTime").toString() <= end;
}

}  // namespace

// An id without a case here gets no answer from this method. The clock setting does not pass
// through this switch. Only the password change needs to know whether the body parsed; the other
// handlers read absent fields as defaults.
void device::on_device_command(connection* c, const header& h, const QJsonObject& body, bool parsed)
{
    switch (h.id) {
    case ptz_request:
    case key_frame_request:
        // The request's own name is echoed because one branch serves two commands. Nothing moves
        // and no key frame is made.
        reply(c, h, QJsonObject{{"Name", body.value("Name").toString()}, {"Ret", ret_ok}}, c->session());
        break;
    case file_query_request:
    case file_query_by_time_request:
        on_file_query(c, h, body);
        break;
    case calendar_request:
        on_calendar(c, h, body);
        break;
    case password_change_request:
        on_password_change(c, h, body, parsed);
        break;
    case snap_request:
        on_snap(c, h, body);
        break;
    case alarm_subscribe_request:
    case alarm_unsubscribe_request:
        on_alarm_subscription(c, h);
        break;
    default:
        break;
    }
}

// Recordings are chosen by time alone, and other fields of the query have no effect. Matches keep
// the order of recordings_, and both kinds of search answer under the same name.
void device::on_file_query(connection* c, const header& h, const QJsonObject& body)
{
    const QJsonObject query = body.value("OPFileQuery").toObject();
    const QString begin = query.value("BeginTime").toString();
    const QString end = query.value("EndTime").toString();
    QJsonArray found;
    for (const QJsonValue& v : recordings_) {
        const QJsonObject recording = v.toObject();
        if (!overlaps(recording, begin, end))
            continue;
        // The search by time lists only when something was recorded.
        found.append(h.id == file_query_request ? recording
                                                : QJsonObject{{"BeginTime", recording.value("BeginTime")},
                                                              {"EndTime", recording.value("EndTime")}});
    }
    // No match is answered with its own code and no list, so a client never gets an empty array
    // with ret_ok.
    if (found.isEmpty()) {
        reply(c, h, QJsonObject{{"Name", "OPFileQuery"}, {"Ret", ret_no_file}}, c->session());
        return;
    }
    reply(c, h, QJsonObject{{"Name", "OPFileQuery"}, {"OPFileQuery", found}, {"Ret", ret_ok}}, c->session());
}

// Bit 0 stands for the first of the month: recordings that begin on the 1st and the 3rd give 1 + 4
// = 5. A recording counts for the day it begins, and several on one day set the same bit. A month
// without recordings is still ret_ok, with mask 0.
void device::on_calendar(connection* c, const header& h, const QJsonObject& body)
{
    const QJsonObject query = body.value("OPSCalendar").toObject();
    const int year = query.value("Year").toInt();
    const int month = query.value("Month").toInt();
    qint64 mask = 0;
    for (const QJsonValue& v : recordings_) {
        const QDate day = QDate::fromString(v.toObject().value("BeginTime").toString().left(10), "yyyy-MM-dd");
        if (day.isValid() && day.year() == year && day.month() == month)
            mask |= qint64(1) << (day.day() - 1);
    }
    reply(c, h, QJsonObject{{"Name", "OPSCalendar"}, {"OPSCalendar", QJsonObject{{"Mask", mask}}}, {"Ret", ret_ok}},
          c->session());
}

void device::on_time_setting(connection* c, const header& h, const QJsonObject& body)
{
    const QJsonValue time = body.value("OPTimeSetting");
    // A value that is absent or not a string becomes an empty text, which fails this check and
    // leaves the clock as it was.
    const bool ok = QDateTime::fromString(time.toString(), "yyyy-MM-dd HH:mm:ss").isValid();
    // The clock is a stored text, not a running time; the alarm report takes its StartTime from
    // it.
    if (ok)
        clock_ = time.toString();
    reply(c, h, QJsonObject{{"Name", "OPTimeSetting"}, {"Ret", ret_for(h.id, ok ? ret_ok : ret_bad_config)}},
          c->session());
}

void device::on_password_change(connection* c, const header& h, const QJsonObject& body, bool parsed)
{
    const QString user = body.value("UserName").toString();
    const QString old_password = body.value("PassWord").toString();
    // This code stands when the body did not parse or has no new password as a string; ret_for is
    // not consulted then.
    int ret = ret_bad_config;
    if (parsed && body.value("NewPassWord").isString()) {
        // The old password may come in plain form or as password_hash gives it.
        const bool known = user == user_ && (old_password == password_ || old_password == password_hash(password_));
        ret = ret_for(h.id, known ? ret_ok : ret_bad_password);
    }
    // The record never holds a password.
    password_changes_.append(
        QJsonObject{{"conn", c->index()}, {"user", user}, {"encrypt_type", body.value("EncryptType")}, {"ret", ret}});
    // The password follows the final code, after ret_for has had its say, so a change answered
    // with a failure leaves the old one in force.
    if (ret == ret_ok)
        password_ = body.value("NewPassWord").toString();
    reply(c, h, QJsonObject{{"Name", ""}, {"Ret", ret}}, c->session());
}

void device::on_snap(connection* c, const header& h, const QJsonObject& body)
{
    // Channel 0 is valid, so an absent or non-numeric channel must default to -1 to be refused.
    const int channel = body.value("OPSNAP").toObject().value("Channel").toInt(-1);
    if (channel < 0) {
        reply(c, h, QJsonObject{{"Name", "OPSNAP"}, {"Ret", ret_bad_config}}, c->session());
        return;
    }
    const QByteArray jpeg(reinterpret_cast<const char*>(picture), int(sizeof picture));
    const QByteArray comment = QStringLiteral("devsim %1 channel %2").arg(id_).arg(channel).toUtf8();
    QByteArray segment("\xFF\xFE", 2);
    // A JPEG segment length is big-endian and counts its own two bytes: an 18-byte comment gives
    // 20, sent as 0x00 0x14.
    segment.append(char((comment.size() + 2) >> 8));
    segment.append(char((comment.size() + 2) & 0xFF));
    segment.append(comment);
    const QByteArray payload = jpeg.left(jfif_end) + segment + jpeg.mid(jfif_end);
    // The answer is raw JPEG bytes, not JSON, so it is built here instead of through reply(). It
    // carries the request's sequence number and the next id, 1561 for 1560. body_of() comes before
    // sealed() so that a substituted body is enciphered too.
    header rh;
    rh.session = c->session();
    rh.sequence = h.sequence;
    rh.id = quint16(h.id + 1);
    send_message(c, make_message(rh, sealed(c, rh.id, body_of(rh.id, payload))));
}

void device::on_alarm_subscription(connection* c, const header& h)
{
    // The answer goes out before the report, so the client learns that it is subscribed before the
    // first alarm arrives.
    reply(c, h, QJsonObject{{"Name", ""}, {"Ret", ret_ok}}, c->session());
    if (h.id != alarm_subscribe_request)
        return;
    // The report answers no request, so no sequence number is copied from one. No subscription is
    // stored: each subscribe request brings one report at once.
    header ah;
    ah.session = c->session();
    ah.id = alarm_report;
    const QJsonObject alarm{
        {"Name", "AlarmInfo"},
        {"AlarmInfo",
         QJsonObject{{"Channel", 0}, {"Event", "VideoMotion"}, {"StartTime", clock_}, {"Status", "Start"}}},
        {"SessionID", session_text(ah.session)}};
    send_message(c, make_message(ah, sealed(c, ah.id, body_of(ah.id, json_body(alarm)))));
}

}  // namespace devsim
