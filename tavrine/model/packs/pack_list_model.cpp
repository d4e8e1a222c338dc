/*
 * Keeps the paths in the order of append and shows them as base names, marking unusable files.
 * Adding and clearing are wrapped in the model's begin and end calls, by which attached views
 * learn of the change; rows are not altered in place.
 */
#include "model/packs/pack_list_model.h"

#include <QFileInfo>
#include <QGuiApplication>

pack_list_model::pack_list_model(QObject* parent) : QAbstractListModel(parent)
{
    // Loading an image needs the GUI platform; a console-only run gets no icon.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        icon_ = QIcon(QStringLiteral(":icn/pack"));
}

pack_list_model::~pack_list_model() = default;

int pack_list_model::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_.size();
}

QVariant pack_list_model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= rows_.size())
        return {};
    const row& entry = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        // baseName ends at the first dot: "a.1.bin" shows as "a".
        const QString name = QFileInfo(entry.path).baseName();
        return entry.usable ? name : name + QStringLiteral(" \u26A0");
    }
    case Qt::DecorationRole:
        return icon_;
    case Qt::ToolTipRole:
    case Qt::UserRole:
        return entry.path;
    default:
        return {};
    }
}

Qt::ItemFlags pack_list_model::flags(const QModelIndex& index) const
{
    // An unusable file stays listed but cannot be selected.
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= rows_.size() ||
        !rows_.at(index.row()).usable)
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void pack_list_model::append(const QString& path, bool usable)
{
    // The new row's number is the present size, taken before the append: with two rows it is 2.
    beginInsertRows(QModelIndex(), rows_.size(), rows_.size());
    rows_.append({usable, path});
    endInsertRows();
}

void pack_list_model::clear()
{
    // Without rows the range to remove would be 0 to -1.
    if (rows_.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, rows_.size() - 1);
    rows_.clear();
    endRemoveRows();
}
