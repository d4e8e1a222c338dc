#include "ui/log_view.h"

#include "ui/cmd_buffer_controller.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Space between the text and the view's left and right edges, as the plain-text views keep.
const int text_margin = 4;

}  // namespace

log_view::log_view(QWidget* parent) : QAbstractScrollArea(parent), rows_(cmd_buffer_controller::default_limit)
{
    setFocusPolicy(Qt::StrongFocus);
    // Rows wrap at the view's width, so there is never anything to the right.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setSingleStep(1);
    update_scroll_range();
}

log_view::~log_view() = default;

void log_view::set_limit(int rows)
{
    QScrollBar* bar = verticalScrollBar();
    const bool following = at_end();
    const int top = bar->value();
    const qint64 dropped = rows_.dropped();
    rows_.set_limit(rows);
    update_scroll_range();
    bar->setValue(following ? bar->maximum() : std::max<qint64>(0, top - (rows_.dropped() - dropped)));
    viewport()->update();
}

void log_view::append_rows(const QStringList& texts)
{
    QScrollBar* bar = verticalScrollBar();
    const bool following = at_end();
    const int top = bar->value();
    int dropped = 0;
    for (const QString& text : texts)
        dropped += rows_.append(text) ? 1 : 0;
    update_scroll_range();
    // Scrolled up, the same rows stay in view: the top row moves up by the rows that went before
    // it (or it went itself, and the oldest row kept is at the top).
    bar->setValue(following ? bar->maximum() : std::max(0, top - dropped));
    viewport()->update();
}

void log_view::clear()
{
    rows_.clear();
    anchor_ = current_ = -1;
    update_scroll_range();
    viewport()->update();
}

QString log_view::row(int index) const
{
    return index >= 0 && index < rows_.size() ? rows_.at(index).text : QString();
}

QString log_view::shown_text(int index) const
{
    const QString text = row(index);
    if (text.size() <= shown_characters)
        return text;
    // The cut never parts the two halves of a character outside the Basic Multilingual Plane.
    const int head = text.at(shown_characters - 1).isHighSurrogate() ? shown_characters - 1 : shown_characters;
    return text.left(head) + tr(" … [%n characters in all; Copy takes the whole row]", nullptr, text.size());
}

int log_view::row_at(const QPoint& pos) const
{
    if (pos.y() < 0)
        return -1;
    int y = 0;
    for (int index = verticalScrollBar()->value(); index < rows_.size() && y < viewport()->height(); ++index) {
        y += row_height(index);
        if (pos.y() < y)
            return index;
    }
    return -1;
}

QRect log_view::row_rect(int index) const
{
    if (index < verticalScrollBar()->value() || index >= rows_.size())
        return {};
    int y = 0;
    for (int above = verticalScrollBar()->value(); above < index; ++above) {
        y += row_height(above);
        if (y >= viewport()->height())
            return {};
    }
    return {0, y, viewport()->width(), row_height(index)};
}

void log_view::select_rows(int first, int last)
{
    if (first < 0 || last < 0 || rows_.empty()) {
        anchor_ = current_ = -1;
    } else {
        anchor_ = rows_.dropped() + std::min(first, rows_.size() - 1);
        current_ = rows_.dropped() + std::min(last, rows_.size() - 1);
    }
    viewport()->update();
}

void log_view::select_all()
{
    select_rows(0, rows_.size() - 1);
}

QString log_view::selected_text() const
{
    QStringList texts;
    for (qint64 number = first_selected(); number <= last_selected(); ++number)
        texts.append(rows_.at(int(number - rows_.dropped())).text);
    return texts.join(QLatin1Char('\n'));
}

void log_view::copy() const
{
    if (first_selected() <= last_selected())
        QGuiApplication::clipboard()->setText(selected_text());
}

