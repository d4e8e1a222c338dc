#include "model/tasks/task_manager.h"

#include <QRegularExpression>
#include <QThread>
#include <algorithm>

namespace tasks {

void manager::limiter::set(int selector, std::uint32_t n)
{
    if (selector == 1) {
        limit = n;
    } else if (selector == 0) {
        one_run_limit = n;
        one_run = true;
    }
}

bool manager::limiter::can_start() const
{
    const std::uint32_t n = in_force();
    return (n == 0 || n > running) && (capacity == 0 || capacity > running);
}

manager::manager(QObject* parent) : QObject(parent) { }

manager::~manager() = default;

std::shared_ptr<line> manager::add_flow(const QString& ident)
{
    auto l = std::make_shared<line>(ident);
    flows_.insert(ident, l);
    // A running flow whose line is replaced still runs until its current task is reported.
    flow_state& state = states_[ident];
    state.steps = l;
    if (!state.running)
        forget_keys(ident);
    const QString short_id = make_short_ident(ident);
    if (!short_id.isEmpty()) {
        short_of_.insert(ident, short_id);
        ident_of_.insert(short_id, ident);
    }
    return l;
}

std::shared_ptr<line> manager::flow(const QString& ident) const
{
    const auto it = states_.constFind(ident);
    return it == states_.cend() ? nullptr : it->steps;
}

bool manager::contains(const QString& ident) const
{
    return states_.contains(ident);
}

QStringList manager::flow_idents() const
{
    return flows_.keys();
}

int manager::flow_count() const
{
    return flows_.size();
}

int manager::selected_count() const
{
    return selected_.size();
}

std::uint32_t manager::running_count() const
{
    return running_;
}

bool manager::is_running(const QString& ident) const
{
    const auto it = states_.constFind(ident);
    return it != states_.cend() && it->running;
}

void manager::enqueue(const QStringList& idents)
{
    selected_ = idents;
}

void manager::run(bool use_one_run_limit, std::uint32_t n)
{
    step s{step::kind::run, QString()};
    s.one_run = use_one_run_limit;
    s.n = n;
    s.selection = selected_;
    submit({std::move(s)});
}

void manager::set_limit(std::uint32_t n)
{
    step s{step::kind::set_limit, QString()};
    s.n = n;
    submit({std::move(s)});
}

std::uint32_t manager::limit() const
{
    return limiter_.in_force();
}

void manager::set_capacity(std::uint32_t n)
{
    limiter_.capacity = n;
}

std::uint32_t manager::capacity() const
{
    return limiter_.capacity;
}

void manager::add_device_key(const QString& flow_ident, const QString& key)
{
    const auto it = states_.constFind(flow_ident);
    if (it == states_.cend() || key.isEmpty() || it->keys.contains(key))
        return;
    // Flows that share a key work on one device: what one learns about it (its serial) holds
    // for all of them, also for those that have not started yet.
    QSet<QString> group{flow_ident};
    for (const QString& known : it->keys)
        group.unite(flows_by_key_.value(known));
    for (const QString& ident : qAsConst(group)) {
        const auto member = states_.find(ident);
        if (member == states_.end() || member->keys.contains(key))
            continue;
        member->keys.append(key);
        flows_by_key_[key].insert(ident);
        // A running flow takes a free key at once; a held one it waits for at its next task.
        if (member->running && !holders_.contains(key))
            holders_.insert(key, ident);
    }
}

void manager::forget_keys(const QString& ident)
{
    const auto it = states_.find(ident);
    if (it == states_.end())
        return;
    for (const QString& key : qAsConst(it->keys)) {
        const auto flows = flows_by_key_.find(key);
        if (flows == flows_by_key_.end())
            continue;
        flows->remove(ident);
        if (flows->isEmpty())
            flows_by_key_.erase(flows);
    }
    it->keys.clear();
}

QStringList manager::drop_pending()
{
    QStringList dropped = pending_;
    pending_.clear();
    return dropped;
}

QString manager::key_holder_for(const QString& ident) const
{
    const auto it = states_.constFind(ident);
    if (it == states_.cend())
        return {};
    for (const QString& key : it->keys) {
        const QString holder = holders_.value(key);
        if (!holder.isEmpty() && holder != ident)
            return holder;
    }
    return {};
}

bool manager::may_wait(const QString& ident) const
{
    // Every flow waits for at most one other, so the chain ends at a flow that goes on, or
    // comes back to ident; its length is bounded by the number of running flows.
    QString next = key_holder_for(ident);
    for (std::uint32_t steps = 0; !next.isEmpty() && steps <= running_; ++steps) {
        if (next == ident)
            return false;
        const auto it = states_.constFind(next);
        if (it == states_.cend() || !it->waiting)
            return true;
        next = key_holder_for(next);
    }
    return next.isEmpty();
}

void manager::claim_keys(const QString& ident)
{
    const auto it = states_.constFind(ident);
    if (it == states_.cend())
        return;
    for (const QString& key : it->keys)
        if (!holders_.contains(key))
            holders_.insert(key, ident);
}

void manager::resume_waiting()
{
    QStringList ready;
    for (const QString& ident : qAsConst(waiting_))
        if (key_holder_for(ident).isEmpty())
            ready << ident;
    std::sort(ready.begin(), ready.end());
    for (const QString& ident : qAsConst(ready)) {
        const auto it = states_.find(ident);
        // An earlier one of this round may have taken a key this one waits for.
        if (it == states_.end() || !it->waiting || !key_holder_for(ident).isEmpty())
            continue;
        it->waiting = false;
        waiting_.remove(ident);
        claim_keys(ident);
        const std::shared_ptr<line> l = it->steps;
        if (!l->has_current())
            continue;
        step announce{step::kind::announce_task, ident};
        announce.steps = l;
        announce.name = l->current_task().type();
        announce.uuid = l->current_task().uuid();
        work_.push_back(std::move(announce));
    }
}

void manager::start_flow(const QString& flow_ident)
{
    submit({step{step::kind::start_flow, flow_ident}});
}

void manager::task_finished(const QString& flow_ident)
{
    submit({step{step::kind::task_finished, flow_ident}});
}

void manager::start_pending()
{
    submit({step{step::kind::start_pending, QString()}});
}

void manager::submit(std::vector<step> steps)
{
    // A call from an event loop that a receiver runs (a question to the user, say) is no call
    // of that receiver: it runs at once, apart from the work waiting around it, so the other
    // flows move on while the receiver waits.
    const int level = QThread::currentThread()->loopLevel();
    if (performing_ && level <= performing_level_) {
        for (step& s : steps) {
            called_.push_back(std::move(s));
        }
        return;
    }
    struct outer_work {
        manager& m;
        std::vector<step> work;
        std::vector<step> called;
        bool performing;
        int level;
        // Also when a receiver throws: nothing half done stays behind for the next call.
        ~outer_work()
        {
            m.work_.swap(work);
            m.called_.swap(called);
            m.performing_ = performing;
            m.performing_level_ = level;
        }
    } outer{*this, {}, {}, performing_, performing_level_};
    outer.work.swap(work_);
    outer.called.swap(called_);
    performing_ = true;
    performing_level_ = level;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        work_.push_back(std::move(*it));
    }
    while (!work_.empty()) {
        step s = std::move(work_.back());
        work_.pop_back();
        perform(s);
        // What the receivers asked for during this step comes before the rest of the work,
        // exactly where a nested call would have run it.
        while (!called_.empty()) {
            work_.push_back(std::move(called_.back()));
            called_.pop_back();
        }
    }
}

