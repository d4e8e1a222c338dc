// Test helper: drives the help window as a person does: an index entry chosen with the keyboard
// and a link of the page clicked with the mouse where it is drawn.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace help_probe {

// Makes the entry with the text current and presses Return on the index.
inline void show_index_entry(QTreeWidget* index, const QString& text)
{
    const QList<QTreeWidgetItem*> items = index->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(items.size(), 1) << text.toStdString();
    index->setFocus();
    index->setCurrentItem(items.first());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(index, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(index, &release);
}

// The first stretch of the page that links to href; invalid when none does.
inline QTextFragment link_fragment(QTextBrowser* view, const QString& href)
{
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorHref() == href)
                return it.fragment();
    return {};
}

// Scrolls to the first link to href and clicks the middle of its first character.
inline void click_link(QTextBrowser* view, const QString& href)
{
    const QTextFragment link = link_fragment(view, href);
    ASSERT_TRUE(link.isValid()) << "no link to " << href.toStdString();
    const int position = link.position();
    QTextCursor at(view->document());
    at.setPosition(position);
    view->setTextCursor(at);
    view->ensureCursorVisible();
    const QRect before = view->cursorRect(at);
    QTextCursor after(view->document());
    after.setPosition(position + 1);
    const QPoint point((before.left() + view->cursorRect(after).left()) / 2, before.center().y());
    QWidget* target = view->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, point, target->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, point, target->mapToGlobal(point), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    QApplication::processEvents();
}

}  // namespace help_probe
