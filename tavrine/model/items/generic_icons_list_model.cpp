/*
 * Keeps a flat list of items, each with a text, a value and an optional icon, and serves them to
 * Qt views by role. Changes go through the methods here, which check the row first and then tell
 * the views through the begin and end calls or dataChanged. Lookup by value yields an index that
 * the update, remove and read methods accept.
 */
#include "model/items/generic_icons_list_model.h"

generic_icons_list_model::generic_icons_list_model() = default;

generic_icons_list_model::~generic_icons_list_model() = default;

int generic_icons_list_model::rowCount(const QModelIndex& parent) const
{
    // Items have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : items_.size();
}

QVariant generic_icons_list_model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !valid_row(index.row())) {
        return {};
    }
    const item& entry = items_.at(index.row());
    switch (role) {
    case Qt::UserRole:
        return entry.data;
    case Qt::DecorationRole:
        return entry.icon.value_or(QIcon());
    case Qt::ToolTipRole:
        return entry.text;
    case Qt::DisplayRole:
        return index.column() == 0 ? QVariant(entry.text) : QVariant();
    default:
        return {};
    }
}

void generic_icons_list_model::clear(bool)
{
    // An empty list would give the range 0 to -1, which beginRemoveRows does not allow.
    if (items_.isEmpty()) {
        return;
    }
    beginRemoveRows(QModelIndex(), 0, items_.size() - 1);
    items_.clear();
    endRemoveRows();
}

void generic_icons_list_model::insert_item(const item& entry, int row)
{
    // Settled before beginInsertRows, as views must hear the real row: with 3 items, -1 and 7 both
    // become 3, the end.
    if (row < 0 || row > items_.size()) {
        row = items_.size();
    }
    beginInsertRows(QModelIndex(), row, row);
    items_.insert(row, entry);
    endInsertRows();
}

void generic_icons_list_model::update_item(const QModelIndex& index, const item& entry, bool release_old_icon)
{
    if (!index.isValid() || !valid_row(index.row())) {
        return;
    }
    item& stored = items_[index.row()];
    // Matters only when the new entry has no icon: the old one is then dropped if the flag is set
    // and kept otherwise.
    if (release_old_icon) {
        stored.icon.reset();
    }
    stored.data = entry.data;
    stored.text = entry.text;
    if (entry.icon) {
        stored.icon = entry.icon;
    }
    emit dataChanged(index, index);
}

void generic_icons_list_model::remove_item(const QModelIndex& index, bool)
{
    if (!index.isValid() || !valid_row(index.row())) {
        return;
    }
    beginRemoveRows(QModelIndex(), index.row(), index.row());
    items_.removeAt(index.row());
    endRemoveRows();
}

void generic_icons_list_model::swap_items(int first, int second)
{
    if (!valid_row(first) || !valid_row(second)) {
        return;
    }
    // Only the contents trade places; no row move is announced, so selections and persistent
    // indexes stay with their row numbers.
    items_.swapItemsAt(first, second);
    emit dataChanged(index(first), index(first));
    emit dataChanged(index(second), index(second));
}

QModelIndex generic_icons_list_model::index_of(const QVariant& value) const
{
    for (int row = 0; row < items_.size(); ++row) {
        // With duplicate values the lowest row wins; no match gives an invalid index.
        if (items_.at(row).data == value) {
            return index(row);
        }
    }
    return {};
}

generic_icons_list_model::item generic_icons_list_model::item_at(const QModelIndex& index) const
{
    if (!index.isValid() || !valid_row(index.row())) {
        return {};
    }
    return items_.at(index.row());
}
