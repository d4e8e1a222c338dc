// The dialog "Port selection": before the core changes a service port of devices, the user
// takes the port's default or a custom number. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace Ui {
class port_setup;
}

class port_setup : public QDialog {
    Q_OBJECT

public:
    port_setup();
    ~port_setup() override;

    // Fills the question (label, the default port, the custom field at current, the default
    // chosen when use_default) and runs the dialog through run, which returns its result
    // (QDialog::Accepted or Rejected).
    int ask(const QString& label, quint16 default_port, quint16 current, bool use_default,
            const std::function<int(QDialog&)>& run);
    // The default port when "Default" is chosen, else the custom number.
    quint16 port() const;

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void on_i_port_valueChanged(int value);

private:
    std::unique_ptr<Ui::port_setup> ui_;
    quint16 default_port_ = 0;
};
