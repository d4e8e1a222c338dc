// Proves that tools/servicesim and the tool's own envelope and key code agree on the wire
// format (both were written independently), and that the C++ fixture drives servicesim.
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "support/servicesim_fixture.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

using test_support::servicesim_fixture;

namespace {

// The value is above both the signed 64-bit range and 2^53, so a signed or floating-point step
// anywhere on the way to the simulator would change it. The update test compares it as decimal
// text, 18446744073709551557, which makes such a loss visible.
constexpr quint64 nonce = 0xFFFFFFFFFFFFFFC5ull;

// `error` holds a QNetworkReply::NetworkError, 0 for none. `status` stays 0 when no HTTP answer
// came at all, which tells a failed connection from an HTTP error.
struct http_answer {
    int error = 0;
    int status = 0;
    QByteArray body;
};

// Makes the asynchronous request blocking: a local event loop runs until the reply has finished. A
// null `post` means GET; otherwise the bytes go out unchanged as JSON.
http_answer http(QNetworkAccessManager& nam, const QString& url, const QByteArray* post = nullptr)
{
    QNetworkRequest request{QUrl(url)};
    QNetworkReply* reply = nullptr;
    if (post) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = nam.post(request, *post);
    } else {
        reply = nam.get(request);
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // The body is read whatever the status, so a test can look at an error answer too.
    http_answer a{int(reply->error()), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll()};
    reply->deleteLater();
    return a;
}

// One simulator for the suite (its start dominates the run time); each test starts from reset.
class servicesim_wire : public ::testing::Test {
protected:
    // SN-P has one firmware on offer and SN-U has none, which gives the update test its one and
    // zero updates. A failed start is not reported here: `shared` is set either way, and SetUp
    // then fails each test with the reason.
    static void SetUpTestSuite()
    {
        const QJsonObject config{
            {"firmware", QJsonObject{{"fw", QJsonObject{{"size", 300000}}}}},
            {"devices",
             QJsonObject{
                 {"SN-P",
                  QJsonObject{{"status", "pending"},
                              {"firmware", QJsonArray{QJsonObject{{"file", "fw"}, {"sdk_type", "ulvar"}}}}}},
                 {"SN-U", QJsonObject{{"status", "updated"}}},
             }},
        };
        shared = new servicesim_fixture;
        shared->start(config);
    }

    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }

    // A failed assertion here keeps the test body from running. The reset empties the request log
    // and removes faults, so tests may count requests from zero in any order.
    void SetUp() override
    {
        ASSERT_TRUE(sim.running()) << sim.error().toStdString();
        ASSERT_TRUE(sim.reset());
    }

    // Envelopes are binary; hex makes them fit for one element of a URL path.
    QString hex_envelope(const QByteArray& data, const QByteArray& key)
    {
        return QString::fromLatin1(envelope_encrypt(data, key).toHex());
    }

    // The first path element of the encrypted requests: the session key text for `nonce`, sealed
    // with the install key. The simulator has to recover the nonce from it.
    QString token()
    {
        const key_material id(sim.install_id);
        return hex_envelope(session_key_text(id, nonce).toLatin1(), sim.install_key);
    }

    QString serial_element(const QString& serial)
    {
        const key_material id(sim.install_id);
        return hex_envelope(serial.toLatin1(), derive_key_a(id));
    }

    static servicesim_fixture* shared;
    // Bound anew for each test object, which gtest creates after SetUpTestSuite, so `shared` is
    // already set when it is dereferenced.
    servicesim_fixture& sim = *shared;
    QNetworkAccessManager nam;
};

servicesim_fixture* servicesim_wire::shared = nullptr;

// Each part of the exchange has its own key: the serial goes out under key A, the description
// under key C, and the answer returns under key B. A mix-up on either side leaves no readable
// JSON, and the checks on its members fail.
TEST_F(servicesim_wire, update_query_in_tool_envelopes_is_answered_under_key_b)
{
    const key_material id(sim.install_id);
    const QByteArray description = QJsonDocument(QJsonObject{{"version", 3}}).toJson();
    struct {
        QString serial;
        QString resp;
        int updates;
    } const cases[] = {{"SN-P", "pending", 1}, {"SN-U", "updated", 0}};
    // The order of the cases matters: the log is checked below with SN-P as its first entry.
    for (const auto& c : cases) {
        const QString url = sim.base_url() +
            QStringLiteral("update/%1/%2/%3/")
                .arg(token(), serial_element(c.serial), hex_envelope(description, derive_key_c(id)));
        const http_answer a = http(nam, url);
        ASSERT_EQ(a.error, 0) << c.serial.toStdString();
        // This answer is hex text and must be decoded before it is deciphered; the firmware file
        // further down arrives as raw bytes.
        const QJsonObject answer =
            QJsonDocument::fromJson(envelope_decrypt(QByteArray::fromHex(a.body), derive_key_b(id))).object();
        EXPECT_EQ(answer.value("resp").toString(), c.resp);
        EXPECT_EQ(answer.value("updates").toArray().size(), c.updates);
    }
    // Exactly two entries also shows that the log held nothing from an earlier test.
    const QJsonArray seen = sim.requests("update");
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen.at(0).toObject().value("serial").toString(), QStringLiteral("SN-P"));
    EXPECT_EQ(seen.at(0).toObject().value("device").toObject().value("version").toInt(), 3);
    // Compared as text because a JSON number read as a double could not hold all 64 bits.
    EXPECT_EQ(seen.at(0).toObject().value("nonce").toString(), QString::number(nonce));
}

