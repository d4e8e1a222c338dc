/*
 * Runs a Python service as a child process and talks to it over loopback HTTP. start() writes the
 * configuration, launches the child and learns its port from the first line it prints; that port
 * then serves base_url(), the tool's environment and control(). The queries and setters further
 * down go through control(), which opens a new connection per request and turns a failure into an
 * object whose "ok" is false. The boolean setters therefore report false, and the queries come
 * back empty, when the service is not running.
 */
#include "support/servicesim_fixture.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>

namespace test_support {

namespace {

// Each limit applies to a single wait, not to a whole start or request: output that trickles in
// begins a new wait each time.
constexpr int service_start_timeout_ms = 60000;
constexpr int service_answer_timeout_ms = 60000;

QByteArray random_bytes(int n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QJsonObject failure(const QString& text)
{
    return QJsonObject{{"ok", false}, {"error", text}};
}

}  // namespace

// Drawn once per object, so a second start() keeps the same installation unless the test changes
// it.
servicesim_fixture::servicesim_fixture() : install_id(random_bytes(8)), install_key(random_bytes(32)) { }

servicesim_fixture::~servicesim_fixture()
{
    // Gives the child the chance to end in order; destroying a QProcess that still runs kills it.
    stop();
}

QString servicesim_fixture::file_path(const QString& name) const
{
    return dir_.filePath(name);
}

bool servicesim_fixture::start(const QJsonObject& config)
{
    // Allows a restart on the same object: the old child must be gone before its configuration is
    // overwritten and process_ is replaced.
    stop();
    error_.clear();
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary directory");
        return false;
    }
    QJsonObject full = config;
    if (!full.contains(QLatin1String("installation")))
        full.insert("installation",
                    QJsonObject{{"id", QString::fromLatin1(install_id.toHex())},
                                {"key", QString::fromLatin1(install_key.toHex())}});
    const QString path = file_path(QStringLiteral("servicesim.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QJsonDocument(full).toJson()) < 0) {
        error_ = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // Closing flushes QFile's buffer, which has to happen before the child opens the file.
    file.close();

    process_ = std::make_unique<QProcess>();
    // Standard input stays open: servicesim ends by itself when this process goes away.
    process_->start(QStringLiteral(TAVRINE_PYTHON3),
                    {QStringLiteral(TAVRINE_SERVICESIM_PATH), QStringLiteral("--config"), path,
                     QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--watch-stdin")});
    if (!process_->waitForStarted(service_start_timeout_ms)) {
        error_ = QStringLiteral("servicesim did not start: %1").arg(process_->errorString());
        process_.reset();
        return false;
    }
    // Readable bytes may be only part of a line, hence the loop until a line end has arrived. The
    // wait also fails when the child exits early, for instance on a configuration it rejects.
    while (!process_->canReadLine()) {
        if (!process_->waitForReadyRead(service_start_timeout_ms)) {
            // A child that is ending gets up to a second to do so, which lets its error output
            // arrive in full before it is quoted.
            process_->waitForFinished(1000);
            error_ = QStringLiteral("servicesim did not become ready: %1")
                         .arg(QString::fromUtf8(process_->readAllStandardError()).trimmed());
            process_.reset();
            return false;
        }
    }
    const QList<QByteArray> words = process_->readLine().trimmed().split(' ');
    const QList<QByteArray> address = words.value(1).split(':');
    bool ok = false;
    port_ = quint16(address.value(1).toUInt(&ok));
    if (words.value(0) != "listening" || address.value(0) != "127.0.0.1" || !ok || port_ == 0) {
        error_ = QStringLiteral("unexpected first line from servicesim: %1").arg(QString::fromLatin1(words.join(' ')));
        // stop() does not touch error_, so the message set above survives.
        stop();
        return false;
    }
    return true;
}

// Goes from gentle to forced: a control request, then the end of standard input, which
// --watch-stdin makes the child watch, then a kill after 5 seconds. The answer to the request is
// ignored because the later steps cover its failure.
void servicesim_fixture::stop()
{
    if (!process_)
        return;
    if (process_->state() == QProcess::Running)
        control(QStringLiteral("stop"));
    process_->closeWriteChannel();
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    process_.reset();
    port_ = 0;
}

bool servicesim_fixture::running() const
{
    return process_ && process_->state() == QProcess::Running;
}

QString servicesim_fixture::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

// Call it after start(), since the port is 0 before. The identifier and key come from the public
// members, even if the configuration passed to start() held its own "installation".
QProcessEnvironment servicesim_fixture::installation_environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVRINE_INSTALL_ID"), QString::fromLatin1(install_id.toHex()));
    env.insert(QStringLiteral("TAVRINE_INSTALL_KEY"), QString::fromLatin1(install_key.toHex()));
    env.insert(QStringLiteral("TAVRINE_SERVER"), QStringLiteral("127.0.0.1:%1").arg(port_));
    return env;
}

QJsonObject servicesim_fixture::control(const QString& op, const QJsonObject& body)
{
    if (!running())
        return failure(QStringLiteral("servicesim is not running"));
    // HTTP/1.0: servicesim closes the connection after the answer, which marks its end.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port_);
    if (!socket.waitForConnected(service_answer_timeout_ms))
        return failure(QStringLiteral("cannot reach servicesim on port %1").arg(port_));
    // Already UTF-8 bytes, so its size() is the right Content-Length; an empty body is sent as
    // "{}", length 2.
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    socket.write("POST /_control/" + op.toUtf8() +
                 " HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                 "Content-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(payload.size()) + "\r\n\r\n" + payload);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState) {
        if (!socket.waitForReadyRead(service_answer_timeout_ms))
            break;
        answer += socket.readAll();
    }
    // Bytes that arrived together with the close are still buffered when the loop ends.
    answer += socket.readAll();
    const int head_end = answer.indexOf("\r\n\r\n");
    if (head_end < 0)
        return failure(QStringLiteral("no answer from servicesim to %1").arg(op));
    // The 4 skips the blank line's "\r\n\r\n". The HTTP status is not looked at; only a JSON
    // object in the body counts as an answer.
    const QJsonDocument doc = QJsonDocument::fromJson(answer.mid(head_end + 4));
    return doc.isObject() ? doc.object() : failure(QStringLiteral("unreadable answer from servicesim to %1").arg(op));
}

QJsonObject servicesim_fixture::info()
{
    return control(QStringLiteral("info"));
}

QJsonArray servicesim_fixture::requests(const QString& kind)
{
    // A failed request has no "requests" member, so it gives the same empty array as a service
    // that was asked nothing.
    const QJsonArray all = control(QStringLiteral("requests")).value("requests").toArray();
    if (kind.isEmpty())
        return all;
    QJsonArray some;
    for (const QJsonValue& r : all) {
        if (r.toObject().value("kind").toString() == kind)
            some.append(r);
    }
    return some;
}

bool servicesim_fixture::asked(const QString& kind, const QString& serial)
{
    for (const QJsonValue& r : requests(kind))
        if (r.toObject().value("serial").toString() == serial)
            return true;
    return false;
}

QJsonArray servicesim_fixture::service_requests()
{
    QJsonArray some;
    // One fetch filtered here keeps the order across the three kinds, which joining three
    // requests(kind) results would lose.
    for (const QJsonValue& r : requests()) {
        const QString kind = r.toObject().value("kind").toString();
        if (kind == QLatin1String("update") || kind == QLatin1String("file") || kind == QLatin1String("confirm"))
            some.append(r);
    }
    return some;
}

bool servicesim_fixture::clear_requests()
{
    return control(QStringLiteral("requests/clear")).value("ok").toBool();
}

bool servicesim_fixture::reset()
{
    return control(QStringLiteral("reset")).value("ok").toBool();
}

bool servicesim_fixture::release()
{
    return control(QStringLiteral("release")).value("ok").toBool();
}

bool servicesim_fixture::set_device(const QString& serial, const QJsonObject& behaviour)
{
    return control(QStringLiteral("device"), {{"serial", serial}, {"behaviour", behaviour}}).value("ok").toBool();
}

bool servicesim_fixture::remove_device(const QString& serial)
{
    // The same operation as set_device(): an explicit null in place of a behaviour object is what
    // asks for removal.
    return control(QStringLiteral("device"), {{"serial", serial}, {"behaviour", QJsonValue::Null}})
        .value("ok")
        .toBool();
}

bool servicesim_fixture::set_default_device(const QJsonObject& behaviour)
{
    return control(QStringLiteral("default_device"), {{"behaviour", behaviour}}).value("ok").toBool();
}

bool servicesim_fixture::set_rpc_answer(const QString& method, const QJsonObject& answer)
{
    return control(QStringLiteral("rpc"), {{"method", method}, {"answer", answer}}).value("ok").toBool();
}

bool servicesim_fixture::set_repo(const QJsonObject& changes)
{
    return control(QStringLiteral("repo"), changes).value("ok").toBool();
}

bool servicesim_fixture::set_build(const QString& platform, int revision, const QJsonObject& changes)
{
    // The arguments are inserted last, so they replace any "platform" or "revision" in changes.
    QJsonObject body = changes;
    body.insert("platform", platform);
    body.insert("revision", revision);
    return control(QStringLiteral("build"), body).value("ok").toBool();
}

QString servicesim_fixture::firmware_md5(const QString& id)
{
    // An unknown id or a failed request passes through the chain as empty values and ends as an
    // empty string.
    return info().value("firmware").toObject().value(id).toObject().value("md5").toString();
}

QByteArray servicesim_fixture::public_key()
{
    return QByteArray::fromHex(info().value("public_key").toString().toLatin1());
}

}  // namespace test_support
