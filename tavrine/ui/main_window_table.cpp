// The device table's mouse handling (context menu, double click), the device the selection
// stands for, the actions on it, and the task-file dialogs.
#include "ui/main_window.h"

#include "model/program/file_filters.h"
#include "model/program/settings_store.h"
#include "model/table/main_model.h"
#include "ui/dialogs.h"

#include "ui_main_window.h"

#include <QItemSelectionModel>
#include <QMenu>

// Finds what a double click does from the stored codes. With common settings on, which is the
// default, "row" holds for every cell. Otherwise the column decides: with address 2 and status 1,
// a click in the device column gives 2, one in the operation column 1, and one elsewhere 0.
main_window::click_action main_window::task_click_action(const QModelIndex& source_index) const
{
    // The group prefixes every key read from the shared store until endGroup(), so nothing may
    // return in between.
    settings_->beginGroup(QStringLiteral("Behavior/taskclick"));
    const bool common = settings_->value(QStringLiteral("common_settings"), true).toBool();
    const quint32 row = settings_->value(QStringLiteral("row"), 0).toUInt();
    const quint32 address = settings_->value(QStringLiteral("address"), 0).toUInt();
    const quint32 status = settings_->value(QStringLiteral("status"), 0).toUInt();
    settings_->endGroup();
    quint32 code = 0;
    if (common)
        code = row;
    else if (source_index.column() == main_model::col_device)
        code = address;
    else if (source_index.column() == main_model::col_operation)
        code = status;
    return static_cast<click_action>(code);
}

// Takes the device from the first selected cell; the row need not be selected as a whole.
QString main_window::selected_index_ident() const
{
    // The view has no selection model until it has been given a model.
    const QItemSelectionModel* selection = ui_->table_data->selectionModel();
    if (selection == nullptr)
        return QString();
    const QModelIndexList cells = selection->selectedIndexes();
    return cells.isEmpty() ? QString() : cells.first().data(Qt::UserRole).toString();
}

// Unlike selected_index_ident(), this counts only rows selected across all their columns, so a
// single selected cell in a table of several columns gives an empty string.
QString main_window::selected_ident() const
{
    const QItemSelectionModel* selection = ui_->table_data->selectionModel();
    if (selection == nullptr)
        return QString();
    const QModelIndexList rows = selection->selectedRows(0);
    return rows.isEmpty() ? QString() : rows.first().data(Qt::UserRole).toString();
}

void main_window::on_table_data_customContextMenuRequested(const QPoint& pos)
{
    if (!ui_->table_data->indexAt(pos).isValid())
        return;
    // The position is in the viewport's coordinates, so the viewport has to map it to the screen,
    // not the table with its headers.
    context_menu_->exec(ui_->table_data->viewport()->mapToGlobal(pos));
}

void main_window::on_table_data_doubleClicked(const QModelIndex& index)
{
    const QString ident = index.data(Qt::UserRole).toString();
    // The column constants that task_click_action() compares with are the source model's, so the
    // view's index is mapped back first. A code that fits no case does nothing.
    switch (task_click_action(model_ != nullptr ? model_->mapToSource(index) : index)) {
    case click_action::edit:
        emit edit_element(ident);
        return;
    case click_action::run_queued:
        emit run_list(true, false, false, {ident});
        return;
    case click_action::update_online:
        emit run_list(false, false, false, {ident});
        return;
    case click_action::nothing:
        return;
    }
}

// With no cell selected the ident is empty and no signal goes out; deleting and copying the status
// follow the same rule.
void main_window::on_act_edit_triggered()
{
    const QString ident = selected_index_ident();
    if (!ident.isEmpty())
        emit edit_element(ident);
}

void main_window::on_act_delete_triggered()
{
    const QString ident = selected_index_ident();
    if (!ident.isEmpty())
        emit delete_element(ident);
}

void main_window::on_act_copy_status_triggered()
{
    const QString ident = selected_index_ident();
    if (!ident.isEmpty())
        emit copy_status(ident);
}

void main_window::on_act_import_triggered()
{
    const QString file = modal_.open_file(this, tr("Task file selection"), file_filters(filter_csv));
    if (!file.isEmpty())
        emit import(file);
}

void main_window::on_act_export_triggered()
{
    const QString file =
        modal_.save_file(this, tr("Task file export"), file_filters(filter_csv), QStringLiteral("csv"));
    if (!file.isEmpty())
        emit export_data(file);
}

// The order matters: restore_columns() uses model_ at once and sets widths on the view's header,
// so both must have the model by then. The model must not be null.
void main_window::set_model(main_model_filter* model)
{
    model_ = model;
    ui_->table_data->setModel(model);
    restore_columns();
}
