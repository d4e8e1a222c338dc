// The line-number area of a codeeditor, its child: as wide as the editor says, painted by it.
// GUI thread only.
#pragma once

#include <QWidget>

class codeeditor;

class codeeditor_lines : public QWidget {
    Q_OBJECT

public:
    explicit codeeditor_lines(codeeditor* editor);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    codeeditor* editor_;
};
