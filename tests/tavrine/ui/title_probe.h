// Test helper: the titles of a window that do not show whole, as its page trees (every branch
// open) and its group boxes lay them out: "name: N px needed, M shown" each. Qt Widgets alone,
// for the tests and the ui_driver plug-in. GUI thread.
#pragma once

#include <QAbstractItemView>
#include <QGroupBox>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTreeView>

namespace ui_test {

inline QStringList cut_titles(QWidget& window)
{
    QStringList cut;
    const auto check = [&cut](const QString& name, int needed, int shown) {
        if (needed > shown)
            cut.append(QStringLiteral("%1: %2 px needed, %3 shown").arg(name).arg(needed).arg(shown));
    };
    for (QTreeView* tree : window.findChildren<QTreeView*>()) {
        tree->expandAll();
        // QTreeView keeps its measure protected; its base offers it.
        check(tree->objectName(), static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0),
              tree->viewport()->width());
    }
    for (QGroupBox* box : window.findChildren<QGroupBox*>()) {
        if (box->title().isEmpty())
            continue;
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        check(box->title(), box->fontMetrics().horizontalAdvance(box->title()), label.width());
    }
    return cut;
}

}  // namespace ui_test