void manager::perform(step& s)
{
    switch (s.what) {
    case step::kind::run:
        if (s.one_run) {
            limiter_.set(0, s.n);
        }
        for (const QString& ident : qAsConst(s.selection)) {
            if (states_.contains(ident)) {
                pending_.append(ident);
            }
        }
        work_.push_back(step{step::kind::start_pending, QString()});
        break;
    case step::kind::set_limit:
        limiter_.set(1, s.n);
        if (running_ != 0) {
            work_.push_back(step{step::kind::start_pending, QString()});
        }
        break;
    case step::kind::start_flow:
        do_start_flow(s.ident);
        break;
    case step::kind::task_finished:
        do_task_finished(s.ident);
        break;
    case step::kind::start_pending:
        if (!pending_.isEmpty() && limiter_.can_start()) {
            // The first flow in order whose device no running flow works on; the others keep
            // their places until it is free.
            for (int i = 0; i < pending_.size(); ++i) {
                if (key_holder_for(pending_.at(i)).isEmpty()) {
                    work_.push_back(step{step::kind::start_pending, QString()});
                    do_start_flow(pending_.takeAt(i));
                    break;
                }
            }
        } else if (pending_.isEmpty()) {
            limiter_.clear_one_run();
        }
        break;
    case step::kind::resume:
        resume_waiting();
        break;
    case step::kind::announce_task: {
        // A receiver of flow_started may already have finished, removed or replaced the flow;
        // then this task is no longer the one that is due.
        const auto now = states_.constFind(s.ident);
        if (now != states_.cend() && now->running && !now->waiting && now->steps == s.steps && s.steps->has_current() &&
            s.steps->current_task().uuid() == s.uuid) {
            emit task_running(s.ident, s.name, s.uuid);
        }
        break;
    }
    case step::kind::end_flow:
        emit flow_ended(s.ident);
        break;
    }
}

