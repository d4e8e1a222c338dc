// The device table's columns: which of the model's five are shown, their widths, and the
// layout kept under "Window/columns".
#include "ui/main_window.h"

#include "model/program/settings_store.h"
#include "model/table/main_model.h"

#include "ui_main_window.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

namespace {

// The value is JSON text: an object whose "fields" array holds an id and a width per shown column,
// and whose "order" is the header's saved state in base64.
const QString key_columns = QStringLiteral("Window/columns");
// These are source column numbers, not positions in the view. divide_width_equally() divides by
// three, the length of this list.
const QList<int> default_columns{0, 3, 4};

}  // namespace

int main_window::usable_width() const
{
    return ui_->table_data->width() - 4;
}

// Turns a source column number into its position in the view. The model gives the source number of
// each shown column as the header's UserRole, so the search asks every position in turn. With 0, 3
// and 4 shown, source column 3 is at position 1; a column not shown, or no model, gives -1.
int main_window::view_column(int source_column) const
{
    if (model_ == nullptr)
        return -1;
    for (int i = 0; i < model_->columnCount(); ++i)
        if (model_->headerData(i, Qt::Horizontal, Qt::UserRole).toInt() == source_column)
            return i;
    return -1;
}

// Shows the given columns and sets their widths. A column named twice is shown once, at its first
// place. With a usable width of 600, a width of 25 as percent becomes 150 pixels; a plain width of
// 0 leaves the column as wide as it is.
void main_window::set_columns(const QList<column_layout>& columns, bool equal_widths)
{
    if (model_ == nullptr)
        return;
    QList<int> shown;
    for (const column_layout& c : columns)
        if (!shown.contains(c.column))
            shown.append(c.column);
    // The model must change first: view_column() below finds positions among the columns the model
    // now shows.
    model_->set_columns(shown);
    const float usable = static_cast<float>(usable_width());
    for (const column_layout& c : columns) {
        const int i = view_column(c.column);
        if (i < 0)
            continue;
        if (equal_widths)
            ui_->table_data->setColumnWidth(i, static_cast<int>((1.0f / static_cast<float>(columns.size())) * usable));
        else if (c.percent)
            ui_->table_data->setColumnWidth(i, static_cast<int>(static_cast<float>(c.width) / 100.0f * usable));
        else if (c.width != 0)
            ui_->table_data->setColumnWidth(i, static_cast<int>(c.width));
    }
}

// Gives each column a third of the usable width, however many are shown: 600 makes 200 each. It
// uses the model without a check, so callers must have one.
void main_window::divide_width_equally()
{
    const int width = static_cast<int>(static_cast<float>(usable_width()) / 3.0f);
    for (int i = 0; i < model_->columnCount(); ++i)
        ui_->table_data->setColumnWidth(i, width);
}

void main_window::reset_columns()
{
    if (model_ == nullptr)
        return;
    model_->set_columns({});
    model_->set_columns(default_columns);
    divide_width_equally();
}

// Needs model_ to be set. A missing or unreadable setting ends in the default columns, as does one
// without "fields" or "order".
void main_window::restore_columns()
{
    const QJsonDocument doc = QJsonDocument::fromJson(settings_->value(key_columns).toByteArray());
    const QJsonObject o = doc.object();
    if (doc.isNull() || !doc.isObject() || !o.contains(QStringLiteral("fields")) ||
        !o.contains(QStringLiteral("order"))) {
        model_->set_columns(default_columns);
        // The widths wait for showEvent(), when the table has its size on screen to divide.
        default_layout_pending_ = true;
        return;
    }
    // The map sorts the columns by id, and a repeated id keeps its last width. The order on screen
    // comes from the header state instead.
    QMap<int, int> widths;
    for (const QJsonValue& field : o.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject f = field.toObject();
        widths.insert(f.value(QStringLiteral("id")).toInt(), f.value(QStringLiteral("width")).toInt());
    }
    model_->set_columns(widths.keys());
    int i = 0;
    for (auto it = widths.cbegin(); it != widths.cend(); ++it, ++i)
        ui_->table_data->setColumnWidth(i, it.value());
    QHeaderView* header = ui_->table_data->horizontalHeader();
    // The state describes the header's sections, so the columns have to be in place before it is
    // applied.
    header->restoreState(QByteArray::fromBase64(o.value(QStringLiteral("order")).toString().toLatin1()));
    // The rows follow the arrow the header came back with (none: the order they were added in).
    ui_->table_data->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
}

void main_window::save_columns()
{
    if (model_ == nullptr)
        return;
    QJsonArray fields;
    for (int i = 0; i < model_->columnCount(); ++i)
        fields.append(QJsonObject{{QStringLiteral("id"), model_->headerData(i, Qt::Horizontal, Qt::UserRole).toInt()},
                                  {QStringLiteral("width"), ui_->table_data->columnWidth(i)}});
    const QJsonObject o{
        {QStringLiteral("fields"), fields},
        {QStringLiteral("order"), QString::fromLatin1(ui_->table_data->horizontalHeader()->saveState().toBase64())}};
    settings_->setValue(key_columns, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

void main_window::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (default_layout_pending_ && model_ != nullptr) {
        divide_width_equally();
        default_layout_pending_ = false;
    }
}
