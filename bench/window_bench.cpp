// The window's costs, printed (no assertion on time), on the offscreen platform:
// 1. one row's status change in a table of 10,000 rows against one of 100: time per change
//    with its repaint, and the height that was repainted (one row's, not the table's);
// 2. the real core and back-ends updating 2,000 simulated devices (devsim) with the firmware the
//    simulated service offers, the window shown with its log pane: the GUI thread's event-loop
//    latency (how late a timestamped probe posted every 10 ms from another thread is handled),
//    the run's wall time, the rows the pane keeps and the GUI thread's longest events;
// 3. start-up to the first painted main window, with the share spent before it exists.
#include "core/core.h"
#include "core/tool_events.h"
#include "core/flow_runner.h"
#include "model/program/program_folders.h"
#include "model/program/settings_store.h"
#include "model/records/task_element.h"
#include "model/table/main_model.h"
#include "scripting/actions_db.h"
#include "support/devsim_fixture.h"
#include "support/servicesim_fixture.h"
#include "ui/dialogs.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/window_front_end.h"

#include <QApplication>
#include <QDialog>
#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QMetaEnum>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Notes the first moment an object named main_window exists and is painted.
class first_paint : public QObject {
public:
    explicit first_paint(const QElapsedTimer& clock) : clock_(clock) { }
    qint64 exists = -1;
    qint64 painted = -1;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (exists < 0 && o->objectName() == QLatin1String("main_window"))
            exists = clock_.nsecsElapsed();
        if (painted < 0 && e->type() == QEvent::Paint && o->isWidgetType() &&
            (o->objectName() == QLatin1String("main_window") ||
             static_cast<QWidget*>(o)->window()->objectName() == QLatin1String("main_window")))
            painted = clock_.nsecsElapsed();
        return false;
    }

private:
    const QElapsedTimer& clock_;
};

// Sums the height of what the table's viewport repaints.
class paint_meter : public QObject {
public:
    qint64 height = 0;
    int events = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            height += static_cast<QPaintEvent*>(e)->rect().height();
            ++events;
        }
        return false;
    }
};

struct table_setup {
    QTemporaryDir dir;
    settings_store settings{dir.filePath(QStringLiteral("tq.config"))};
    scripting::actions_db actions{program_folders(dir.path())};
    dialogs modal = dialogs::standard();
    main_model model;
    main_model_filter filter;
    main_window window{&settings, &actions, modal};

    explicit table_setup(int rows)
    {
        for (int i = 0; i < rows; ++i) {
            main_model::record r;
            r.ident = QStringLiteral("row-%1").arg(i);
            r.display = QStringLiteral("admin@127.0.%1.%2").arg(i / 250).arg(i % 250);
            r.summary = QStringLiteral("No information");
            r.status = QStringLiteral("Added");
            model.append(r);
        }
        filter.setSourceModel(&model);
        window.set_model(&filter);
        window.resize(1100, 700);
        window.show();
        QApplication::processEvents();
    }
};

struct row_cost {
    double microseconds;
    double repainted_height;
    int row_height;
};

row_cost measure_row_change(int rows)
{
    table_setup t(rows);
    auto* table = t.window.findChild<QTableView*>(QStringLiteral("table_data"));
    paint_meter meter;
    table->viewport()->installEventFilter(&meter);
    const int changes = 400;
    const QString ident = QStringLiteral("row-3");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < changes; ++i) {
        t.model.update_status(ident, QStringLiteral("Uploading: %1%").arg(i % 100));
        // The event loop repaints what the change marked dirty.
        QApplication::processEvents();
    }
    const double us = static_cast<double>(timer.nsecsElapsed()) / 1000.0 / changes;
    table->viewport()->removeEventFilter(&meter);
    return {us, static_cast<double>(meter.height) / changes, table->rowHeight(3)};
}

// The GUI thread's time on a CPU and waiting for one (ns since the thread began), from the
// scheduler's own account of it: what a long event spent working and what it spent queued behind
// other runnable threads.
class thread_clock {
public:
    struct reading {
        qint64 on_cpu = 0;
        qint64 waiting = 0;
    };

    thread_clock()
    {
        const QByteArray path = "/proc/self/task/" + QByteArray::number(qint64(::gettid())) + "/schedstat";
        fd_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    }
    ~thread_clock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    thread_clock(const thread_clock&) = delete;
    thread_clock& operator=(const thread_clock&) = delete;

    reading now() const
    {
        reading r;
        char text[128];
        const ssize_t n = fd_ < 0 ? -1 : ::pread(fd_, text, sizeof text - 1, 0);
        if (n <= 0)
            return r;
        text[n] = 0;
        long long cpu = 0;
        long long wait = 0;
        if (std::sscanf(text, "%lld %lld", &cpu, &wait) == 2) {
            r.on_cpu = cpu;
            r.waiting = wait;
        }
        return r;
    }

private:
    int fd_ = -1;
};