TEST_F(servicesim_wire, firmware_file_deciphers_under_the_session_key)
{
    const key_material id(sim.install_id);
    const QString md5 = sim.firmware_md5(QStringLiteral("fw"));
    // An MD5 in hex has 32 digits; any other length means the simulator does not know the file,
    // and the URL built from it would be useless.
    ASSERT_EQ(md5.size(), 32);
    const QString url = sim.base_url() +
        QStringLiteral("file/%1/%2/%3")
            .arg(token(), serial_element("SN-P"), hex_envelope(md5.toLatin1(), derive_key_b(id)));
    const http_answer a = http(nam, url);
    ASSERT_EQ(a.error, 0);
    // The file is sealed with the key derived from the same nonce that `token()` carries, so this
    // succeeds only if both sides derive the same session key.
    const QByteArray image = envelope_decrypt(a.body, derive_session_key(id, nonce));
    EXPECT_EQ(image.size(), 300000);
    EXPECT_EQ(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex(), md5.toLatin1());

    // The same image fetched without encryption, to compare the deciphered bytes with what the
    // simulator holds.
    const http_answer plain = http(nam, sim.base_url() + QStringLiteral("_plain/") + md5);
    EXPECT_EQ(plain.body, image);
}

TEST_F(servicesim_wire, confirmation_and_error_bodies_reach_the_client)
{
    const key_material id(sim.install_id);
    const QString confirm = sim.base_url() + QStringLiteral("confirm/%1/%2/").arg(token(), serial_element("SN-P"));
    EXPECT_EQ(envelope_decrypt(QByteArray::fromHex(http(nam, confirm).body), derive_key_a(id)), QByteArray("OK"));

    // The fault replaces the sealed, hex-coded "OK" with this text as it stands, so the body is
    // compared without deciphering.
    ASSERT_TRUE(
        sim.set_device("SN-P", QJsonObject{{"faults", QJsonObject{{"confirm", QJsonObject{{"body", "E:12"}}}}}}));
    EXPECT_EQ(http(nam, confirm).body, QByteArray("E:12"));
    ASSERT_TRUE(
        sim.set_device("SN-P", QJsonObject{{"faults", QJsonObject{{"any", QJsonObject{{"http_status", 500}}}}}}));
    const http_answer failed = http(nam, confirm);
    // Qt reports HTTP 500 as a network error, yet the status attribute remains readable; `http`
    // passes on both.
    EXPECT_NE(failed.error, 0);
    EXPECT_EQ(failed.status, 500);

    // One reset must undo both faults and clear the log, after which the same URL is answered with
    // "OK" again.
    ASSERT_TRUE(sim.reset());
    EXPECT_TRUE(sim.requests().isEmpty());
    EXPECT_EQ(envelope_decrypt(QByteArray::fromHex(http(nam, confirm).body), derive_key_a(id)), QByteArray("OK"));
}

// Qt writes object members in alphabetical order and, by default, indented over several lines. The
// simulator must therefore parse the call as JSON and not expect a fixed text.
TEST_F(servicesim_wire, json_rpc_answers_a_qt_formatted_call)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                                      {"id", 1},
                                                      {"method", "register_new_device"},
                                                      {"params", QJsonArray{"a", "b"}}})
                                .toJson();
    const QJsonObject reply =
        QJsonDocument::fromJson(http(nam, sim.base_url() + QStringLiteral("inrpcapi/"), &body).body).object();
    EXPECT_EQ(reply.value("id").toInt(), 1);
    EXPECT_EQ(reply.value("result").toBool(), true);
    EXPECT_EQ(sim.requests("rpc").at(0).toObject().value("method").toString(), QStringLiteral("register_new_device"));
}

// Uses a simulator of its own, since the shared one must stay up for the other suite. The error
// has to name the missing file, not just say that the start failed.
TEST(servicesim_fixture_start, fails_with_the_reason_on_a_bad_configuration)
{
    servicesim_fixture sim;
    EXPECT_FALSE(sim.start(QJsonObject{{"firmware", QJsonObject{{"fw", QJsonObject{{"path", "missing.bin"}}}}}}));
    EXPECT_TRUE(sim.error().contains(QLatin1String("missing.bin"))) << sim.error().toStdString();
    EXPECT_FALSE(sim.running());
}

}  // namespace
