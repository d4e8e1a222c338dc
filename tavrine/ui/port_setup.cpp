/*
 * Asks for a port in a dialog that the caller runs through a function of its own, then hands out
 * the port that the chosen button stands for.
 */
#include "ui/port_setup.h"

#include "ui/group_box_style.h"

#include "ui_port_setup.h"

port_setup::port_setup() : QDialog(nullptr), ui_(std::make_unique<Ui::port_setup>())
{
    ui_->setupUi(this);
    group_box_style::apply(*this);
}

port_setup::~port_setup() = default;

int port_setup::ask(const QString& label, quint16 default_port, quint16 current, bool use_default,
                    const std::function<int(QDialog&)>& run)
{
    // Kept because port() is read after the dialog has closed; the label holds the number only as
    // text.
    default_port_ = default_port;
    ui_->l_info->setText(label);
    ui_->l_default->setText(QString::number(default_port));
    if (use_default)
        ui_->o_default->setChecked(true);
    else
        ui_->o_user->setChecked(true);
    ui_->i_port->setValue(current);
    return run(*this);
}

quint16 port_setup::port() const
{
    return ui_->o_default->isChecked() ? default_port_ : static_cast<quint16>(ui_->i_port->value());
}

void port_setup::on_i_port_valueChanged(int)
{
    // Typing or stepping a number chooses it; filling the field before the dialog shows does not.
    if (isVisible())
        ui_->o_user->setChecked(true);
}

// The event still goes on to QDialog after the form's texts are set again.
void port_setup::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui_->retranslateUi(this);
    QDialog::changeEvent(event);
}
