// The upgrade from the device's cloud service: request 2002 names a version; once accepted the
// device reports its progress as 2006 messages. A stop (2004) is answered in device.cpp.
#include "device.h"

#include "connection.h"
#include "device_protocol.h"

namespace devsim {

void device::on_cloud_upgrade_start(connection* c, const header& h)
{
    const int ret = ret_for(h.id, ret_ok);
    reply(c, h, QJsonObject{{"Name", "OPReqVersion"}, {"Ret", ret}}, c->session());
    if (ret != ret_ok)
        return;
    header ph;
    ph.session = c->session();
    ph.id = cloud_upgrade_progress;
    for (int value : faults_.cloud_progress) {
        const QByteArray message = make_message(
            ph,
            sealed(c, ph.id,
                   json_body(QJsonObject{
                       {"Name", "OPReqVersion"}, {"Ret", value}, {"SessionID", session_text(ph.session)}})));
        c->queue_call([] {}, faults_.progress_interval_ms);
        send_message(c, message);
    }
}

}  // namespace devsim
