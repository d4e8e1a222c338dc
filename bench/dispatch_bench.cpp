// 2,000 flows through the core's dispatcher, each with one device task whose back-end answers
// at once (the device's port refuses the connection), against the bare task manager whose
// receiver finishes every task by a queued call. Prints the time per task of both and the ratio.
#include "core/core.h"
#include "core/tool_events.h"
#include "core/core_constants.h"
#include "core/flow_runner.h"
#include "core/start_up.h"
#include "model/program/program_folders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int flows = 2000;
constexpr int limit = 32;

// The core writes a log line per step to standard output; it is sent to /dev/null meanwhile.
class quiet_stdout {
public:
    quiet_stdout() : saved_(dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~quiet_stdout()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// type: "reboot" goes to the line's back-end thread (a connection the port refuses at once);
// "check_updates" is answered at once by the switched-off service client, on the GUI thread.
double core_run_ms(const QString& type)
{
    // A program folder of its own: the core keeps its settings, cache and session log there.
    const QTemporaryDir program_dir;
    core c(QString(), program_folders(program_dir.path()), installation_data());
    QEventLoop loop;
    QObject::connect(&c.events(), &tool_events::raised, [&loop](const QString& name, const QStringList&) {
        if (name == QLatin1String("tasks_done"))
            loop.quit();
    });
    c.operate(core::batch_mode, true);
    c.start().settings().setValue(core_constants::keys::limit_concurrent_tasks, limit);
    c.apply_settings();
    for (int i = 0; i < flows; ++i) {
        task_element e = task_element::with_new_ident();
        e.endpoint.host = QStringLiteral("127.0.0.1");
        e.endpoint.port = 1;  // nothing listens: the back-end's connection is refused at once
        e.endpoint.user = QStringLiteral("admin");
        e.device = endpoint::to_device(e.endpoint);
        c.flows().add_task_element(e);
    }
    QElapsedTimer timer;
    timer.start();
    c.flows().add_task_to_selected(type, {}, {}, false);
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

double manager_run_ms()
{
    tasks::manager m;
    QEventLoop loop;
    QObject::connect(&m, &tasks::manager::task_running, [&m](const QString& flow, const QString&, const QString&) {
        QMetaObject::invokeMethod(
            &m, [&m, flow] { m.task_finished(flow); }, Qt::QueuedConnection);
    });
    QObject::connect(&m, &tasks::manager::flow_ended, [&m, &loop](const QString&) {
        if (m.running_count() == 0)
            loop.quit();
    });
    QStringList idents;
    for (int i = 0; i < flows; ++i) {
        const QString ident = QStringLiteral("{flow-%1}").arg(i);
        m.add_flow(ident)->add_task(tasks::task(QStringLiteral("reboot")));
        idents.append(ident);
    }
    m.set_limit(limit);
    QElapsedTimer timer;
    timer.start();
    m.enqueue(idents);
    m.run(false, 0);
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double device_ms = 0;
    double service_ms = 0;
    {
        const quiet_stdout quiet;
        device_ms = core_run_ms(core_constants::task_types::reboot);
        service_ms = core_run_ms(core_constants::task_types::check_updates);
    }
    const double manager_ms = manager_run_ms();
    std::printf("%d flows, one task each, limit %d, per task: through the core with a back-end that answers at "
                "once %.1f us (thread, refused connection, log lines, dispatch); through the core answered on the "
                "GUI thread %.1f us (dispatch, service cancel, log lines); bare task manager %.2f us; "
                "core / manager %.1f\n",
                flows, limit, device_ms * 1000.0 / flows, service_ms * 1000.0 / flows, manager_ms * 1000.0 / flows,
                service_ms / manager_ms);
    return 0;
}
