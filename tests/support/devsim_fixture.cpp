/*
 * Runs a devsim child process for tests and talks to it over a local TCP socket. Device
 * descriptions become a JSON file in the temporary directory, whose path is passed to the child;
 * the child's standard output then gives the control port and says when it is ready. After that,
 * requests go through command(), which sends one JSON line and blocks for one line back. The
 * process and the socket are shared state: start() must succeed before a command can, and stop()
 * puts both back so that start() can be called again.
 */
#include "support/devsim_fixture.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>

namespace test_support {

namespace {

// Limits each single wait during start (launch, each wait for output, connect), not their sum.
constexpr int devsim_start_timeout_ms = 60000;
constexpr int devsim_answer_timeout_ms = 60000;
// Devices to an address block: x.y.z.1 to x.y.z.250.
constexpr int block_size = 250;

// Leaves the key out for an empty value, so the configuration never carries an empty string for
// these fields.
void put_text(QJsonObject& o, const char* key, const QString& value)
{
    if (!value.isEmpty())
        o.insert(QLatin1String(key), value);
}

}  // namespace

// Address, port, user and password are written even when empty; everything else appears only when
// set.
QJsonObject devsim_device::to_json() const
{
    QJsonObject o{{"address", address}, {"port", port}, {"user", user}, {"password", password}};
    put_text(o, "id", id);
    put_text(o, "serial", serial);
    put_text(o, "hardware", hardware);
    put_text(o, "version", version);
    put_text(o, "build_time", build_time);
    put_text(o, "mac", mac);
    if (!net_common.isEmpty())
        o.insert("net_common", net_common);
    if (!location.isEmpty())
        o.insert("location", location);
    if (!faults.isEmpty())
        o.insert("faults", faults);
    if (!media.isEmpty())
        o.insert("media", media);
    return o;
}

devsim_fixture::devsim_fixture() = default;

devsim_fixture::~devsim_fixture()
{
    // Runs while the socket and the temporary directory still exist, so the child can be asked to
    // shut down.
    stop();
}

QString devsim_fixture::random_prefix(int n)
{
    auto* rng = QRandomGenerator::global();
    // Rounds up to whole blocks: 250 devices need 1, 251 need 2.
    const int blocks = (std::max(n, 1) + block_size - 1) / block_size;
    // The upper bound is exclusive, so with 2 blocks the third number is at most 248 and the last
    // block at most 249. Nothing is reserved; another process may hold the same addresses.
    return QStringLiteral("127.%1.%2.").arg(rng->bounded(16, 250)).arg(rng->bounded(1, 251 - blocks));
}

QList<devsim_device> devsim_fixture::make_devices(int n, const QString& prefix)
{
    // The prefix must end in a dot, since the device number is appended directly to it.
    const QStringList parts = prefix.split(QLatin1Char('.'));
    QList<devsim_device> list;
    for (int i = 1; i <= n; ++i) {
        devsim_device d;
        d.id = QStringLiteral("dev%1").arg(i);
        d.address = i <= block_size ? prefix + QString::number(i)
                                    : QStringLiteral("%1.%2.%3.%4")
                                          .arg(parts.value(0), parts.value(1))
                                          .arg(parts.value(2).toInt() + (i - 1) / block_size)
                                          .arg((i - 1) % block_size + 1);
        d.serial = QStringLiteral("SN-%1-%2-%3").arg(parts.value(1), parts.value(2)).arg(i);
        d.hardware = QStringLiteral("HW-%1").arg(i % 3);
        d.version = QStringLiteral("V2.%1.0").arg(i);
        // The day stays within 01 to 28, valid in any month: i = 27 gives 28, i = 28 gives 01.
        d.build_time = QStringLiteral("2021-06-%1 12:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        // The index fills the last two bytes, high byte first: i = 300 ends in 01:2c. They stay
        // two digits each up to i = 65535.
        d.mac = QString::asprintf("00:12:%02x:%02x:%02x:%02x", parts.value(1).toInt(), parts.value(2).toInt(), i >> 8,
                                  i & 0xFF);
        d.password = QStringLiteral("pass%1").arg(i);
        list.append(d);
    }
    return list;
}

bool devsim_fixture::start(const QList<devsim_device>& devices, const QJsonObject& discovery)
{
    // Ends an earlier run first, because the process and the socket are reused.
    stop();
    error_.clear();
    devices_ = devices;
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary directory");
        return false;
    }
    QJsonArray list;
    for (const devsim_device& d : devices)
        list.append(d.to_json());
    QJsonObject config{{"devices", list}};
    if (!discovery.isEmpty())
        config.insert("discovery", discovery);
    const QString path = dir_.filePath(QStringLiteral("devsim.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QJsonDocument(config).toJson()) < 0) {
        error_ = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // Closing flushes buffered bytes, so the child finds the whole configuration when it opens the
    // file.
    file.close();

    process_ = std::make_unique<QProcess>();
    // TAVRINE_DEVSIM runs another build of the simulator (one made with ThreadSanitizer) under the same tests.
    process_->start(qEnvironmentVariable("TAVRINE_DEVSIM", QStringLiteral(TAVRINE_DEVSIM_PATH)),
                    {QStringLiteral("--config"), path});
    if (!process_->waitForStarted(devsim_start_timeout_ms)) {
        error_ = QStringLiteral("devsim did not start: %1").arg(process_->errorString());
        return false;
    }
    quint16 port = 0;
    bool ready = false;
    while (!ready) {
        // Lines already buffered are checked first; waiting would only notice new output. The wait
        // also fails when the child exits.
        if (!process_->canReadLine() && !process_->waitForReadyRead(devsim_start_timeout_ms)) {
            // Gives a failing child a moment to finish its error output, which start_random()
            // searches to decide on a retry.
            process_->waitForFinished(1000);
            error_ = QStringLiteral("devsim did not become ready: %1")
                         .arg(QString::fromUtf8(process_->readAllStandardError()).trimmed());
            // Destroying the QProcess kills a child that is still running.
            process_.reset();
            return false;
        }
        while (process_->canReadLine()) {
            // The port is the third word of the "control" line, which has to arrive no later than
            // the batch holding "ready".
            const QList<QByteArray> words = process_->readLine().trimmed().split(' ');
            if (words.value(0) == "control")
                port = quint16(words.value(2).toUInt());
            else if (words.value(0) == "ready")
                ready = true;
        }
    }
    control_.connectToHost(QHostAddress::LocalHost, port);
    if (!control_.waitForConnected(devsim_start_timeout_ms)) {
        error_ = QStringLiteral("cannot reach the devsim control port %1").arg(port);
        stop();
        return false;
    }
    return true;
}

bool devsim_fixture::start_random(int n, const std::function<void(QList<devsim_device>&)>& adjust,
                                  const QJsonObject& discovery)
{
    // Each attempt draws a new prefix and builds a new list, so adjust may run up to five times
    // and must not rely on running once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QList<devsim_device> list = make_devices(n, random_prefix(n));
        if (adjust)
            adjust(list);
        if (start(list, discovery))
            return true;
        // Only an address conflict is worth another prefix. The match depends on the wording of
        // the child's error output.
        if (!error_.contains(QLatin1String("cannot listen")) && !error_.contains(QLatin1String("cannot bind")))
            return false;
    }
    return false;
}

void devsim_fixture::stop()
{
    if (!process_)
        return;
    // Asks for an orderly exit; the answer is ignored, as the wait below decides whether to kill.
    if (control_.state() == QAbstractSocket::ConnectedState)
        command(QJsonObject{{"cmd", "shutdown"}});
    control_.abort();
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    process_.reset();
}

bool devsim_fixture::running() const
{
    // The process object can outlive the child, for example after a crash, so its state is checked
    // too.
    return process_ && process_->state() == QProcess::Running;
}

qint64 devsim_fixture::process_id() const
{
    return running() ? process_->processId() : 0;
}

QJsonObject devsim_fixture::command(const QJsonObject& request)
{
    auto failure = [](const QString& text) { return QJsonObject{{"ok", false}, {"error", text}}; };
    if (control_.state() != QAbstractSocket::ConnectedState)
        return failure(QStringLiteral("devsim is not running"));
    // Compact JSON has no line breaks of its own, so the newline marks the end of the request.
    control_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!control_.waitForBytesWritten(devsim_answer_timeout_ms))
        return failure(QStringLiteral("control write failed"));
    while (!control_.canReadLine()) {
        if (!control_.waitForReadyRead(devsim_answer_timeout_ms))
            return failure(QStringLiteral("no answer from devsim"));
    }
    const QJsonDocument doc = QJsonDocument::fromJson(control_.readLine());
    return doc.isObject() ? doc.object() : failure(QStringLiteral("unreadable answer from devsim"));
}

bool devsim_fixture::set_faults(const QString& id, const QJsonObject& faults)
{
    // A failure object carries ok = false, so a lost connection and a refusal both return false.
    return command({{"cmd", "set_faults"}, {"device", id}, {"faults", faults}}).value("ok").toBool();
}

bool devsim_fixture::clear_faults(const QString& id)
{
    return command({{"cmd", "clear_faults"}, {"device", id}}).value("ok").toBool();
}

QJsonObject devsim_fixture::record(const QString& id)
{
    // A failed request has no "record" member and gives an empty object, the same as an empty
    // record.
    return command({{"cmd", "get_record"}, {"device", id}}).value("record").toObject();
}

bool devsim_fixture::clear_record(const QString& id)
{
    return command({{"cmd", "clear_record"}, {"device", id}}).value("ok").toBool();
}

QJsonObject devsim_fixture::state(const QString& id)
{
    return command({{"cmd", "get_state"}, {"device", id}}).value("state").toObject();
}

bool devsim_fixture::set_state(const QString& id, const QJsonObject& state)
{
    return command({{"cmd", "set_state"}, {"device", id}, {"state", state}}).value("ok").toBool();
}

}  // namespace test_support
