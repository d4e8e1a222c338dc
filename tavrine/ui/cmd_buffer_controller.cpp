/*
 * Keeps a list of HTML fragments and mirrors it into a text document with as few edits as it can.
 * append, remove_last, clear and set_limit change the list under the mutex, count what the
 * document now lacks and emit buffer_updated; render later turns those counts into cuts and
 * insertions. A second thread rewrites the status text and signals in the same way. The block
 * counts recorded at each drawing tell render where a fragment begins and ends.
 */
#include "ui/cmd_buffer_controller.h"

#include "ui/text_animations_waiting.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

cmd_buffer_controller::cmd_buffer_controller(QObject* parent) : QThread(parent) { }

cmd_buffer_controller::~cmd_buffer_controller()
{
    // The thread uses this object's members, and destroying a QThread that still runs is fatal.
    stop_animation();
}

void cmd_buffer_controller::set_limit(int lines)
{
    bool dropped = false;
    {
        QMutexLocker lock(&mutex_);
        limit_ = std::max(1, lines);
        // Taken before trimming, which would hide that anything went.
        dropped = static_cast<int>(lines_.size()) > limit_;
        trim_locked();
    }
    if (dropped)
        emit buffer_updated();
}

int cmd_buffer_controller::limit() const
{
    QMutexLocker lock(&mutex_);
    return limit_;
}

int cmd_buffer_controller::count() const
{
    QMutexLocker lock(&mutex_);
    return static_cast<int>(lines_.size());
}

void cmd_buffer_controller::start_animation(const QString& message, int kind)
{
    if (running_)
        return;
    running_ = true;
    message_ = message;
    kind_ = kind;
    start();
}

void cmd_buffer_controller::stop_animation()
{
    if (!running_)
        return;
    // Set before the mutex is taken. run tests the flag under the mutex just before it waits, so
    // it either sees the request or is already waiting and gets the wake-up; none can be lost
    // between the two.
    requestInterruption();
    {
        QMutexLocker lock(&mutex_);
        wake_.wakeAll();
    }
    // Outside the lock, because run needs the mutex once more to clear the status line.
    wait();
    running_ = false;
}

void cmd_buffer_controller::run()
{
    const std::unique_ptr<text_animations::waiting> animation = text_animations::waiting::of_kind(kind_);
    const QString message = message_.toHtmlEscaped();
    while (!isInterruptionRequested()) {
        const QString frame = animation->next();
        {
            QMutexLocker lock(&mutex_);
            // Both values go into one arg call, so a "%2" inside the message stays text and is not
            // replaced by the frame.
            status_ =
                QStringLiteral("<div style='color: gray;'>%1 <span style='font-family: mono; color: orange;'>%2</div>")
                    .arg(message, frame.toHtmlEscaped());
            status_changed_ = true;
            // The refresh period, cut short when the animation is stopped.
            if (!isInterruptionRequested())
                wake_.wait(&mutex_, 100);
        }
        // run has no event loop, so events for objects that live in this thread are delivered
        // here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        emit buffer_updated();
    }
    {
        QMutexLocker lock(&mutex_);
        status_.clear();
        // Makes render take the line away; an empty status alone would not be noticed.
        status_changed_ = true;
    }
    emit buffer_updated();
}

void cmd_buffer_controller::append(const QString& html)
{
    append(html, nullptr);
}

void cmd_buffer_controller::append(const QString& html, std::unique_ptr<QObject> keep)
{
    {
        QMutexLocker lock(&mutex_);
        lines_.push_back({html, std::move(keep)});
        ++unrendered_;
        trim_locked();
    }
    // Emitted after unlocking: a slot that calls render directly would otherwise block on the
    // mutex, which is not recursive.
    emit buffer_updated();
}

void cmd_buffer_controller::remove_last()
{
    {
        QMutexLocker lock(&mutex_);
        if (lines_.empty())
            return;
        drop_back_locked();
    }
    emit buffer_updated();
}

void cmd_buffer_controller::clear()
{
    {
        QMutexLocker lock(&mutex_);
        if (lines_.empty())
            return;
        // The drawn document may still refer to these objects, so they wait in retired_ for the
        // next drawing.
        for (line& l : lines_)
            if (l.keep)
                retired_.push_back(std::move(l.keep));
        lines_.clear();
        // The counts describe differences from a drawing that reset_ now discards.
        unrendered_ = 0;
        dropped_front_ = 0;
        dropped_back_ = 0;
        reset_ = true;
    }
    emit buffer_updated();
}

void cmd_buffer_controller::trim_locked()
{
    if (static_cast<int>(lines_.size()) <= limit_)
        return;
    // With a limit of 10000, fragment 10001 leaves 9000 and 1001 go. Below a limit of 10 the
    // division gives 0, and only the excess goes.
    const int keep = limit_ - limit_ / 10;
    while (static_cast<int>(lines_.size()) > keep)
        drop_front_locked();
}

// Unless a reset is pending, drawn_blocks_ has one entry per drawn fragment still listed plus
// dropped_front_ and dropped_back_; both drop methods keep this so.
void cmd_buffer_controller::drop_front_locked()
{
    // The oldest fragment is drawn unless every fragment is still waiting to be drawn.
    if (static_cast<int>(lines_.size()) > unrendered_)
        ++dropped_front_;
    else
        --unrendered_;
    if (lines_.front().keep)
        retired_.push_back(std::move(lines_.front().keep));
    lines_.pop_front();
}

