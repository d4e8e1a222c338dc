// Every log text of the session with the tags it was logged under, and the log views that
// receive the texts whose tags meet their filters.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// No lock of its own: the writer appends under its log-line mutex, views are managed on the
// GUI thread. A view is known only by its address, which is never dereferenced.
class log_history {
public:
    using append_callback = std::function<void(const QString&)>;
    using clear_callback = std::function<void()>;

    struct record {
        QString text;
        QStringList sources;
    };

    struct receiver {
        QStringList filters;
        append_callback append;
        clear_callback clear;
    };

    log_history();
    virtual ~log_history();

    // Stores the text and hands it to every view whose filters match one of its sources.
    void append(const QString& text, const QStringList& sources);

    // Keeps the first registration of a view; clear_now calls the given clear once afterwards.
    void attach(const QObject* widget, const QStringList& filters, append_callback append, clear_callback clear,
                bool clear_now);
    // Replaces the view's filters and calls its stored clear; sends no stored texts itself.
    void set_filters(const QObject* widget, const QStringList& filters);
    // Calls the given clear, then the given append with every stored matching text, oldest first.
    void replay(const QObject* widget, const append_callback& append, const clear_callback& clear) const;
    void detach(const QObject* widget);
    QStringList filters(const QObject* widget) const;

private:
    QList<record> records_;
    QMap<const QObject*, receiver> receivers_;
};
