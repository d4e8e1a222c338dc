/*
 * Opening the editor, for a new action or a stored one, first clears the form and rebuilds the
 * command list from the help catalogue; edit then fills in what it was given. The radio buttons
 * and the stacked pages are kept in step, and on confirming the checked button decides which
 * page's field becomes the value. OK and Ctrl+Return meet in emit_done, which sends everything in
 * one signal. The tag and the icon path are kept as members because no widget gives them back.
 */
#include "ui/script_action.h"

#include "scripting/cmddb.h"
#include "ui/resource_viewer.h"

#include "ui_script_action.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPixmap>

script_action::script_action(const program_folders& folders, const dialogs& modal)
    : ui_(std::make_unique<Ui::script_action>()), folders_(folders), modal_(modal),
      viewer_(std::make_unique<resource_viewer>())
{
    ui_->setupUi(this);
    ui_->list_actions->setModel(&actions_);
}

// The view lets go of the list before the list goes.
script_action::~script_action()
{
    ui_->list_actions->setModel(nullptr);
}

void script_action::add()
{
    reset();
    fill_actions();
    show();
}

void script_action::edit(const QVariant& tag, const QString& icon, const QString& title, int mode, const QString& value)
{
    reset();
    // The list must be filled before a command is selected in it, as filling empties it first.
    fill_actions();
    tag_ = tag;
    set_icon(icon);
    ui_->title->setText(title);
    ui_->uuid_btn->setEnabled(true);
    switch (mode) {
    case mode_action:
        ui_->r_action->setChecked(true);
        ui_->list_actions->setCurrentIndex(actions_.index_of(value));
        break;
    case mode_macro:
        ui_->r_macro->setChecked(true);
        ui_->input_macro->setPlainText(value);
        break;
    case mode_script:
        ui_->r_script->setChecked(true);
        ui_->input_script_file->setText(value);
        break;
    }
    // Checking a radio button from code emits no clicked signal, so the on_r_ slots do not run and
    // the page is set here. The mode is the page number: 1 shows the macro page.
    ui_->stackedWidget->setCurrentIndex(mode);
    show();
}

void script_action::reset()
{
    // An invalid tag marks a new action; the settings window tests for it to choose between adding
    // and updating.
    tag_ = QVariant();
    icon_.clear();
    ui_->icon->setPixmap(QPixmap());
    ui_->uuid_btn->setEnabled(false);
    ui_->title->clear();
    ui_->r_action->setChecked(true);
    ui_->stackedWidget->setCurrentIndex(mode_action);
    ui_->list_actions->setCurrentIndex(actions_.index(0, 0));
    ui_->input_macro->clear();
    ui_->input_script_file->clear();
}

// Emptying the list leaves no entry current.
void script_action::fill_actions()
{
    actions_.clear(true);
    const scripting::cmddb::help_catalogue help = scripting::cmddb::help_texts();
    // The command's key is the entry's data and the help text is only shown, so the value
    // emit_done reads does not depend on the language.
    for (auto it = help.cbegin(); it != help.cend(); ++it)
        actions_.insert_item({it.key(), it.value().text, std::nullopt}, -1);
}

void script_action::retranslate_actions()
{
    // The texts are replaced in place instead of through fill_actions, which would lose the
    // current choice. A command the catalogue does not know keeps its old text.
    const scripting::cmddb::help_catalogue help = scripting::cmddb::help_texts();
    for (int row = 0; row < actions_.rowCount(); ++row) {
        const QModelIndex index = actions_.index(row, 0);
        generic_icons_list_model::item entry = actions_.item_at(index);
        const auto found = help.constFind(entry.data.toString());
        if (found == help.cend())
            continue;
        entry.text = found.value().text;
        actions_.update_item(index, entry, false);
    }
}

// The preview finds a path kept relative to the program folder there.
void script_action::set_icon(const QString& path)
{
    icon_ = path;
    ui_->icon->setPixmap(QPixmap(folders_.app_dir_file_path(path)));
}

void script_action::emit_done()
{
    // Script is the fallback: it is taken when neither of the other two buttons is checked.
    int mode = mode_script;
    QString value = ui_->input_script_file->text();
    if (ui_->r_action->isChecked()) {
        mode = mode_action;
        value = ui_->list_actions->currentIndex().data(Qt::UserRole).toString();
    } else if (ui_->r_macro->isChecked()) {
        mode = mode_macro;
        value = ui_->input_macro->toPlainText();
    }
    emit done(tag_, icon_, ui_->title->text(), mode, value);
}

// The button box has closed the dialog as accepted already.
void script_action::on_buttonBox_accepted()
{
    emit_done();
}

void script_action::on_icon_file_btn_clicked()
{
    const QString path = modal_.open_file(
        this, tr("Select icon file"), QStringLiteral("%1 (*.gif *.png *.jpg *.ico *.bmp *.svg)").arg(tr("All images")));
    // An empty path means that no file was chosen; the icon stays as it was.
    if (path.isEmpty())
        return;
    set_icon(folders_.relative_to_app_dir(path, 2));
}

void script_action::on_icon_res_btn_clicked()
{
    if (modal_.run(*viewer_) != QDialog::Accepted)
        return;
    // The viewer can be accepted with nothing selected, which gives an empty path and also leaves
    // the icon alone.
    const QString path = viewer_->selected_resource();
    if (!path.isEmpty())
        set_icon(path);
}

void script_action::on_uuid_btn_clicked()
{
    QApplication::clipboard()->setText(tag_.toString());
}

void script_action::on_btn_select_script_clicked()
{
    const QString path = modal_.open_file(this, tr("Select script file"),
                                          QStringLiteral("%1 (*.script *.vezirozo *.lua)").arg(tr("All scripts")));
    if (!path.isEmpty())
        ui_->input_script_file->setText(path);
}

void script_action::on_r_action_clicked()
{
    ui_->stackedWidget->setCurrentIndex(mode_action);
}

void script_action::on_r_macro_clicked()
{
    ui_->stackedWidget->setCurrentIndex(mode_macro);
}

void script_action::on_r_script_clicked()
{
    ui_->stackedWidget->setCurrentIndex(mode_script);
}

void script_action::keyPressEvent(QKeyEvent* event)
{
    // The modifiers are compared as a whole, so Ctrl+Shift+Return does not confirm. accept does
    // not go through the button box, so emit_done is called here as well, once per confirmation.
    // The return keeps QDialog from handling the same key again.
    if (event->key() == Qt::Key_Return && event->modifiers() == Qt::ControlModifier) {
        accept();
        emit_done();
        return;
    }
    QDialog::keyPressEvent(event);
}

void script_action::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The caller's title says whether an action is added or edited; the form has none.
        const QString title = windowTitle();
        ui_->retranslateUi(this);
        setWindowTitle(title);
        retranslate_actions();
    }
    QDialog::changeEvent(event);
}