// Undrawn fragments are the newest, so the last one is undrawn whenever there are any.
void cmd_buffer_controller::drop_back_locked()
{
    if (unrendered_ > 0)
        --unrendered_;
    else
        ++dropped_back_;
    if (lines_.back().keep)
        retired_.push_back(std::move(lines_.back().keep));
    lines_.pop_back();
}

void cmd_buffer_controller::render(QTextEdit* view)
{
    // Declared outside the lock, so the retired objects are destroyed after the drawing and with
    // the mutex released.
    std::vector<std::unique_ptr<QObject>> gone;
    {
        QMutexLocker lock(&mutex_);
        QTextDocument* doc = view->document();
        // The document as this buffer left it, or changed by someone else (cleared, replaced).
        const bool as_drawn = drawn_doc_ == doc && doc->revision() == drawn_revision_ &&
            doc->characterCount() == drawn_characters_ && doc->blockCount() == std::max(1, drawn_total_);
        if (!as_drawn || reset_) {
            rebuild(doc);
        } else {
            // The status line stands last, so it must go before the end is touched. Cuts at the
            // front alone leave it in place.
            const bool tail_changed = status_changed_ || unrendered_ > 0 || dropped_back_ > 0;
            if (tail_changed && drawn_status_blocks_ > 0) {
                remove_tail(doc, drawn_status_blocks_);
                drawn_status_blocks_ = 0;
            }
            int blocks = 0;
            // Old fragments leave the end before new ones are added, or the cut would hit the new
            // ones. The blocks are summed to make one cut.
            for (; dropped_back_ > 0; --dropped_back_) {
                blocks += drawn_blocks_.back();
                drawn_blocks_.pop_back();
            }
            remove_tail(doc, blocks);
            blocks = 0;
            for (; dropped_front_ > 0; --dropped_front_) {
                blocks += drawn_blocks_.front();
                drawn_blocks_.pop_front();
            }
            remove_head(doc, blocks);
            for (auto it = lines_.end() - unrendered_; it != lines_.end(); ++it)
                drawn_blocks_.push_back(append_to(doc, it->html));
            if (tail_changed && !status_.isEmpty())
                drawn_status_blocks_ = append_to(doc, status_);
        }
        unrendered_ = 0;
        status_changed_ = false;
        // Recorded after the last edit; a later difference means that someone else changed the
        // document.
        drawn_revision_ = doc->revision();
        drawn_characters_ = doc->characterCount();
        gone.swap(retired_);
    }
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

void cmd_buffer_controller::rebuild(QTextDocument* doc)
{
    // Every edit would otherwise stay in the document's undo stack for good.
    doc->setUndoRedoEnabled(false);
    doc->clear();
    drawn_doc_ = doc;
    drawn_blocks_.clear();
    drawn_status_blocks_ = 0;
    drawn_total_ = 0;
    for (const line& l : lines_)
        drawn_blocks_.push_back(append_to(doc, l.html));
    if (!status_.isEmpty())
        drawn_status_blocks_ = append_to(doc, status_);
    // Everything listed has just been drawn. Counts left over would make the next render cut live
    // fragments.
    dropped_front_ = 0;
    dropped_back_ = 0;
    reset_ = false;
}

int cmd_buffer_controller::append_to(QTextDocument* doc, const QString& html)
{
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    // Even an empty document has one block, which the first fragment takes over. Later ones open a
    // new block with plain formats, so that nothing carries over from the fragment before.
    if (drawn_total_ > 0) {
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    } else {
        c.setBlockFormat(QTextBlockFormat());
        c.setBlockCharFormat(QTextCharFormat());
    }
    const int before = doc->blockCount();
    c.insertHtml(html);
    // The block opened above is already in before, hence the 1: from 4 to 6 blocks makes 3.
    const int blocks = doc->blockCount() - before + 1;
    drawn_total_ += blocks;
    return blocks;
}

void cmd_buffer_controller::remove_tail(QTextDocument* doc, int blocks)
{
    if (blocks <= 0)
        return;
    // Of 10 blocks with 3 to go, this is 7, the number of the first block removed.
    const int first = doc->blockCount() - blocks;
    QTextCursor c(doc);
    if (first <= 0) {
        c.select(QTextCursor::Document);
        c.removeSelectedText();
    } else {
        // From the end of the block before, so that the blocks kept keep their formats.
        c.setPosition(doc->findBlockByNumber(first).position() - 1);
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    drawn_total_ -= blocks;
}

void cmd_buffer_controller::remove_head(QTextDocument* doc, int blocks)
{
    if (blocks <= 0)
        return;
    // No block would be kept to take formats from. remove_tail also adjusts drawn_total_, so
    // return at once.
    if (blocks >= doc->blockCount()) {
        remove_tail(doc, blocks);
        return;
    }
    // The first block kept merges into the first block removed: it takes back its formats.
    const QTextBlock kept = doc->findBlockByNumber(blocks);
    const QTextBlockFormat format = kept.blockFormat();
    const QTextCharFormat char_format = kept.charFormat();
    QTextCursor c(doc);
    // A new cursor is anchored at 0, so this selects everything before the kept block.
    c.setPosition(kept.position(), QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.setBlockFormat(format);
    c.setBlockCharFormat(char_format);
    drawn_total_ -= blocks;
}
