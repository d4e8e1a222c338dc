/*
 * Passes size and paint requests to the editor, which has the fonts and text blocks they depend
 * on.
 */
#include "ui/codeeditor_lines.h"

#include "ui/codeeditor.h"

codeeditor_lines::codeeditor_lines(codeeditor* editor) : QWidget(editor), editor_(editor) { }

QSize codeeditor_lines::sizeHint() const
{
    return QSize(editor_->line_numbers_width(), 0);
}

void codeeditor_lines::paintEvent(QPaintEvent* event)
{
    editor_->paint_line_numbers(event);
}
