// Test helper around tools/servicesim: writes its configuration into a temporary folder, starts
// the simulated update service, JSON-RPC endpoint and update repository, and drives its control
// interface. Use from the test thread only; every call blocks until servicesim has answered.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace test_support {

class servicesim_fixture {
public:
    // Draws a fresh installation identifier and key.
    servicesim_fixture();
    ~servicesim_fixture();
    servicesim_fixture(const servicesim_fixture&) = delete;
    servicesim_fixture& operator=(const servicesim_fixture&) = delete;

    // The installation that the service accepts; may be changed before start.
    QByteArray install_id;  // 8 bytes
    QByteArray install_key;  // 32 bytes

    // A file in the fixture's temporary folder; relative paths in the configuration ("path" of
    // firmware and builds, "signing_key", "public_key_out") are resolved against that folder.
    QString file_path(const QString& name) const;

    // Starts servicesim on a free port of 127.0.0.1 with the configuration described in
    // tools/servicesim/README.md; "installation" is filled in from install_id and install_key
    // unless the configuration holds one. False with error().
    bool start(const QJsonObject& config = {});
    void stop();

    bool running() const;
    QString error() const { return error_; }
    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>/"
    QString base_url() const;
    // TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY and TAVRINE_SERVER for a tool started against it.
    QProcessEnvironment installation_environment() const;

    // One control request (POST /_control/<op> with `body`); the answer, or
    // {"ok": false, "error": ...} when servicesim does not answer.
    QJsonObject control(const QString& op, const QJsonObject& body = {});
    QJsonObject info();
    // Every request servicesim has seen since the start or the last reset, oldest first;
    // with a kind ("update", "file", "confirm", "plain", "rpc", "check", "download") only those.
    QJsonArray requests(const QString& kind = {});
    // Whether servicesim has seen a request of that kind for the device of serial.
    bool asked(const QString& kind, const QString& serial);
    // The update service's requests ("update", "file", "confirm"), oldest first: not the
    // repository's or the JSON-RPC endpoint's.
    QJsonArray service_requests();
    bool clear_requests();
    // Back to the configuration as started: behaviour, records; silent answers are released.
    bool reset();
    // Ends every connection held by a "silent" fault.
    bool release();
    bool set_device(const QString& serial, const QJsonObject& behaviour);
    bool remove_device(const QString& serial);
    bool set_default_device(const QJsonObject& behaviour);
    bool set_rpc_answer(const QString& method, const QJsonObject& answer);
    // `changes`: "offer" (a revision, or null) and/or "check" (a fault object).
    bool set_repo(const QJsonObject& changes);
    // `changes`: "signature" and/or "download" of the build.
    bool set_build(const QString& platform, int revision, const QJsonObject& changes);
    // Lower-case hex MD5 of a configured firmware file, the name the service offers it under.
    QString firmware_md5(const QString& id);
    // The repository's Ed25519 public key, 32 raw bytes.
    QByteArray public_key();

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString error_;
};

}  // namespace test_support
