/*
 * Puts a proxy style on each group box of a window, which asks the base style for the title's
 * rectangle and widens it when the text needs more.
 */
#include "ui/group_box_style.h"

#include <QGroupBox>
#include <QStyleOptionGroupBox>

void group_box_style::apply(QWidget& window)
{
    auto* style = new group_box_style;
    // QWidget::setStyle takes no ownership, so the window must.
    style->setParent(&window);
    for (QGroupBox* box : window.findChildren<QGroupBox*>())
        box->setStyle(style);
}

QRect group_box_style::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                      const QWidget* widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
    if (control == CC_GroupBox && part == SC_GroupBoxLabel) {
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
            // The text's advance and the pixel on either side that the style keeps.
            const int width = option->fontMetrics.horizontalAdvance(box->text) + 2;
            // Only ever widens: an advance of 120 needs 122, so 118 grows and 130 stays.
            if (rect.width() < width)
                rect.setWidth(width);
        }
    }
    return rect;
}
