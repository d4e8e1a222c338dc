// Test helper: collects a back-end's signals on the test thread (they arrive queued from the
// back-end's thread) and waits for them with a bound.
#pragma once

#include "device/sdk/legacy.h"
#include "support/devsim_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace test_support {

struct backend_probe {
    struct failure {
        int error;
        QString text;
    };
    struct progress {
        sdk::prototype::flash_progress_type stage;
        uint current;
    };

    explicit backend_probe(sdk::prototype* b) : backend(b)
    {
        QObject::connect(b, &sdk::prototype::done, &context, [this](QString) { ++done; });
        QObject::connect(b, &sdk::prototype::failed, &context, [this](QString, int e, QString t) {
            failures.append({e, t});
        });
        QObject::connect(b, &sdk::prototype::data_available, &context,
                         [this](QString, sdk::parameters p) { data.append(p); });
        QObject::connect(b, &sdk::prototype::flash_progress, &context,
                         [this](QString, sdk::prototype::flash_progress_type s, uint c, uint) {
                             stages.append({s, c});
                         });
        QObject::connect(b, &sdk::prototype::status_update, &context,
                         [this](QString, QString s) { statuses.append(s); });
    }

    // Processes events until pred holds or ms pass; the result of pred.
    static bool wait_for(const std::function<bool()>& pred, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        QCoreApplication::processEvents();
        return pred();
    }

    bool finished() const
    {
        if (done > 0 || !failures.isEmpty() || !data.isEmpty())
            return true;
        if (!stages.isEmpty()) {
            const auto last = stages.last().stage;
            return last == sdk::prototype::flash_progress_type::done ||
                last == sdk::prototype::flash_progress_type::failure;
        }
        return false;
    }
    // Waits for the outcome of the operation and for the queue thread to end.
    bool wait_outcome(int ms)
    {
        const bool outcome = wait_for([this] { return finished(); }, ms);
        const bool ended = backend->wait_idle(ms);
        QCoreApplication::processEvents();
        return outcome && ended;
    }
    void reset()
    {
        done = 0;
        failures.clear();
        data.clear();
        stages.clear();
        statuses.clear();
    }

    sdk::prototype* backend;
    QObject context;
    int done = 0;
    QList<failure> failures;
    QList<sdk::parameters> data;
    QList<progress> stages;
    QStringList statuses;
};

// Waits of a minute: long against every answer, however busy the machine. (A case that waits out
// a silence sets a short limit on that wait only.) Polls of a device that is coming back follow
// each other quickly.
inline sdk::legacy::timeouts patient_timeouts()
{
    sdk::legacy::timeouts t;
    t.client.connect_ms = 60000;
    t.client.reply_ms = 60000;
    t.client.write_ms = 60000;
    t.client.reset_reply_ms = 60000;
    t.client.read_rounds = 6000;
    t.client.read_round_ms = 10;
    t.await_pause_ms = 50;
    t.settings_busy_limit_ms = 60000;
    return t;
}

// For an operation that meets a device's silence after answers it needs (the login, the data before
// an unanswered step): one wait of 5 s, which that silence ends and which is long against each
// answer, as the same waits take both.
inline sdk::legacy::timeouts silence_timeouts()
{
    sdk::legacy::timeouts t = patient_timeouts();
    t.client.reply_ms = 5000;
    t.client.reset_reply_ms = 5000;
    t.client.read_rounds = 500;
    return t;
}

inline device device_for(const devsim_device& d)
{
    device r;
    r.host = d.address;
    r.port = d.port;
    r.user = d.user;
    r.password = d.password;
    r.net.TCPPort = d.port;
    return r;
}

inline std::unique_ptr<sdk::legacy> make_legacy(const devsim_device& d,
                                                const sdk::legacy::timeouts& t = patient_timeouts())
{
    auto b = std::make_unique<sdk::legacy>();
    b->set_timeouts(t);
    if (!b->init(d.id, device_for(d)))
        return nullptr;
    return b;
}

}  // namespace test_support
