// Test helper: the upgrade signals of a back-end driven by a library's callback, as the core
// receives them (queued onto the test's thread), and bounded waits for them. The test's thread.
#pragma once

#include "device/sdk/prototype.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <ostream>

namespace test_support {

struct report {
    sdk::prototype::flash_progress_type kind;
    uint current;
    uint total;
    bool operator==(const report& o) const { return kind == o.kind && current == o.current && total == o.total; }
};

inline void PrintTo(const report& r, std::ostream* os)
{
    *os << "{" << int(r.kind) << ", " << r.current << ", " << r.total << "}";
}

struct signals_seen {
    // How long a wait lasts by default: outcomes that come at once, and an upgrade against devsim.
    static constexpr int outcome_ms = 30000;

    explicit signals_seen(sdk::prototype* b)
    {
        QObject::connect(b, &sdk::prototype::failed, &context, [this](QString, int e, QString t) {
            failures.append({e, t});
        });
        QObject::connect(b, &sdk::prototype::flash_progress, &context,
                         [this](QString, sdk::prototype::flash_progress_type s, uint c, uint t) {
                             reports.append({s, c, t});
                         });
    }

    static bool wait_for(const std::function<bool()>& pred, int ms = outcome_ms)
    {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::processEvents();
        return pred();
    }

    // Lets every message already handed to the back-end be handled.
    static void settle()
    {
        wait_for([] { return false; }, 50);
    }

    bool ended() const
    {
        using stage = sdk::prototype::flash_progress_type;
        return !failures.isEmpty() ||
            (!reports.isEmpty() && (reports.last().kind == stage::done || reports.last().kind == stage::failure));
    }

    QObject context;
    QList<QPair<int, QString>> failures;
    QList<report> reports;
};

}  // namespace test_support
