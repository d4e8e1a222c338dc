// Test helper: a core built with the real service client, back-ends and task manager, run in
// batch mode against devsim and servicesim. The core's program folder is a temporary folder of
// the test's own, where it keeps its settings, cache and session log: each test starts from none
// and tests run side by side.
#pragma once

#include "core/core.h"
#include "core/tool_events.h"
#include "core/flow_runner.h"
#include "core/service_link.h"
#include "core/start_up.h"
#include "core/tool_log.h"
#include "core/front_end.h"
#include "model/log/log_history.h"
#include "model/program/program_folders.h"
#include "model/tasks/task_variables.h"
#include "support/devsim_fixture.h"
#include "support/servicesim_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace test_support {

inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// What servicesim offers a device: a firmware file for the back-end of sdk_type.
inline QJsonObject pending_offer(const QString& file, const QString& sdk_type = QStringLiteral("legacy"))
{
    return QJsonObject{{"status", "pending"},
                       {"firmware", QJsonArray{QJsonObject{{"file", file}, {"type", 1}, {"sdk_type", sdk_type}}}}};
}

// Devices that upgrade quickly and do not restart afterwards.
inline void core_fixture_quick(QList<devsim_device>& devices)
{
    for (devsim_device& d : devices) {
        d.faults.insert(QStringLiteral("progress_interval_ms"), 5);
        d.faults.insert(QStringLiteral("upgrade_reboot"), false);
    }
}

// Devices like core_fixture_quick's whose uploads wait until the test lets them go (a set_faults
// that takes 1520 out of "hold").
inline void core_fixture_held_uploads(QList<devsim_device>& devices)
{
    core_fixture_quick(devices);
    for (devsim_device& d : devices)
        d.faults.insert(QStringLiteral("hold"), QJsonArray{1520});
}

// Devices like core_fixture_quick's that take three seconds to install: a stop can come while
// they do.
inline void core_fixture_slow_install(QList<devsim_device>& devices)
{
    core_fixture_quick(devices);
    for (devsim_device& d : devices) {
        d.faults.insert(QStringLiteral("progress"), QJsonArray{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 515});
        d.faults.insert(QStringLiteral("progress_interval_ms"), 300);
    }
}

class core_fixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program_dir.isValid()) << program_dir.errorString().toStdString(); }

    void TearDown() override
    {
        c.reset();
        for (const char* name : {"TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER"})
            qunsetenv(name);
    }

    static void quick(QList<devsim_device>& devices) { core_fixture_quick(devices); }

    // The core's program folder, and a file in it. Installed, the core keeps its files in the
    // user's folders that the XDG variables name.
    program_folders folders() const { return program_folders(program_dir.path(), !installed); }
    QString program_file(const QString& name) const { return program_dir.filePath(name); }

    // servicesim offers fw_a to every serial of devsim's devices unless `devices` says otherwise.
    bool start_service(QJsonObject devices = {}, const QJsonObject& extra = {})
    {
        QJsonObject config = extra;
        if (!config.contains(QStringLiteral("firmware")))
            config.insert(QStringLiteral("firmware"),
                          QJsonObject{{"fw_a", QJsonObject{{"size", 300000}, {"seed", 3}}},
                                      {"fw_b", QJsonObject{{"size", 100000}, {"seed", 4}}}});
        for (const devsim_device& d : devsim.devices())
            if (!devices.contains(d.serial))
                devices.insert(d.serial, pending("fw_a"));
        config.insert(QStringLiteral("devices"), devices);
        return service.start(config);
    }

    static QJsonObject pending(const QString& file, const QString& sdk_type = QStringLiteral("legacy"))
    {
        return pending_offer(file, sdk_type);
    }

    // server: another "host:port" for the service than servicesim's. With windows the core
    // runs in window mode with them as its front end.
    void make_core(bool offline = false, bool with_installation = true, const QString& server = {},
                   front_end* windows = nullptr)
    {
        ASSERT_TRUE(start_core(offline, with_installation, server, windows));
    }

    // As make_core; false when the start was refused (the usage warning). before_operate, when
    // set, runs between the core's construction and its start.
    bool start_core(bool offline, bool with_installation, const QString& server, front_end* windows,
                    const std::function<void(core&)>& before_operate = {})
    {
        if (with_installation) {
            const QProcessEnvironment env = service.installation_environment();
            for (const QString& key : env.keys())
                qputenv(key.toLatin1().constData(), env.value(key).toUtf8());
            if (!server.isEmpty())
                qputenv("TAVRINE_SERVER", server.toUtf8());
        } else {
            for (const char* name : {"TAVRINE_INSTALL_ID", "TAVRINE_INSTALL_KEY", "TAVRINE_SERVER"})
                qunsetenv(name);
        }
        c = std::make_unique<core>(QStringLiteral("0123456789abcdef0123456789abcdef"), folders(),
                                   installation_data::of_program(folders()));
        QObject::connect(&c->events(), &tool_events::raised, [this](const QString& name, const QStringList& args) {
            events.append(name + (args.isEmpty() ? QString() : QStringLiteral(" ") + args.join(QLatin1Char(' '))));
        });
        c->log().history().attach(
            &view, {QStringLiteral("core"), QStringLiteral("tasks")}, [this](const QString& text) { log.append(text); },
            [] {}, false);
        if (before_operate)
            before_operate(*c);
        return c->operate(windows ? core::window_mode : core::batch_mode, offline, windows);
    }

    QString add(const devsim_device& d, const QString& password = {})
    {
        task_element e = task_element::with_new_ident();
        e.endpoint.name = d.id;
        e.endpoint.host = d.address;
        e.endpoint.port = d.port;
        e.endpoint.user = d.user;
        e.endpoint.password = password.isEmpty() ? d.password : password;
        e.device = endpoint::to_device(e.endpoint);
        c->flows().add_task_element(e);
        return e.ident;
    }

    bool run_and_wait(bool fetch_only = false, int timeout_ms = 60000)
    {
        c->flows().launch(false, fetch_only, false, false, 0, {});
        return wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }, timeout_ms);
    }

    tasks::common_data result(const QString& ident) const
    {
        return tasks::vars::result_of(*c->flows().task_manager().flow(ident));
    }

    bool logged(const QString& part) const
    {
        for (const QString& line : log)
            if (line.contains(part))
                return true;
        return false;
    }

    QJsonObject latest_upload(const QString& device_id)
    {
        return devsim.record(device_id).value(QStringLiteral("upload")).toObject();
    }

    // Before the core, which keeps its files open until it goes.
    QTemporaryDir program_dir;
    bool installed = false;
    devsim_fixture devsim;
    servicesim_fixture service;
    std::unique_ptr<core> c;
    QObject view;
    QStringList events;
    QStringList log;
};

}  // namespace test_support
