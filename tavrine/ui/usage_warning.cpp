/*
 * Shows the warning form, reads its tick box and follows language changes.
 */
#include "ui/usage_warning.h"

#include "ui_usage_warning.h"

usage_warning::usage_warning(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::usage_warning>())
{
    ui_->setupUi(this);
}

// Defined here, where the form's type is complete, as unique_ptr needs to delete it.
usage_warning::~usage_warning() = default;

bool usage_warning::dont_show_again() const
{
    return ui_->check->isChecked();
}

void usage_warning::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui_->retranslateUi(this);
    QDialog::changeEvent(event);
}
