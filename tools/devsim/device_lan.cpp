// The LAN datagrams a device answers without a session: the search (1530) and the network
// change (1532).
#include "device.h"

#include "device_protocol.h"
#include "net_text.h"

namespace devsim {

QByteArray device::search_answer()
{
    if (down_ || faults_.silence.contains(search_request))
        return {};
    header h;
    h.id = faults_.discovery == QLatin1String("wrong_id") ? search_request : search_answer_id;
    return make_message(h, search_answer_text(net_common_, serial_, user_, password_, faults_.discovery));
}

bool device::network_change(const QJsonObject& body, quint32 sequence, QByteArray* answer)
{
    if (down_)
        return false;
    const QString mac = body.contains("MAC") ? body.value("MAC").toString() : body.value("DvrMac").toString();
    if (!same_mac(mac, mac_) && !same_mac(body.value("DvrMac").toString(), mac_))
        return false;
    // Credentials are checked only when given: a caller that holds just the stored hash sends none.
    const QString user = body.value("Username").toString();
    const QString password = body.value("Password").toString();
    int ret = ret_ok;
    if ((!user.isEmpty() && user != user_) ||
        (!password.isEmpty() && password != password_ && password != password_hash(password_)))
        ret = ret_bad_password;
    ret = ret_for(network_change_request, ret);
    if (ret == ret_ok) {
        QJsonObject changes;
        for (const char* key : {"HostName", "HostIP", "Submask", "GateWay", "HttpPort", "TCPPort", "SSLPort", "UDPPort",
                                "TCPMaxConn", "MonMode", "MaxBps", "TransferPlan", "UseHSDownLoad"})
            if (body.contains(QLatin1String(key)))
                changes.insert(QLatin1String(key), body.value(QLatin1String(key)));
        configs_set_.append(QJsonObject{{"conn", -1}, {"name", "NetWork.NetCommon"}, {"value", changes}, {"ret", ret}});
        merge_net_common(changes);
    }
    answer->clear();
    if (!faults_.silence.contains(network_change_request)) {
        header h;
        h.id = network_change_request + 1;
        h.sequence = sequence;
        // The device names itself, so that a caller hears its own device among several answering.
        *answer = make_message(h, json_body(QJsonObject{{"Ret", ret}, {"SessionID", session_text(0)}, {"MAC", mac_}}));
    }
    return true;
}

void device::record_datagram(quint16 id, const QHostAddress& from, quint16 from_port, int size)
{
    datagrams_.append(QJsonObject{{"id", id}, {"from", from.toString()}, {"from_port", from_port}, {"size", size}});
}

}  // namespace devsim
