// The application's style with one change: a group box's title is given the width its text is
// laid out in. Fusion measures the title by its glyphs' outlines, which for Cyrillic text are
// narrower than the text's advance, and cuts its end off ("Двойной щелчок по задаче" lost its last
// letter). GUI thread only.
#pragma once

#include <QProxyStyle>

class group_box_style : public QProxyStyle {
    Q_OBJECT

public:
    // Gives every group box of the window this style, owned by the window; the form's widgets
    // are made before it, so they go before it too.
    static void apply(QWidget& window);

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;

private:
    group_box_style() = default;
};
