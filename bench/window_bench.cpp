// The window's costs, printed (no assertion on time), on the offscreen platform:
// 1. one row's status change in a table of 10,000 rows against one of 100: time per change
//    with its repaint, and the height that was repainted (one row's, not the table's);
// 2. 2,000 devices reporting progress ten times a second from another thread, as back-ends
//    do: the GUI thread's event-loop latency (how late a timestamped probe is handled);
// 3. start-up to the first painted main window, with the share spent before it exists.
#include "core/core.h"
#include "model/table/main_model.h"
#include "scripting/actions_db.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/window_front_end.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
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
    QSettings settings{dir.filePath(QStringLiteral("tq.config")), QSettings::IniFormat};
    scripting::actions_db actions;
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

// Back-ends report from their own threads; the core updates the table on the GUI thread.
class reporter : public QThread {
public:
    reporter(QObject* receiver, main_model& model, int devices, int seconds)
        : receiver_(receiver), model_(model), devices_(devices), seconds_(seconds)
    {
    }
    std::vector<qint64> latencies;
    std::atomic<int> pending{0};
    QElapsedTimer clock;

protected:
    void run() override
    {
        QElapsedTimer t;
        t.start();
        const int ticks = seconds_ * 100;  // every 10 ms a tenth of the devices report
        for (int tick = 0; tick < ticks; ++tick) {
            for (int d = tick % 10; d < devices_; d += 10) {
                const QString ident = QStringLiteral("row-%1").arg(d);
                const int value = tick % 100;
                QMetaObject::invokeMethod(
                    receiver_,
                    [this, ident, value] { model_.update_status(ident, QStringLiteral("Uploading: %1%").arg(value)); },
                    Qt::QueuedConnection);
            }
            const qint64 sent = clock.nsecsElapsed();
            ++pending;
            QMetaObject::invokeMethod(
                receiver_,
                [this, sent] {
                    latencies.push_back(clock.nsecsElapsed() - sent);
                    --pending;
                },
                Qt::QueuedConnection);
            const qint64 next = static_cast<qint64>(tick + 1) * 10;
            const qint64 now = t.elapsed();
            if (next > now)
                QThread::msleep(static_cast<unsigned long>(next - now));
        }
    }

private:
    QObject* receiver_;
    main_model& model_;
    int devices_;
    int seconds_;
};

void measure_progress_latency(int devices, int seconds)
{
    table_setup t(devices);
    QObject receiver;
    reporter r(&receiver, t.model, devices, seconds);
    r.clock.start();
    r.start();
    while (!r.isFinished() || r.pending > 0)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    r.wait();
    std::vector<qint64> l = r.latencies;
    std::sort(l.begin(), l.end());
    const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
    std::printf("progress: %d devices x 10/s for %d s: event-loop latency p50 %.2f ms, p99 %.2f ms, max %.2f ms "
                "(target < 50 ms)\n",
                devices, seconds, ms(l[l.size() / 2]), ms(l[l.size() * 99 / 100]), ms(l.back()));
}

void measure_start_up(const QElapsedTimer& since_main)
{
    QTemporaryDir dir;
    first_paint watch(since_main);
    QApplication::instance()->installEventFilter(&watch);
    dialogs modal = dialogs::standard();
    modal.run = [](QDialog&) { return int(QDialog::Accepted); };
    modal.message = [](QWidget*, front_end::box, const QString&, const QString&) {};
    window_front_end windows(modal);
    core c(QString(), QCoreApplication::applicationDirPath(), installation_data::of_program());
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
    QApplication app(argc, argv);
    for (const char* name : {"tq.config", "cache.tqpack", "blackbox.log"})
        QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name));

    measure_start_up(since_main);

    const row_cost small = measure_row_change(100);
    const row_cost large = measure_row_change(10000);
    std::printf("row change: 100 rows %.1f us, 10,000 rows %.1f us, ratio %.2f (target <= 1.5); repainted %.0f px "
                "high per change (one row is %d px)\n",
                small.microseconds, large.microseconds, large.microseconds / small.microseconds, large.repainted_height,
                large.row_height);

    measure_progress_latency(2000, 5);
    return 0;
}
