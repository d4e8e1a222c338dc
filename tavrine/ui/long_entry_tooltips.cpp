/*
 * Takes over tooltip events of an item view's viewport, finds the entry under the cursor and
 * compares its text's width on one line with its cell.
 */
#include "ui/long_entry_tooltips.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

long_entry_tooltips::long_entry_tooltips(QObject* parent) : QObject(parent) { }

bool long_entry_tooltips::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    // The watched object is the viewport, so the view is its parent.
    auto* view = qobject_cast<QAbstractItemView*>(watched->parent());
    if (view == nullptr)
        return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = view->indexAt(help->pos());
    if (!index.isValid())
        return false;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString tip = index.data(Qt::ToolTipRole).toString();
    const int width = QFontMetrics(view->font()).horizontalAdvance(text);
    const QRect cell = view->visualRect(index);
    if (width > cell.width() && !tip.isEmpty())
        // A title is the user's text: shown as typed, never as markup.
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal), view, cell);
    else
        QToolTip::hideText();
    // Handled even when no tip shows, so the view does not put up its own for a short entry.
    return true;
}
