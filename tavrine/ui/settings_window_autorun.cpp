// The Autorun page of the settings window: the scripts run at start-up, in order, each enabled
// or not, and the switch for all of them. The table is the only copy of the edited list
// between a showing and a store; a script edited here is written at once.
#include "ui/settings_window.h"

#include "core/core_constants.h"
#include "model/items/settings_script_autorun_model.h"
#include "model/program/file_filters.h"
#include "model/program/settings_store.h"
#include "scripting/autorun.h"
#include "ui/edit_script.h"

#include "ui_settings_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QSaveFile>

#include <algorithm>

namespace settings {

namespace {

// No underlying type named: lupdate misreads one here and files this page's texts under the
// wrong context, where the window never finds their translations.
enum autorun_column { column_path = 0, column_enabled = 1, column_lua = 2 };

}  // namespace

void window::set_up_autorun()
{
    autorun_model_ = std::make_unique<settings_script_autorun_model>();
    ui_->script_autorun_list->setModel(autorun_model_.get());
    QHeaderView* header = ui_->script_autorun_list->horizontalHeader();
    header->setSectionResizeMode(column_path, QHeaderView::Stretch);
    header->setSectionResizeMode(column_enabled, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(column_lua, QHeaderView::ResizeToContents);
    connect(ui_->script_autorun_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &window::script_autorun_selection_changed);
    script_autorun_selection_changed(QItemSelection(), QItemSelection());
}

void window::load_autorun()
{
    ui_->script_autorun_enable->setChecked(settings_->value(core_constants::keys::autorun_enabled, false).toBool());
    QVector<settings_script_autorun_model::entry> entries;
    for (const scripting::autorun::entry& e : scripting::autorun::load_entries(*settings_))
        entries.append({e.path, e.enabled, e.lua});
    autorun_model_->set_scripts(entries);
}

void window::store_autorun()
{
    QList<scripting::autorun::entry> entries;
    for (const settings_script_autorun_model::entry& e : autorun_model_->scripts())
        entries.append({e.path, e.enabled, e.lua});
    settings_->setValue(core_constants::keys::autorun_enabled, ui_->script_autorun_enable->isChecked());
    scripting::autorun::save_entries(*settings_, entries);
}

void window::script_autorun_selection_changed(const QItemSelection& selected, const QItemSelection&)
{
    ui_->script_autorun_edit_btn->setEnabled(false);
    if (selected.isEmpty() || selected.first().indexes().isEmpty())
        return;
    const int row = selected.first().indexes().first().row();
    const bool lua = autorun_model_->index(row, column_lua).data(Qt::UserRole).toBool();
    const bool enabled = autorun_model_->index(row, column_enabled).data(Qt::UserRole).toBool();
    set_enable_button_text(enabled);
    ui_->script_autorun_edit_btn->setEnabled(!lua);
}

void window::set_enable_button_text(bool enabled)
{
    ui_->script_autorun_enable_btn->setText(enabled ? tr("Disable") : tr("Enable"));
}

QList<int> window::selected_autorun_rows() const
{
    QList<int> rows;
    for (const QModelIndex& index : ui_->script_autorun_list->selectionModel()->selectedIndexes())
        if (!rows.contains(index.row()))
            rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void window::on_script_autorun_add_btn_clicked()
{
    const QStringList files =
        modal_.open_files(this, tr("Select script files"),
                          file_filters(filter_all_scripts | filter_tavrine_scripts | filter_lua_scripts));
    const QDir program(folders_.folder());
    for (const QString& file : files) {
        // A script directly in the program folder is kept by its bare name.
        const bool in_program_folder = program.filePath(QFileInfo(file).fileName()) == file;
        settings_script_autorun_model::entry e;
        e.path = in_program_folder ? program.relativeFilePath(file) : file;
        e.enabled = true;
        e.lua = file.endsWith(QLatin1String(".lua"));
        autorun_model_->add_script(e);
    }
}

void window::on_script_autorun_edit_btn_clicked()
{
    const QList<int> rows = selected_autorun_rows();
    if (rows.isEmpty())
        return;
    const QString stored = autorun_model_->index(rows.first(), column_path).data(Qt::UserRole).toString();
    if (autorun_model_->index(rows.first(), column_lua).data(Qt::UserRole).toBool())
        return;
    const QString path = folders_.script_file_path(stored);
    // Only a regular file: a pipe or a device would hold the window until something writes.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        modal_.message(this, front_end::box::warning, tr("Access error"), tr("Can't open the file \"%1\".").arg(path));
        return;
    }
    script_editor_->edit(path, QString::fromUtf8(file.readAll()));
}

// The script is replaced whole or not at all; a failure is said, since the edits go with it.
void window::w_edit_script_done(const QString& name, const QString& contents)
{
    QSaveFile file(name);
    if (file.open(QIODevice::WriteOnly) && file.write(contents.toUtf8()) >= 0 && file.commit())
        return;
    modal_.message(this, front_end::box::warning, tr("Access error"), tr("Can't write the file \"%1\".").arg(name));
}

void window::on_script_autorun_delete_btn_clicked()
{
    if (selected_autorun_rows().isEmpty())
        return;
    if (modal_.ask(this, tr("Deleting scripts"), tr("Remove selected scripts?"), QString(), false,
                   front_end::answer::yes) != front_end::answer::yes)
        return;
    for (QList<int> rows = selected_autorun_rows(); !rows.isEmpty(); rows = selected_autorun_rows())
        autorun_model_->removeRows(rows.first(), 1);
}

void window::on_script_autorun_enable_btn_clicked()
{
    const QList<int> rows = selected_autorun_rows();
    if (rows.isEmpty())
        return;
    for (const int row : rows) {
        const QModelIndex index = autorun_model_->index(row, column_enabled);
        autorun_model_->setData(index, !index.data(Qt::UserRole).toBool(), Qt::DisplayRole);
    }
    set_enable_button_text(autorun_model_->index(rows.first(), column_enabled).data(Qt::UserRole).toBool());
}

void window::on_script_autorun_up_btn_clicked()
{
    move_autorun_rows(true);
}

void window::on_script_autorun_down_btn_clicked()
{
    move_autorun_rows(false);
}

// Rows move nearest-to-the-end first, so each lands beside the one moved before it; a row whose
// target is a selected row that could not move stays too, which keeps a block at the end whole.
void window::move_autorun_rows(bool up)
{
    QList<int> rows = selected_autorun_rows();
    if (!up)
        std::reverse(rows.begin(), rows.end());
    const int count = autorun_model_->rowCount();
    QList<int> stuck;
    for (const int row : rows) {
        const int target = up ? row - 1 : row + 1;
        if (target < 0 || target >= count || stuck.contains(target)) {
            stuck.append(row);
            continue;
        }
        if (up)
            autorun_model_->move_up(row);
        else
            autorun_model_->move_down(row);
    }
}

}  // namespace settings
