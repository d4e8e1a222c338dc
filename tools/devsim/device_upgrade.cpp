// Firmware upgrade: the upload's chunks hashed as they arrive, its end marker, and the progress
// messages that follow.
#include "device.h"

#include "connection.h"
#include "device_protocol.h"

#include <QJsonArray>
#include <QTimer>

namespace devsim {

namespace {

QJsonArray int_array(const QList<int>& list)
{
    QJsonArray a;
    for (int v : list)
        a.append(v);
    return a;
}

}  // namespace

void device::on_upgrade_start(connection* c, const header& h)
{
    const int ret = ret_for(h.id, ret_ok);
    if (ret == ret_ok) {
        if (upload_.active)
            uploads_.append(upload_.to_json());
        upload_ = upload();
        upload_.active = true;
        upload_.conn = c->index();
        upload_.md5 = std::make_shared<QCryptographicHash>(QCryptographicHash::Md5);
    }
    reply(c, h, QJsonObject{{"Name", "OPSystemUpgrade"}, {"Ret", ret}}, c->session());
}

void device::on_upgrade_data(connection* c, const header& h, const QByteArray& payload)
{
    if (!upload_.active) {
        reply(c, h, QJsonObject{{"Ret", ret_no_upgrade}}, c->session());
        return;
    }
    if (faults_.drop_after_chunks >= 0 && upload_.chunk_sizes.size() >= faults_.drop_after_chunks) {
        c->drop();
        return;
    }
    if (!payload.isEmpty() || !h.end_flag) {
        upload_.bytes += payload.size();
        upload_.chunk_sizes.append(payload.size());
        upload_.sequences.append(h.sequence);
    }
    if (!h.end_flag) {
        // The answer leaves before the chunk is hashed: the hash is the simulator's record, no
        // part of the time a client waits for its answer.
        reply(c, h, QJsonObject{{"Ret", ret_ok}}, c->session());
        c->flush();
        if (faults_.upload_md5)
            upload_.md5->addData(payload);
        return;
    }
    upload_.end_seen = true;
    upload_.since_end.start();
    // The client has sent all it has and its TCP acknowledgements are now delayed: the answers to
    // its last blocks and the progress must not wait for them (a device that coalesced them would
    // hold the end of every windowed upload by the client's delayed-acknowledgement time).
    c->answer_at_once();
    upload_.end_sequence = h.sequence;
    if (faults_.upload_md5) {
        upload_.md5->addData(payload);
        upload_.md5_hex = QString::fromLatin1(upload_.md5->result().toHex());
    }
    // A device may write the image before it answers the end marker, silent meanwhile.
    if (faults_.end_answer_delay_ms > 0)
        c->queue_call([] {}, faults_.end_answer_delay_ms);
    reply(c, h, QJsonObject{{"Ret", ret_ok}}, c->session());
    if (faults_.silence.contains(upgrade_progress))
        return;
    header ph;
    ph.session = c->session();
    ph.id = upgrade_progress;
    bool restarting = false;
    for (int value : faults_.progress) {
        const QByteArray message = make_message(
            ph,
            sealed(c, ph.id,
                   json_body(QJsonObject{
                       {"Name", "OPSystemUpgrade"}, {"Ret", value}, {"SessionID", session_text(ph.session)}})));
        c->queue_call(
            [this, value] {
                upload_.progress_sent.append(value);
                upload_.progress_ms.append(upload_.since_end.elapsed());
            },
            faults_.progress_interval_ms);
        send_message(c, message);
        if (value == 515) {
            restarting = true;
            break;
        }
    }
    if (faults_.send_upgrade_result) {
        header rh;
        rh.session = c->session();
        rh.id = upgrade_result;
        const QByteArray message =
            make_message(rh,
                         sealed(c, rh.id,
                                json_body(QJsonObject{{"Name", "OPSystemUpgrade"},
                                                      {"Ret", faults_.upgrade_result},
                                                      {"SessionID", session_text(rh.session)}})));
        c->queue_call([] {}, faults_.progress_interval_ms);
        send_message(c, message);
    }
    if (!restarting)
        return;
    c->queue_call([this] {
        upload_.complete = true;
        upload_.active = false;
        uploads_.append(upload_.to_json());
        // The device restarts with its new image whether or not the client is still there.
        if (faults_.upgrade_reboot)
            QTimer::singleShot(300, this, [this] { reboot(); });
    });
}

QJsonObject device::upload::to_json() const
{
    QJsonArray seq;
    for (quint32 s : sequences)
        seq.append(double(s));
    QJsonArray ms;
    for (qint64 t : progress_ms)
        ms.append(double(t));
    return QJsonObject{{"active", active},
                       {"bytes", double(bytes)},
                       {"chunks", int_array(chunk_sizes)},
                       {"sequences", seq},
                       {"end_seen", end_seen},
                       {"end_sequence", double(end_sequence)},
                       {"md5", md5_hex.isEmpty() ? QJsonValue() : QJsonValue(md5_hex)},
                       {"complete", complete},
                       {"dropped", dropped},
                       {"progress_sent", int_array(progress_sent)},
                       {"progress_ms", ms},
                       {"closed_ms", closed_ms < 0 ? QJsonValue() : QJsonValue(double(closed_ms))}};
}

}  // namespace devsim
