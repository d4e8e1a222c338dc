#include "model/log/log_history.h"

#include <utility>

namespace {

// An empty filter list matches nothing; tags compare case-sensitively.
bool matches(const QStringList& sources, const QStringList& filters)
{
    for (const QString& source : sources) {
        if (filters.contains(source, Qt::CaseSensitive))
            return true;
    }
    return false;
}

}  // namespace

log_history::log_history() = default;

log_history::~log_history() = default;

void log_history::append(const QString& text, const QStringList& sources)
{
    records_.append(record{text, sources});

    // Callbacks may attach, detach or refilter views; walking a copy keeps the walk valid.
    const QMap<const QObject*, receiver> current = receivers_;
    for (const receiver& r : current) {
        if (r.append && matches(sources, r.filters))
            r.append(text);
    }
}

void log_history::attach(const QObject* widget, const QStringList& filters, append_callback append,
                         clear_callback clear, bool clear_now)
{
    if (receivers_.contains(widget))
        return;
    receivers_.insert(widget, receiver{filters, std::move(append), clear});
    // Stored first, so a clear callback that asks for a replay already finds the view.
    if (clear_now && clear)
        clear();
}

void log_history::set_filters(const QObject* widget, const QStringList& filters)
{
    auto it = receivers_.find(widget);
    if (it == receivers_.end())
        return;
    it->filters = filters;
    // A copy, because the callback may detach the view and destroy the stored one.
    const clear_callback clear = it->clear;
    if (clear)
        clear();
}

void log_history::replay(const QObject* widget, const append_callback& append, const clear_callback& clear) const
{
    const auto it = receivers_.constFind(widget);
    if (it == receivers_.constEnd())
        return;
    const QStringList filters = it->filters;
    const QList<record> stored = records_;
    if (clear)
        clear();
    if (!append)
        return;
    for (const record& r : stored) {
        if (matches(r.sources, filters))
            append(r.text);
    }
}

void log_history::detach(const QObject* widget)
{
    receivers_.remove(widget);
}

QStringList log_history::filters(const QObject* widget) const
{
    return receivers_.value(widget).filters;
}
