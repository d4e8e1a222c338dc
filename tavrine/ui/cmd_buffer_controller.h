// The console's output: the HTML fragments printed, oldest first, at most `limit` of them, and
// an animated status line drawn after them while a wait lasts. Drawing changes only what
// changed since the last drawing: new fragments are appended to the view's document, removed
// ones cut from its ends; the document is rebuilt only when someone else changed it. Cutting
// the oldest lines makes the view lay out all the others again, so when one fragment more
// than the limit comes, the oldest tenth goes in one piece. A fragment may carry an object it
// needs (a picture's file), deleted once the view no longer shows the fragment.
// Threads: everything on the GUI thread, except run, the status line's animation, which runs
// on the buffer's own thread between start_animation and stop_animation and writes only the
// status line. The mutex guards the fragments and the status line; it is released before
// buffer_updated is emitted (queued to the GUI thread when emitted by run).
#pragma once

#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class QTextDocument;
class QTextEdit;

class cmd_buffer_controller : public QThread {
    Q_OBJECT

public:
    static constexpr int default_limit = 10000;

    explicit cmd_buffer_controller(QObject* parent = nullptr);
    // Stops the animation first.
    ~cmd_buffer_controller() override;

    // At least 1; fragments beyond it go at once, oldest first.
    void set_limit(int lines);
    int limit() const;
    int count() const;

    // Starts the status line's thread with the message (plain text) and the animation kind (0
    // waiting, 1 spinning, 2 scanning); nothing while it runs.
    void start_animation(const QString& message, int kind);
    // Ends the thread and waits for it; nothing unless it runs.
    void stop_animation();
    bool animating() const { return running_; }

    void append(const QString& html);
    // As append, with a file that stays as long as the view shows the fragment.
    void append(const QString& html, std::unique_ptr<QObject> keep);
    // Nothing, not even the signal, when there is no fragment.
    void remove_last();
    void clear();

    // Brings the view up to date and scrolls it to the end.
    void render(QTextEdit* view);

signals:
    void buffer_updated();

protected:
    void run() override;

private:
    struct line {
        QString html;
        std::unique_ptr<QObject> keep;
    };

    // Under the mutex: past the limit, removes the oldest tenth (at least down to the limit).
    void trim_locked();
    // Under the mutex: removes the oldest fragment, noting whether the view shows it.
    void drop_front_locked();
    void drop_back_locked();
    // GUI thread, under the mutex.
    void rebuild(QTextDocument* doc);
    int append_to(QTextDocument* doc, const QString& html);
    void remove_head(QTextDocument* doc, int blocks);
    void remove_tail(QTextDocument* doc, int blocks);

    mutable QMutex mutex_;
    std::deque<line> lines_;
    QString status_;
    int limit_ = default_limit;
    // What the view lacks since the last drawing: the newest `unrendered` fragments are not
    // drawn yet; `dropped_front` and `dropped_back` drawn ones have gone from the ends; with
    // `reset` the view is to be emptied first.
    int unrendered_ = 0;
    int dropped_front_ = 0;
    int dropped_back_ = 0;
    bool reset_ = false;
    bool status_changed_ = false;
    // Files of fragments that have gone, deleted after the next drawing.
    std::vector<std::unique_ptr<QObject>> retired_;

    // The view as last drawn (GUI thread): blocks of each drawn fragment, oldest first, and of
    // the status line; the document's revision and block count right after drawing.
    QPointer<QTextDocument> drawn_doc_;
    std::deque<int> drawn_blocks_;
    int drawn_status_blocks_ = 0;
    int drawn_total_ = 0;
    int drawn_revision_ = -1;
    int drawn_characters_ = -1;

    // Wakes the animation's thread early when it is to end.
    QWaitCondition wake_;
    // Written before the thread starts, read by it.
    QString message_;
    int kind_ = 0;
    bool running_ = false;
};
