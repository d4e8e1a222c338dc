// The login: the answer to the encryption probe, the login read in the form the device offered
// (plain hash, user name and password under the device's RSA key, the whole request under the fixed
// login key), the password hash compared with the device's own, a session per successful login,
// and the session key that turns on the payload cipher.
#include "device.h"

#include "connection.h"
#include "device_protocol.h"
#include "net_text.h"

#include <algorithm>

namespace devsim {

namespace {

constexpr char login_flag = 99;  // header byte 12 of a login under the fixed key

}  // namespace

void device::on_probe(connection* c, const header& h, const QJsonObject& body)
{
    connection_crypto& cc = c->crypto();
    cc = connection_crypto();
    header answer;
    answer.sequence = h.sequence;
    answer.id = quint16(h.id + 1);
    // A probe that is no monitor claim in clear (one sent under an old session key, say) is not
    // understood.
    if (body.value("Name").toString() != QLatin1String("OPMonitor")) {
        probes_.append(QJsonObject{{"conn", c->index()}, {"answer", "refused"}});
        send_message(
            c, make_message(answer, json_body(QJsonObject{{"Ret", ret_refused}, {"SessionID", session_text(0)}})));
        return;
    }
    cc.offered = true;
    cc.offer = encryption_;

    QByteArray payload;
    if (encryption_.answer == QLatin1String("none")) {
        answer.session = probe_session_clear;
        payload = json_body(QJsonObject{
            {"Name", "OPMonitor"}, {"Ret", ret_for(h.id, ret_no_claim)}, {"SessionID", session_text(answer.session)}});
    } else {
        QJsonObject body = encryption_.offer_body();
        body.insert("Ret", ret_for(h.id, body.value("Ret").toInt()));
        const bool fixed = encryption_.answer == QLatin1String("fixed_key");
        answer.session = fixed ? probe_session_fixed_key : probe_session_clear;
        body.insert("SessionID", session_text(answer.session));
        payload = fixed ? crypto::seal(crypto::fixed_login_key(), json_body(body)) : json_body(body);
    }
    if (faults_.probe_session != 0)
        answer.session = faults_.probe_session;
    probes_.append(QJsonObject{{"conn", c->index()}, {"answer", encryption_.answer}});
    send_message(c, make_message(answer, payload));
}

QByteArray device::open_payload(connection* c, const header& h, const QByteArray& received, bool* decrypted) const
{
    connection_crypto& cc = c->crypto();
    QByteArray key;
    if (h.id == login_request && cc.offered && cc.offer.answer == QLatin1String("fixed_key"))
        key = crypto::fixed_login_key();
    else if (h.length > 0 && cc.encrypts(h.id))
        key = cc.session_key;
    QByteArray plain;
    *decrypted = !key.isEmpty() && crypto::open(key, received, &plain);
    return *decrypted ? plain : received;
}

void device::on_login(connection* c, const header& h, const QJsonObject& body, bool decrypted)
{
    connection_crypto& cc = c->crypto();
    const bool offered = cc.offered && cc.offer.answer != QLatin1String("none");
    const bool rsa_expected = offered && cc.offer.expects_rsa_login();
    // Under the fixed key the login comes whole only in the RSA form; otherwise it comes plain.
    const bool whole_expected = rsa_expected && cc.offer.answer == QLatin1String("fixed_key");
    const int key_bits = cc.offer.key_bits;
    const int cipher_length = key_bits / 4;

    QString user = body.value("UserName").toString();
    QString password = body.value("PassWord").toString();
    QString prefix;
    bool form_ok = whole_expected == decrypted && (!whole_expected || h.channel == login_flag);
    if (rsa_expected) {
        // The user name and the password each under the device's key; a prefix may stand in front
        // of the encrypted password or inside it.
        QByteArray plain_user;
        form_ok = form_ok && crypto::rsa_decrypt_hex(key_bits, user.toLatin1(), &plain_user);
        user = QString::fromUtf8(plain_user);
        QByteArray plain_password;
        prefix = password.left(std::max(0, int(password.size()) - cipher_length));
        form_ok =
            form_ok && crypto::rsa_decrypt_hex(key_bits, password.right(cipher_length).toLatin1(), &plain_password);
        password = QString::fromUtf8(plain_password);
    }
    // Without RSA a prefix stands in front of the hash.
    prefix += password.left(std::max(0, int(password.size()) - 8));
    const QString hash = password.right(8);

    QByteArray session_key;
    const QString key_text = body.value("CommunicateKey").toString();
    if (rsa_expected && cc.offer.aes) {
        form_ok =
            form_ok && crypto::rsa_decrypt_hex(key_bits, key_text.toLatin1(), &session_key) && session_key.size() == 16;
    } else {
        form_ok = form_ok && key_text.isEmpty();
    }

    int ret = ret_bad_password;
    if (faults_.login_ret != 0)
        ret = faults_.login_ret;
    else if (form_ok && user == user_ && hash == password_hash(password_))
        ret = ret_ok;
    ret = ret_for(h.id, ret);
    quint32 session = 0;
    if (ret == ret_ok) {
        session = next_session_++;
        c->set_session(session);
        c->set_logged_in(true);
    }
    // From here on the device answers under the session key, the login's answer included.
    if (form_ok && !session_key.isEmpty()) {
        cc.session_key = session_key;
        cc.clear_ids = QSet<int>(cc.offer.not_encrypt.begin(), cc.offer.not_encrypt.end());
    }
    logins_.append(QJsonObject{{"conn", c->index()},
                               {"user", user},
                               {"ret", ret},
                               {"session", double(session)},
                               {"whole_encrypted", decrypted},
                               {"rsa", rsa_expected && form_ok},
                               {"session_key", !cc.session_key.isEmpty()},
                               {"prefix", prefix},
                               {"form_ok", form_ok}});
    QJsonObject answer{
        {"AliveInterval", 20}, {"ChannelNum", 1}, {"DeviceType ", "IPC"}, {"ExtraChannel", 0}, {"Ret", ret}};
    for (auto it = faults_.login_reply.begin(); it != faults_.login_reply.end(); ++it)
        answer.insert(it.key(), it.value());
    reply(c, h, answer, session);
}

}  // namespace devsim
