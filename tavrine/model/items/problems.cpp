/*
 * Feeds a growing table of problem texts to Qt views. append copies each problem into a list and
 * numbers it, and views read the list back through data, one field per column, under the titles
 * from headerData.
 */
#include "model/items/problems.h"

problems::problems() = default;

problems::~problems() = default;

void problems::append(const row& r)
{
    // The size before the append is the new row's index: with two rows held, row 2 is announced
    // and the stored copy gets number 3, whatever number the caller had set.
    const int at = rows_.size();
    beginInsertRows(QModelIndex(), at, at);
    row stored = r;
    stored.number = static_cast<quint32>(at + 1);
    rows_.append(stored);
    endInsertRows();
}

int problems::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_.size();
}

int problems::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant problems::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const row& r = rows_.at(index.row());
    // The number has no column of its own, so it is given alike for any column of the row.
    if (role == Qt::UserRole)
        return r.number;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return r.time;
    case 1:
        return r.task;
    case 2:
        return r.endpoint;
    case 3:
        return r.serial;
    case 4:
        return r.description;
    default:
        return {};
    }
}

QVariant problems::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return tr("Time");
    case 1:
        return tr("Task");
    case 2:
        return tr("Endpoint");
    case 3:
        return tr("Serial");
    case 4:
        return tr("Description");
    default:
        return QString();
    }
}