// Posts a timestamped probe to the GUI thread every 10 ms; each probe notes how late it was
// handled, which is how long any input or paint would have waited.
class prober : public QThread {
public:
    prober(QObject* receiver, const thread_clock& gui) : receiver_(receiver), gui_(gui) { clock_.start(); }
    std::vector<qint64> latencies;  // GUI thread only
    // The part of each latency the GUI thread spent runnable but waiting for a CPU.
    std::vector<qint64> cpu_waits;  // GUI thread only
    std::vector<qint64> late_at;  // when each probe later than 50 ms was sent (ms since the start)
    std::atomic<bool> stop{false};
    std::atomic<int> pending{0};

protected:
    void run() override
    {
        for (qint64 tick = 1; !stop; ++tick) {
            const qint64 sent = clock_.nsecsElapsed();
            const qint64 waited = gui_.now().waiting;
            ++pending;
            QMetaObject::invokeMethod(
                receiver_,
                [this, sent, waited] {
                    latencies.push_back(clock_.nsecsElapsed() - sent);
                    cpu_waits.push_back(gui_.now().waiting - waited);
                    if (latencies.back() > 50000000)
                        late_at.push_back(sent / 1000000);
                    --pending;
                },
                Qt::QueuedConnection);
            const qint64 next = tick * 10;
            const qint64 now = clock_.elapsed();
            if (next > now)
                QThread::msleep(static_cast<unsigned long>(next - now));
        }
    }

private:
    QObject* receiver_;
    const thread_clock& gui_;
    QElapsedTimer clock_;
};

// Times every event the GUI thread handles at the top level while it is on, and keeps those over
// 20 ms with what they spent on a CPU and waiting for one: what held the probes back.
class timed_application : public QApplication {
public:
    using QApplication::QApplication;

    struct long_event {
        qint64 ns;
        qint64 at_ms;
        qint64 on_cpu;
        qint64 waiting;
        QByteArray what;
    };
    QElapsedTimer clock;
    std::vector<long_event> longest;  // GUI thread only

    const thread_clock& gui_clock() const { return clock_; }

    // Starts timing on the GUI thread; its clock is read from then on.
    void start()
    {
        clock.start();
        started_ = clock_.now();
        on_ = true;
    }
    void stop()
    {
        on_ = false;
        stopped_ = clock_.now();
        wall_ = clock.nsecsElapsed();
    }

    bool notify(QObject* receiver, QEvent* e) override
    {
        if (!on_ || depth_ > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, e);
        ++depth_;
        const qint64 start = clock.nsecsElapsed();
        const thread_clock::reading before = clock_.now();
        // Read before the event: the receiver may delete itself in it.
        const QEvent::Type type = e->type();
        const QMetaObject* meta = receiver->metaObject();
        const QString name = receiver->objectName();
        const bool result = QApplication::notify(receiver, e);
        const qint64 took = clock.nsecsElapsed() - start;
        --depth_;
        if (took > 20000000) {
            const thread_clock::reading after = clock_.now();
            longest.push_back({took, start / 1000000, after.on_cpu - before.on_cpu, after.waiting - before.waiting,
                               kind(meta, name, type)});
        }
        return result;
    }

    void print_longest() const
    {
        const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
        const qint64 cpu = stopped_.on_cpu - started_.on_cpu;
        const qint64 waited = stopped_.waiting - started_.waiting;
        std::printf("fleet run: the GUI thread over %.1f s: %.1f s on a CPU, %.1f s runnable but waiting for a CPU, "
                    "%.1f s idle or blocked\n",
                    ms(wall_) / 1000.0, ms(cpu) / 1000.0, ms(waited) / 1000.0, ms(wall_ - cpu - waited) / 1000.0);
        std::vector<long_event> l = longest;
        std::sort(l.begin(), l.end(), [](const long_event& a, const long_event& b) { return a.ns > b.ns; });
        qint64 sum = 0;
        qint64 sum_cpu = 0;
        qint64 sum_wait = 0;
        std::map<QByteArray, std::pair<int, qint64>> by_kind;
        for (const long_event& x : l) {
            sum += x.ns;
            sum_cpu += x.on_cpu;
            sum_wait += x.waiting;
            by_kind[x.what].first += 1;
            by_kind[x.what].second += x.ns;
        }
        std::printf("fleet run: %zu GUI-thread events took more than 20 ms, %.0f ms in all: %.0f ms on a CPU, %.0f ms "
                    "waiting for a CPU\n",
                    l.size(), ms(sum), ms(sum_cpu), ms(sum_wait));
        for (const auto& k : by_kind)
            std::printf("  %5d events, %7.0f ms: %s\n", k.second.first, ms(k.second.second), k.first.constData());
        for (std::size_t i = 0; i < l.size() && i < 8; ++i)
            std::printf("  longest: %.1f ms (%.1f on a CPU, %.1f waiting) at %.1f s in %s\n", ms(l[i].ns),
                        ms(l[i].on_cpu), ms(l[i].waiting), static_cast<double>(l[i].at_ms) / 1000.0,
                        l[i].what.constData());
    }

private:
    static QByteArray kind(const QMetaObject* meta, const QString& name, QEvent::Type type)
    {
        static const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
        const char* type_name = types.valueToKey(type);
        QByteArray what = QByteArray(meta->className());
        if (!name.isEmpty())
            what += " \"" + name.toUtf8() + '"';
        return what + ", " + (type_name != nullptr ? QByteArray(type_name) : "event " + QByteArray::number(int(type)));
    }

