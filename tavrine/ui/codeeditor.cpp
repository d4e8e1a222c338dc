/*
 * Keeps a line-number area in step with a plain text editor and handles its comment and zoom keys.
 * The area lies in a left margin of the viewport: update_lines_width sets the margin and
 * place_lines fits the child widget into it, both from line_numbers_width, so the two agree.
 * Scrolls and repaints of the text arrive through update_line_numbers, and the child's paint event
 * comes back to paint_line_numbers, because only the editor can reach its block geometry.
 */
#include "ui/codeeditor.h"

#include "ui/codeeditor_lines.h"
#include "ui/codehighlighter.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>

namespace {

// The marker drawn for a macro command at the start of a line; none for other lines.
QString macro_marker(const QString& text)
{
    // Only the start of the trimmed line is compared, so indentation and arguments do not matter:
    // "  macro.run x" gets the run marker.
    const QString line = text.trimmed();
    if (line.startsWith(QLatin1String("macro.record")))
        return QString::fromUtf8("\xF0\x9F\x94\xB4");
    if (line.startsWith(QLatin1String("macro.stop")))
        return QString::fromUtf8("\xF0\x9F\x9F\xA9");
    if (line.startsWith(QLatin1String("macro.run")))
        return QString::fromUtf8("\xE2\x9E\xA1");
    return QString();
}

}  // namespace

codeeditor::codeeditor(QWidget* parent) : QPlainTextEdit(parent)
{
    editor_font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    numbers_font_ = editor_font_;
    numbers_font_.setWeight(75);
    setFont(editor_font_);
    // The area must exist before the first update_lines_width, which places it.
    lines_ = new codeeditor_lines(this);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &codeeditor::update_lines_width);
    connect(this, &QPlainTextEdit::updateRequest, this, &codeeditor::update_line_numbers);
    update_lines_width(0);
    highlighter_ = new codehighlighter(document());
}

codeeditor::~codeeditor() = default;

void codeeditor::set_highlighting(bool on)
{
    if (on && highlighter_ == nullptr) {
        highlighter_ = new codehighlighter(document());
    } else if (!on && highlighter_ != nullptr) {
        // Destroying the highlighter also removes its colours from the document. A null pointer is
        // what highlighting() reads as off.
        delete highlighter_;
        highlighter_ = nullptr;
    }
}

void codeeditor::set_macro_markers(bool on)
{
    macro_markers_ = on;
    update_lines_width(0);
}

int codeeditor::line_numbers_width() const
{
    // For 120 lines n goes 120, 12, 1, giving 3 digits. With digits and spaces 7 pixels wide that
    // is 15 + 21 = 36, and 36 + 14 + 5 = 55 with markers.
    int digits = 1;
    for (int n = std::max(1, blockCount()); n >= 10; n /= 10)
        ++digits;
    const QFontMetrics metrics(numbers_font_);
    int width = 15 + digits * metrics.horizontalAdvance(QLatin1Char('9'));
    if (macro_markers_)
        width += 2 * metrics.horizontalAdvance(QLatin1Char(' ')) + 5;
    return width;
}

void codeeditor::update_lines_width(int)
{
    setViewportMargins(line_numbers_width(), 0, 0, 0);
    place_lines();
}

void codeeditor::place_lines()
{
    // Taken from the whole widget's contents, not the viewport, which begins to the right of the
    // margin.
    const QRect r = contentsRect();
    lines_->setGeometry(QRect(r.left(), r.top(), line_numbers_width(), r.height()));
}

void codeeditor::update_line_numbers(const QRect& rect, int dy)
{
    // A vertical scroll moves the pixels already painted and repaints only what is uncovered;
    // otherwise just the changed strip is repainted.
    if (dy != 0)
        lines_->scroll(0, dy);
    else
        lines_->update(0, rect.y(), lines_->width(), rect.height());
    if (rect.contains(viewport()->rect()))
        update_lines_width(0);
}

void codeeditor::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    place_lines();
}

void codeeditor::paint_line_numbers(QPaintEvent* event)
{
    QPainter painter(lines_);
    painter.fillRect(event->rect(), Qt::lightGray);
    painter.setFont(numbers_font_);
    painter.setPen(Qt::black);
    const int box_width = lines_->width() - 5;
    const int box_height = fontMetrics().height();
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    // Block geometry is in document coordinates; contentOffset turns it into viewport ones, which
    // match the area's vertically because the top margin is 0.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            painter.drawText(0, top, box_width, box_height, Qt::AlignRight, QString::number(number + 1));
            if (macro_markers_) {
                const QString marker = macro_marker(block.text());
                if (!marker.isEmpty())
                    painter.drawText(5, top, box_width, box_height, Qt::AlignLeft, marker);
            }
        }
        block = block.next();
        // Each block starts where the last one ended, so hidden blocks must still be stepped over
        // to keep the numbers right.
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
        ++number;
    }
}

void codeeditor::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() == Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_Slash:
            toggle_comment();
            return;
        case Qt::Key_Equal:
            zoom(true);
            return;
        case Qt::Key_Minus:
            zoom(false);
            return;
        default:
            break;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void codeeditor::toggle_comment()
{
    const QTextCursor selection = textCursor();
    QTextDocument* doc = document();
    const int first = doc->findBlock(selection.selectionStart()).blockNumber();
    const int last = doc->findBlock(selection.selectionEnd()).blockNumber();
    // The first line decides for all. With "a" and "# b" selected both get a mark, giving "# a"
    // and "# # b", and a second call restores them.
    const bool uncomment = doc->findBlockByNumber(first).text().trimmed().startsWith(QLatin1Char('#'));
    QTextCursor edit(doc);
    // One edit block makes the whole change a single undo step. Lines are found by number because
    // each edit shifts the positions after it.
    edit.beginEditBlock();
    for (int n = first; n <= last; ++n) {
        const QTextBlock block = doc->findBlockByNumber(n);
        edit.setPosition(block.position());
        if (!uncomment) {
            edit.insertText(QStringLiteral("# "));
            continue;
        }
        const QString text = block.text();
        // "# x" loses two characters, "#x" one, and a line without a mark at its very start is
        // left alone.
        const int marks = text.startsWith(QLatin1String("# ")) ? 2 : text.startsWith(QLatin1Char('#')) ? 1 : 0;
        if (marks > 0) {
            edit.setPosition(block.position() + marks, QTextCursor::KeepAnchor);
            edit.removeSelectedText();
        }
    }
    edit.endEditBlock();
}

void codeeditor::zoom(bool larger)
{
    const int step = larger ? 2 : -2;
    // A font sized in pixels has no point size; it steps in pixels.
    if (editor_font_.pointSize() > 0) {
        // From 3 points a step down gives 1; the next would give -1 and is refused, leaving the
        // font unchanged.
        const int size = editor_font_.pointSize() + step;
        if (size <= 0)
            return;
        editor_font_.setPointSize(size);
    } else {
        const int size = editor_font_.pixelSize() + step;
        if (size <= 0)
            return;
        editor_font_.setPixelSize(size);
    }
    numbers_font_ = editor_font_;
    setFont(editor_font_);
    // The numbers' width follows the font at once, not at the next resize.
    update_lines_width(0);
    lines_->update();
}
