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
#include <QSet>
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
        // What the process can hold at once (descriptors, threads), whatever the limit; 0: no bound.
        std::uint32_t capacity = 0;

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
    // No more flows than n run at once, whatever the limit, because the process could not hold
    // their resources; the rest wait for their turn as under a limit. 0: no such bound.
    void set_capacity(std::uint32_t n);
    std::uint32_t capacity() const;

    // A key of the device a flow works on (its address and port; its serial once known). No two
    // running flows hold one key: a pending flow whose key a running flow holds is passed over
    // until that flow has ended, and a running flow that learns a key another running flow holds
    // waits before its next task until that flow has ended (unless the other waits for it in
    // turn). A key that one flow learns is learnt by every flow that shares a key with it. A new
    // line of the same ident starts without keys.
    void add_device_key(const QString& flow_ident, const QString& key);
    // Takes every flow that waits for its turn out of the run; they never start. Returns them in
    // the order they would have started.
    QStringList drop_pending();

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
    // The flow's next task waits until holder, which works on the same device, has ended.
    void flow_waiting(const QString& flow, const QString& holder);

private:
    // One piece of work that may emit a signal; all of them run from one loop (perform_steps).
    struct step {
        enum class kind {
            run,  // queue the selection, then start_pending
            set_limit,  // set the standing limit, then start_pending while flows run
            start_flow,
            task_finished,
            start_pending,  // start one pending flow if the limit allows, then come back
            resume,  // announce the tasks of flows whose keys have become free
            announce_task,  // the rest of start_flow once flow_started has returned
            end_flow,  // emit flow_ended
        };
        step(kind k, const QString& flow) : what(k), ident(flow) { }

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
    // Takes a running flow out of the count and gives its keys up; false when it was not running.
    bool release(const QString& ident);
    // The running flow other than ident that holds one of ident's keys; empty when none does.
    QString key_holder_for(const QString& ident) const;
    // ident may wait for the holder of its keys: no flow in the chain of waits behind that
    // holder waits for ident.
    bool may_wait(const QString& ident) const;
    void claim_keys(const QString& ident);
    // Drops the flow's keys and its entries in flows_by_key_.
    void forget_keys(const QString& ident);
    // Announces the current task of every flow that waited for a key and can go on now.
    void resume_waiting();

    // What every task step needs of a flow, found with one hash lookup: an ordered map's
    // lookups alone would make a run's cost grow faster than its number of flows.
    struct flow_state {
        std::shared_ptr<line> steps;
        bool running = false;  // between its flow_started and its flow_ended
        bool waiting = false;  // running, its current task held back until a key is free
        QStringList keys;
    };

    limiter limiter_;
    QMap<QString, std::shared_ptr<line>> flows_;
    QHash<QString, flow_state> states_;
    QMap<QString, QString> short_of_;
    QMap<QString, QString> ident_of_;
    std::uint32_t running_ = 0;
    QStringList selected_;
    QList<QString> pending_;
    QHash<QString, QString> holders_;  // device key -> the running flow that holds it
    QSet<QString> waiting_;  // running flows whose current task waits for a key
    QHash<QString, QSet<QString>> flows_by_key_;  // device key -> every flow that has it
    bool performing_ = false;
    int performing_level_ = 0;  // the thread's event-loop depth when the steps began
    std::vector<step> work_;  // last is next
    std::vector<step> called_;  // calls made by receivers of the current step, first is first
};

}  // namespace tasks
