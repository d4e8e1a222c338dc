/*
 * Keeps an ordered list of script entries that Qt views show and edit as a table. set_scripts and
 * add_script fill the list, setData, removeRows and the two move methods change it, and scripts
 * hands out the result. Rows are added, removed and moved between the matching begin and end
 * calls, which keeps views and their persistent indexes in step with entries_.
 */
#include "model/items/settings_script_autorun_model.h"

#include <utility>

settings_script_autorun_model::settings_script_autorun_model() = default;

settings_script_autorun_model::~settings_script_autorun_model() = default;

int settings_script_autorun_model::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : entries_.size();
}

int settings_script_autorun_model::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant settings_script_autorun_model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= entries_.size())
        return {};
    const entry& e = entries_.at(index.row());
    // Here the flags stay bools for code to read; DisplayRole turns them into words.
    if (role == Qt::UserRole) {
        switch (index.column()) {
        case 0:
            return e.path;
        case 1:
            return e.enabled;
        case 2:
            return e.lua;
        default:
            return {};
        }
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return e.path;
    case 1:
        return e.enabled ? tr("Yes") : tr("No");
    case 2:
        return e.lua ? tr("Lua") : QStringLiteral("VEZirozo");
    default:
        return {};
    }
}

QVariant settings_script_autorun_model::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return QString::number(section + 1);
    switch (section) {
    case 0:
        return tr("Script");
    case 1:
        return tr("Enabled");
    case 2:
        return tr("Type");
    default:
        return QString();
    }
}

bool settings_script_autorun_model::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // A call that leaves out the role arrives with EditRole and ends in the base class, which
    // changes nothing and returns false.
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::setData(index, value, role);
    if (!index.isValid() || index.row() >= entries_.size())
        return false;
    entry& e = entries_[index.row()];
    switch (index.column()) {
    case 0:
        e.path = value.toString();
        break;
    case 1:
        // This takes a flag, not the displayed word: the text "No" would convert to true.
        e.enabled = value.toBool();
        break;
    case 2:
        e.lua = value.toBool();
        break;
    default:
        break;
    }
    emit dataChanged(index, index);
    return true;
}

bool settings_script_autorun_model::removeRows(int row, int count, const QModelIndex& parent)
{
    // A range outside the entries is clipped rather than trusted.
    if (parent.isValid() || count <= 0 || row < 0 || row >= entries_.size())
        return false;
    // With five entries, row 3 and count 10 give last 4, so two entries go.
    const int last = std::min(row + count, static_cast<int>(entries_.size())) - 1;
    beginRemoveRows(QModelIndex(), row, last);
    entries_.remove(row, last - row + 1);
    endRemoveRows();
    return true;
}

void settings_script_autorun_model::set_scripts(const QVector<entry>& entries)
{
    // An empty list would announce a last row of -1, below the first, which beginRemoveRows does
    // not allow.
    if (!entries_.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, entries_.size() - 1);
        entries_.clear();
        endRemoveRows();
    }
    for (const entry& e : entries)
        add_script(e);
}

void settings_script_autorun_model::add_script(const entry& e)
{
    beginInsertRows(QModelIndex(), entries_.size(), entries_.size());
    entries_.append(e);
    endInsertRows();
}

bool settings_script_autorun_model::move_up(int row)
{
    if (row <= 0 || row >= entries_.size())
        return false;
    // The destination is the row to land in front of. Between neighbours, a swap gives the same
    // order as the move.
    beginMoveRows(QModelIndex(), row, row, QModelIndex(), row - 1);
    std::swap(entries_[row], entries_[row - 1]);
    endMoveRows();
    return true;
}

bool settings_script_autorun_model::move_down(int row)
{
    // With three entries, row 1 is the lowest that can move: its destination, 3, is the end of the
    // list. A destination of row + 1 would mean no move, which beginMoveRows refuses.
    if (row < 0 || row >= entries_.size() - 1)
        return false;
    // Moving a row down means placing it after the next one.
    beginMoveRows(QModelIndex(), row, row, QModelIndex(), row + 2);
    std::swap(entries_[row], entries_[row + 1]);
    endMoveRows();
    return true;
}