    bool on_ = false;
    int depth_ = 0;
    thread_clock clock_;  // made on the GUI thread, with the application
    thread_clock::reading started_;
    thread_clock::reading stopped_;
    qint64 wall_ = 0;
};

// devsim's devices on 127.R.X.Y addresses of a random R, 250 to an X.
QList<test_support::devsim_device> fleet(int count)
{
    const quint32 r = QRandomGenerator::global()->bounded(1u, 255u);
    const quint32 x = QRandomGenerator::global()->bounded(0u, 255u - quint32(count / 250 + 1));
    QList<test_support::devsim_device> list;
    for (int i = 0; i < count; ++i) {
        test_support::devsim_device d;
        d.id = QStringLiteral("cam%1").arg(i);
        d.address = QStringLiteral("127.%1.%2.%3").arg(r).arg(x + quint32(i / 250)).arg(1 + i % 250);
        d.serial = QStringLiteral("SN-W-%1").arg(i);
        d.hardware = QStringLiteral("HW-1");
        d.version = QStringLiteral("V1.0.%1").arg(i);
        d.build_time = QStringLiteral("2021-06-01 12:00:00");
        d.mac = QString::asprintf("00:13:%02x:%02x:%02x:%02x", r, x, i >> 8, i & 0xFF);
        d.password = QStringLiteral("pass%1").arg(i);
        d.faults = QJsonObject{{"upgrade_reboot", false}, {"progress_interval_ms", 10}};
        list.append(d);
    }
    return list;
}

void print_latency(const char* what, std::vector<qint64> l, const char* target)
{
    if (l.empty())
        return;
    std::sort(l.begin(), l.end());
    const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
    std::printf("%s: event-loop latency p50 %.2f ms, p99 %.2f ms, max %.2f ms%s\n", what, ms(l[l.size() / 2]),
                ms(l[l.size() * 99 / 100]), ms(l.back()), target);
}

