/*
 * Puts a script's name and text into the form and, when the button box is accepted, hands both
 * back through done, read from the form's widgets, which hold the only copy of the edit.
 */
#include "ui/edit_script.h"

#include "ui_edit_script.h"

edit_script::edit_script() : QDialog(nullptr), ui_(std::make_unique<Ui::edit_script>())
{
    ui_->setupUi(this);
}

edit_script::~edit_script() = default;

void edit_script::edit(const QString& name, const QString& contents)
{
    setWindowTitle(tr("Script editing — %1").arg(name));
    ui_->l_script_file_name->setText(name);
    ui_->code_editor->setPlainText(contents);
    show();
}

// Connected by setupUi through its name, so renaming it or buttonBox breaks the link.
void edit_script::on_buttonBox_accepted()
{
    emit done(ui_->l_script_file_name->text(), ui_->code_editor->toPlainText());
}

void edit_script::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The title names the script being edited; only the form's own texts change.
        const QString title = windowTitle();
        ui_->retranslateUi(this);
        setWindowTitle(title);
    }
    QDialog::changeEvent(event);
}
