// The login: the password hash compared with the device's own, a session per successful login.
#include "device.h"

#include "connection.h"
#include "device_protocol.h"
#include "net_text.h"

namespace devsim {

void device::on_login(connection* c, const header& h, const QJsonObject& body)
{
    const QString user = body.value("UserName").toString();
    int ret = ret_bad_password;
    if (faults_.login_ret != 0)
        ret = faults_.login_ret;
    else if (user == user_ && body.value("PassWord").toString() == password_hash(password_))
        ret = ret_ok;
    ret = ret_for(h.id, ret);
    quint32 session = 0;
    if (ret == ret_ok) {
        session = next_session_++;
        c->set_session(session);
        c->set_logged_in(true);
    }
    logins_.append(QJsonObject{{"conn", c->index()}, {"user", user}, {"ret", ret}, {"session", double(session)}});
    reply(c, h,
          QJsonObject{{"AliveInterval", 20}, {"ChannelNum", 1}, {"DeviceType ", "IPC"}, {"ExtraChannel", 0}, {"Ret", ret}},
          session);
}

}  // namespace devsim
