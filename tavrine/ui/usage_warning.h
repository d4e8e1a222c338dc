// The firmware-update safety warning shown at the end of the start in window mode: OK accepts
// it (optionally for good), Close or closing the window refuses it. GUI thread only.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class usage_warning;
}

class usage_warning : public QDialog {
    Q_OBJECT

public:
    explicit usage_warning(QWidget* parent);
    ~usage_warning() override;

    // The box "Do not show this again" is ticked.
    bool dont_show_again() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::usage_warning> ui_;
};
