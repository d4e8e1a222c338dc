/*
 * Turns a left double click into a signal and leaves other buttons to the base class's own
 * handling.
 */
#include "ui/videowidget.h"

#include <QMouseEvent>

videowidget::videowidget(QWidget* parent) : QVideoWidget(parent) { }

void videowidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QVideoWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    emit fullscreen_toggle_requested();
}