void manager::do_start_flow(const QString& ident)
{
    const auto it = states_.find(ident);
    // Advancing a running flow again would drop its current task unfinished and count the
    // flow twice.
    if (it == states_.end() || it->running) {
        return;
    }
    const std::shared_ptr<line> l = it->steps;
    l->advance();
    if (l->queue_size() == 0) {
        return;
    }
    it->running = true;
    ++running_;
    ++limiter_.running;
    // Started whatever the keys (start_flow): then its first task waits for the device.
    const QString holder = key_holder_for(ident);
    if (!holder.isEmpty() && may_wait(ident)) {
        it->waiting = true;
        waiting_.insert(ident);
        emit flow_started(ident);
        emit flow_waiting(ident, holder);
        return;
    }
    claim_keys(ident);
    step announce{step::kind::announce_task, ident};
    announce.steps = l;
    announce.name = l->current_task().type();
    announce.uuid = l->current_task().uuid();
    work_.push_back(std::move(announce));
    emit flow_started(ident);
}

void manager::do_task_finished(const QString& ident)
{
    const auto it = states_.find(ident);
    // Only a running flow has a task that can finish; anything else (a flow that was
    // removed meanwhile, or one that never started) must not move the count.
    if (it == states_.end() || !it->running) {
        return;
    }
    const std::shared_ptr<line> l = it->steps;
    l->advance();
    if (l->has_current()) {
        // The flow has learnt that another running flow works on its device: its next task
        // waits until that flow has ended (resume_waiting).
        const QString holder = key_holder_for(ident);
        if (!holder.isEmpty() && may_wait(ident)) {
            it->waiting = true;
            waiting_.insert(ident);
            emit flow_waiting(ident, holder);
            return;
        }
        claim_keys(ident);
        const task& current = l->current_task();
        emit task_running(ident, current.type(), current.uuid());
        return;
    }
    release(ident);
    // The freed place goes to a pending flow before the end is announced, and flows that
    // waited for this device go on first.
    work_.push_back(step{step::kind::end_flow, ident});
    work_.push_back(step{step::kind::start_pending, QString()});
    work_.push_back(step{step::kind::resume, QString()});
}

QString manager::short_ident(const QString& ident) const
{
    return short_of_.value(ident);
}

QString manager::resolve_ident(const QString& text) const
{
    if (states_.contains(text)) {
        return text;
    }
    return ident_of_.value(text);
}

int manager::remove_flow(const QString& flow_ident)
{
    // Receivers of the signals below may drop whatever the caller's text refers to.
    const QString ident = flow_ident;
    const int erased = flows_.remove(ident);
    const bool was_running = release(ident);
    forget_keys(ident);
    states_.remove(ident);
    pending_.removeAll(ident);
    if (was_running) {
        submit({step{step::kind::resume, QString()}, step{step::kind::start_pending, QString()},
                step{step::kind::end_flow, ident}});
    }
    return erased;
}

void manager::clear()
{
    QStringList ended;
    for (auto it = states_.cbegin(); it != states_.cend(); ++it) {
        if (it->running) {
            ended << it.key();
        }
    }
    std::sort(ended.begin(), ended.end());
    for (const QString& ident : qAsConst(ended)) {
        release(ident);
    }
    flows_.clear();
    states_.clear();
    pending_.clear();
    holders_.clear();
    waiting_.clear();
    flows_by_key_.clear();
    if (ended.isEmpty()) {
        return;
    }
    std::vector<step> steps{step{step::kind::start_pending, QString()}};
    for (const QString& ident : qAsConst(ended)) {
        steps.push_back(step{step::kind::end_flow, ident});
    }
    submit(std::move(steps));
}

QString manager::make_short_ident(const QString& ident) const
{
    static const QRegularExpression separators(QStringLiteral("[\\-\\{\\}]"));
    QString cleaned = ident;
    cleaned.remove(separators);
    const int length = cleaned.size();
    if (length < 4) {
        // Ever shorter tails; the empty tail at the end means no short ident.
        for (int i = 0; i < length; ++i) {
            const QString piece = cleaned.mid(i);
            if (!ident_of_.contains(piece)) {
                return piece;
            }
        }
        return QString();
    }
    for (int i = 0; i < length - 4; ++i) {
        const QString piece = cleaned.mid(i, 4);
        if (!ident_of_.contains(piece)) {
            return piece;
        }
    }
    return QString();
}

bool manager::release(const QString& ident)
{
    const auto it = states_.find(ident);
    if (it == states_.end() || !it->running) {
        return false;
    }
    it->running = false;
    it->waiting = false;
    waiting_.remove(ident);
    --running_;
    --limiter_.running;
    for (const QString& key : qAsConst(it->keys))
        if (holders_.value(key) == ident)
            holders_.remove(key);
    return true;
}

}  // namespace tasks