bool log_view::event(QEvent* event)
{
    // The window's own shortcuts (Ctrl+A adds a device) give way to copying and selecting while
    // the view has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void log_view::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const int bottom = viewport()->height();
    int y = 0;
    for (int index = verticalScrollBar()->value(); index < rows_.size() && y < bottom; ++index) {
        QTextLayout layout;
        const int height = lay_out(index, layout);
        const bool chosen = selected(index);
        if (chosen)
            painter.fillRect(QRect(0, y, viewport()->width(), height), palette().highlight());
        painter.setPen(palette().color(chosen ? QPalette::HighlightedText : QPalette::Text));
        layout.draw(&painter, QPointF(text_margin, y));
        y += height;
    }
}

void log_view::resizeEvent(QResizeEvent* event)
{
    const bool following = at_end();
    QAbstractScrollArea::resizeEvent(event);
    if (viewport()->width() != laid_out_width_) {
        laid_out_width_ = viewport()->width();
        rows_.forget_heights();
    }
    update_scroll_range();
    if (following)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void log_view::changeEvent(QEvent* event)
{
    // A long row's mark is in the interface's language.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::LanguageChange) {
        const bool following = at_end();
        rows_.forget_heights();
        update_scroll_range();
        if (following)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}

void log_view::mousePressEvent(QMouseEvent* event)
{
    const int index = row_at(event->pos());
    if (event->button() == Qt::LeftButton) {
        if (index < 0)
            anchor_ = current_ = -1;
        else if (event->modifiers() & Qt::ShiftModifier && anchor_ >= 0)
            current_ = rows_.dropped() + index;
        else
            anchor_ = current_ = rows_.dropped() + index;
        viewport()->update();
    } else if (event->button() == Qt::RightButton && index >= 0 && !selected(index)) {
        // The context menu's Copy takes the row it was opened on.
        select_rows(index, index);
    }
    event->accept();
}

void log_view::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0)
        return;
    const int index = row_at(event->pos());
    if (index >= 0 && rows_.dropped() + index != current_) {
        current_ = rows_.dropped() + index;
        viewport()->update();
    }
    event->accept();
}

void log_view::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        select_all();
    else
        QAbstractScrollArea::keyPressEvent(event);
}

void log_view::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copying = menu.addAction(tr("Copy"), this, &log_view::copy);
    copying->setShortcut(QKeySequence::Copy);
    copying->setEnabled(first_selected() <= last_selected());
    menu.exec(event->globalPos());
}

int log_view::text_width() const
{
    return std::max(1, viewport()->width() - 2 * text_margin);
}

int log_view::lay_out(int index, QTextLayout& layout) const
{
    // A text of several lines stays one row, its lines shown apart.
    QString shown = shown_text(index);
    if (shown.contains(QLatin1Char('\n')))
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(shown);
    layout.setFont(font());
    QTextOption option;
    // A word longer than the width breaks inside rather than being cut.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(text_width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    log_view_rows::row& row = rows_.at(index);
    row.height = std::max(int(std::ceil(y)), fontMetrics().height());
    return row.height;
}

int log_view::row_height(int index) const
{
    const int known = rows_.at(index).height;
    if (known >= 0)
        return known;
    QTextLayout layout;
    return lay_out(index, layout);
}

void log_view::update_scroll_range()
{
    // The last top row is the first of the rows that fit at the bottom, found from the end: only
    // the last screenful is laid out. A last row taller than the view is the top row itself.
    const int rows = rows_.size();
    int top = rows;
    int used = 0;
    while (top > 0 && used + row_height(top - 1) <= viewport()->height()) {
        used += row_height(top - 1);
        --top;
    }
    if (top == rows && rows > 0)
        --top;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, top);
    bar->setPageStep(std::max(1, rows - top));
}

bool log_view::at_end() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

bool log_view::selected(int index) const
{
    const qint64 number = rows_.dropped() + index;
    return number >= first_selected() && number <= last_selected();
}

qint64 log_view::first_selected() const
{
    if (anchor_ < 0)
        return 0;
    return std::max(std::min(anchor_, current_), rows_.dropped());
}

qint64 log_view::last_selected() const
{
    if (anchor_ < 0)
        return -1;
    return std::min(std::max(anchor_, current_), rows_.dropped() + rows_.size() - 1);
}
