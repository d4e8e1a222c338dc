// The password-reset information exchange, answered without a login: request 1650 names a command;
// the device answers 1651 with its serial number and MAC under that name, or with Ret 608 when the
// request is no JSON object with a "Name".
#include "device.h"

#include "connection.h"
#include "device_protocol.h"

namespace devsim {

void device::on_reset_info(connection* c, const header& h, const QJsonObject& body, bool parsed)
{
    const QString name = body.value("Name").toString();
    if (!parsed || name.isEmpty()) {
        reply(c, h, QJsonObject{{"Ret", ret_bad_config}}, 0);
        return;
    }
    reply(c, h, QJsonObject{{"Name", name}, {"Ret", ret_ok}, {name, QJsonObject{{"SerialNo", serial_}, {"MAC", mac_}}}},
          0);
}

}  // namespace devsim
