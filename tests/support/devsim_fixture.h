// Test helper around tools/devsim: writes a device configuration, starts the simulator as a
// child process, talks to its control channel (faults, records, state) and stops it.
// Use from the test thread only; every call blocks until devsim has answered.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace test_support {

struct devsim_device {
    QString id;
    QString address;  // 127.x.y.z (any address inside a test's own network namespace)
    quint16 port = 34567;
    QString serial, hardware, version, build_time, mac;
    QString user = QStringLiteral("admin");
    QString password;
    QJsonObject net_common, location, faults;  // members override the simulator's defaults
    QJsonObject media;  // the device's streams and recordings, as devsim's configuration takes them

    QJsonObject to_json() const;
};

class devsim_fixture {
public:
    devsim_fixture();
    ~devsim_fixture();
    devsim_fixture(const devsim_fixture&) = delete;
    devsim_fixture& operator=(const devsim_fixture&) = delete;

    // A random "127.R.S." prefix, so that tests running in parallel use different addresses; for
    // n devices, the blocks that follow it are free too.
    static QString random_prefix(int n = 1);
    // n devices at prefix + 1 .. n, 250 to a block (the 251st at 127.R.S+1.1), ids "dev1"..,
    // serials "SN-<R>-<S>-<i>", distinct MACs, user "admin" and password "pass<i>".
    static QList<devsim_device> make_devices(int n, const QString& prefix);

    // Starts devsim; `discovery` is the configuration's "discovery" object. False with error().
    bool start(const QList<devsim_device>& devices, const QJsonObject& discovery = {});
    // Starts n devices from make_devices on a random prefix, `adjust` may change them first;
    // tries a few prefixes in case an address is taken.
    bool start_random(int n, const std::function<void(QList<devsim_device>&)>& adjust = {},
                      const QJsonObject& discovery = {});
    void stop();

    bool running() const;
    // The simulator's process id, 0 when it is not running.
    qint64 process_id() const;
    QString error() const { return error_; }
    const QList<devsim_device>& devices() const { return devices_; }
    const devsim_device& device(int i) const { return devices_.at(i); }

    // One control request and its answer; {"ok": false, "error": ...} when devsim does not answer.
    QJsonObject command(const QJsonObject& request);
    bool set_faults(const QString& id, const QJsonObject& faults);
    bool clear_faults(const QString& id);
    QJsonObject record(const QString& id);
    bool clear_record(const QString& id);
    QJsonObject state(const QString& id);
    bool set_state(const QString& id, const QJsonObject& state);

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    QTcpSocket control_;
    QList<devsim_device> devices_;
    QString error_;
};

}  // namespace test_support