// The window as a user runs it: the devices added, "Update online" pressed, the log pane shown.
void measure_fleet_run(timed_application& app, int count)
{
    test_support::devsim_fixture devsim;
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt)
        started = devsim.start(fleet(count));
    if (!started) {
        std::fprintf(stderr, "devsim: %s\n", qPrintable(devsim.error()));
        return;
    }
    test_support::servicesim_fixture service;
    const QJsonObject offer{{"status", "pending"}, {"firmware", QJsonArray{QJsonObject{{"file", "image"}}}}};
    if (!service.start(QJsonObject{{"firmware", QJsonObject{{"image", QJsonObject{{"size", 64 * 1024}, {"seed", 9}}}}},
                                   {"default_device", offer}})) {
        std::fprintf(stderr, "servicesim: %s\n", qPrintable(service.error()));
        return;
    }
    const QProcessEnvironment env = service.installation_environment();
    for (const QString& key : env.keys())
        qputenv(key.toLatin1().constData(), env.value(key).toUtf8());

    dialogs modal = dialogs::standard();
    modal.run = [](QDialog&) { return int(QDialog::Accepted); };
    modal.message = [](QWidget*, front_end::box, const QString&, const QString&) {};
    modal.ask = [](QWidget*, const QString&, const QString&, const QString&, bool, front_end::answer) {
        return front_end::answer::no;
    };
    window_front_end windows(modal);
    // A fresh program folder: the core keeps its settings, cache and session log there.
    const QTemporaryDir program_dir;
    const program_folders folders(program_dir.path());
    core c(QString(), folders, installation_data::of_program(folders));
    windows.attach(c);
    bool done = false;
    QEventLoop run_loop;
    QObject::connect(&c.events(), &tool_events::raised, [&done, &run_loop](const QString& name, const QStringList&) {
        if (name == QLatin1String("tasks_done")) {
            done = true;
            run_loop.quit();
        }
    });
    if (!c.operate(core::window_mode, false, &windows)) {
        std::fprintf(stderr, "the core did not start\n");
        return;
    }
    main_window* w = windows.main();
    w->resize(1100, 700);
    w->show();
    windows.set_log_visible(true);
    for (const test_support::devsim_device& d : devsim.devices()) {
        task_element e = task_element::with_new_ident();
        e.endpoint.name = d.id;
        e.endpoint.host = d.address;
        e.endpoint.port = d.port;
        e.endpoint.user = d.user;
        e.endpoint.password = d.password;
        e.device = endpoint::to_device(e.endpoint);
        c.flows().add_task_element(e);
    }
    QApplication::processEvents();

    QObject receiver;
    prober probe(&receiver, app.gui_clock());
    probe.start();
    QElapsedTimer wall;
    wall.start();
    app.start();
    w->findChild<QAction*>(QStringLiteral("act_run"))->trigger();
    // The application's own loop, which sleeps while nothing is waiting; a loop that polls without
    // waiting would keep the GUI thread busy on its own account.
    QTimer::singleShot(600000, &run_loop, &QEventLoop::quit);
    if (!done)
        run_loop.exec();
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    app.stop();
    probe.stop = true;
    while (probe.pending > 0 || probe.isRunning())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    probe.wait();

    int upgraded = 0;
    main_model* table = c.flows().table_model();
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->at(row).status == QLatin1String("Done upgrading"))
            ++upgraded;
    const auto* pane = w->findChild<log_view*>(QStringLiteral("log_list"));
    std::printf("fleet run: %d devices updated through the window, log pane shown: %d done upgrading in %.1f s%s; the "
                "pane keeps %d rows\n",
                count, upgraded, seconds, done ? "" : " (not finished)", pane->row_count());
    print_latency("fleet run", probe.latencies, " (target p99 < 50 ms)");
    std::vector<qint64> without_waits = probe.latencies;
    for (std::size_t i = 0; i < without_waits.size() && i < probe.cpu_waits.size(); ++i)
        without_waits[i] = std::max<qint64>(0, without_waits[i] - probe.cpu_waits[i]);
    print_latency("fleet run, less the GUI thread's waits for a CPU", without_waits, "");
    if (!probe.late_at.empty())
        std::printf("fleet run: %zu of %zu probes later than 50 ms, sent between %.1f s and %.1f s after the start\n",
                    probe.late_at.size(), probe.latencies.size(), static_cast<double>(probe.late_at.front()) / 1000.0,
                    static_cast<double>(probe.late_at.back()) / 1000.0);
    app.print_longest();
    windows.close_windows();
}

void measure_start_up(const QElapsedTimer& since_main)
{
    // A fresh program folder: the core keeps its settings, cache and session log there.
    const QTemporaryDir program_dir;
    const program_folders folders(program_dir.path());
    first_paint watch(since_main);
    QApplication::instance()->installEventFilter(&watch);
    dialogs modal = dialogs::standard();
    modal.run = [](QDialog&) { return int(QDialog::Accepted); };
    modal.message = [](QWidget*, front_end::box, const QString&, const QString&) {};
    window_front_end windows(modal);
    core c(QString(), folders, installation_data::of_program(folders));
    windows.attach(c);
    c.operate(core::window_mode, true, &windows);
    QElapsedTimer wait;
    wait.start();
    while (watch.painted < 0 && wait.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::instance()->removeEventFilter(&watch);
    const double total = static_cast<double>(watch.painted) / 1e6;
    const double before = static_cast<double>(watch.exists) / 1e6;
    std::printf("start-up: first painted main window after %.1f ms; %.1f ms (%.0f%%) before the window exists\n", total,
                before, total > 0 ? before / total * 100.0 : 0.0);
    windows.close_windows();
}

}  // namespace

int main(int argc, char** argv)
{
    QElapsedTimer since_main;
    since_main.start();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    timed_application app(argc, argv);

    measure_start_up(since_main);

    const row_cost small = measure_row_change(100);
    const row_cost large = measure_row_change(10000);
    std::printf("row change: 100 rows %.1f us, 10,000 rows %.1f us, ratio %.2f (target <= 1.5); repainted %.0f px "
                "high per change (one row is %d px)\n",
                small.microseconds, large.microseconds, large.microseconds / small.microseconds, large.repainted_height,
                large.row_height);

    measure_fleet_run(app, 2000);
    return 0;
}
