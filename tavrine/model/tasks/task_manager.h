// Owns the flows of the task list (one line per device) and starts the flows of a run no more
// at a time than the concurrency limit allows. GUI thread only; the signals are emitted
// synchronously and their receivers may call back into the manager: such a call is carried out
// as soon as the receiver returns, before anything else the manager still had to do, so the
// signals come in the order of nested calls while the stack stays flat however many tasks end
// inside their own task_running. A call from an event loop that a receiver runs takes effect
// at once.
#pragma once

#include "model/tasks/line.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace tasks {

class manager : public QObject {
    Q_OBJECT

public:
    // How many flows may run at once; 0 means unlimited.
    struct limiter {
        bool one_run = false;  // a limit for the current run only is in force
        std::uint32_t limit = 0;
        std::uint32_t one_run_limit = 0;
        std::uint32_t running = 0;

        // Selector 1 sets the standing limit, selector 0 the one-run limit (and puts it in force).
        void set(int selector, std::uint32_t n);
        std::uint32_t in_force() const { return one_run ? one_run_limit : limit; }
        bool can_start() const;
        void clear_one_run() { one_run = false; }
    };

    explicit manager(QObject* parent = nullptr);
    ~manager() override;

    // Creates an empty line under the ident (replacing one of the same ident) and gives the
    // flow a short ident when one is free.
    std::shared_ptr<line> add_flow(const QString& ident);
    std::shared_ptr<line> flow(const QString& ident) const;
    bool contains(const QString& ident) const;
    QStringList flow_idents() const;
    int flow_count() const;
    int selected_count() const;
    std::uint32_t running_count() const;
    bool is_running(const QString& ident) const;

    // Replaces the selection for the next run.
    void enqueue(const QStringList& idents);
    // Queues every selected flow that exists and starts as many as the limit allows; with
    // use_one_run_limit, n limits this run only.
    void run(bool use_one_run_limit, std::uint32_t n);
    void set_limit(std::uint32_t n);
    std::uint32_t limit() const;

    // Starts the flow at once, whatever the limit; a flow that is already running is left
    // as it is. Called from a receiver, run, set_limit, start_flow, task_finished and
    // start_pending take effect when that receiver returns.
    void start_flow(const QString& flow_ident);
    // The current task of a running flow is over, successful or not: the next one becomes due
    // or the flow ends.
    void task_finished(const QString& flow_ident);
    void start_pending();

    QString short_ident(const QString& ident) const;
    // The flow ident for a flow ident or a short ident; empty when the text is neither.
    QString resolve_ident(const QString& text) const;

    // Erase lines at once. A running flow that is erased counts as ended: its place goes to
    // the pending flows and flow_ended is sent for it (after the line is gone; from a receiver,
    // when that receiver returns).
    int remove_flow(const QString& flow_ident);
    void clear();

signals:
    void flow_started(const QString& flow_ident);
    void flow_ended(const QString& flow_ident);
    void task_running(const QString& flow, const QString& name, const QString& uuid);

private:
    // One piece of work that may emit a signal; all of them run from one loop (perform_steps).
    struct step {
        enum class kind {
            run,            // queue the selection, then start_pending
            set_limit,      // set the standing limit, then start_pending while flows run
            start_flow,
            task_finished,
            start_pending,  // start one pending flow if the limit allows, then come back
            announce_task,  // the rest of start_flow once flow_started has returned
            end_flow,       // emit flow_ended
        };
        step(kind k, const QString& flow) : what(k), ident(flow) {}

        kind what;
        QString ident;
        std::uint32_t n = 0;
        bool one_run = false;
        QStringList selection;
        std::shared_ptr<line> steps;
        QString name;
        QString uuid;
    };

    // Runs the steps in order, each after the calls that receivers made during the previous
    // one; inside a receiver it only collects them.
    void submit(std::vector<step> steps);
    void perform(step& s);
    void do_start_flow(const QString& ident);
    void do_task_finished(const QString& ident);
    QString make_short_ident(const QString& ident) const;
    // Takes a running flow out of the count; false when it was not running.
    bool release(const QString& ident);

    // What every task step needs of a flow, found with one hash lookup: an ordered map's
    // lookups alone would make a run's cost grow faster than its number of flows.
    struct flow_state {
        std::shared_ptr<line> steps;
        bool running = false;  // between its flow_started and its flow_ended
    };

    limiter limiter_;
    QMap<QString, std::shared_ptr<line>> flows_;
    QHash<QString, flow_state> states_;
    QMap<QString, QString> short_of_;
    QMap<QString, QString> ident_of_;
    std::uint32_t running_ = 0;
    QStringList selected_;
    QList<QString> pending_;
    bool performing_ = false;
    int performing_level_ = 0;  // the thread's event-loop depth when the steps began
    std::vector<step> work_;    // last is next
    std::vector<step> called_;  // calls made by receivers of the current step, first is first
};

}  // namespace tasks
