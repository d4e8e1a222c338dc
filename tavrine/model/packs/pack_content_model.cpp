/*
 * Shows the hardware entries of one list as upper-case names with tick boxes. set_content replaces
 * the whole list and announces the change to the views. Ticks made by the user go through setData
 * straight into content_, which content() hands out, so the current choice can be read there
 * without a separate step to apply it.
 */
#include "model/packs/pack_content_model.h"

#include <QGuiApplication>

pack_content_model::pack_content_model(QObject* parent) : QAbstractListModel(parent)
{
    // Loading an image needs the GUI platform; a console-only run gets no icon.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        icon_ = QIcon(QStringLiteral(":icn/add"));
}

pack_content_model::~pack_content_model() = default;

int pack_content_model::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : content_.entries.size();
}

QVariant pack_content_model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= content_.entries.size())
        return {};
    const auto& entry = content_.entries.at(index.row());
    switch (role) {
    case Qt::UserRole:
        return entry.text;
    case Qt::CheckStateRole:
        return entry.checked ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
        return icon_;
    case Qt::DisplayRole:
        if (index.column() != 0)
            return {};
        if (entry.info.isEmpty())
            return entry.text.toUpper();
        return entry.text.toUpper() + QStringLiteral(" [%1]").arg(entry.info);
    default:
        return {};
    }
}

bool pack_content_model::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole)
        return false;
    if (!index.isValid() || index.row() < 0 || index.row() >= content_.entries.size())
        return false;
    // Views pass a Qt::CheckState: 0 becomes false, 2 becomes true.
    content_.entries[index.row()].checked = value.toBool();
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags pack_content_model::flags(const QModelIndex& index) const
{
    // A disabled entry keeps its tick box but lacks ItemIsEnabled, so a view shows it and does not
    // let the user change it.
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    if (index.isValid() && index.row() >= 0 && index.row() < content_.entries.size() &&
        content_.entries.at(index.row()).enabled)
        result |= Qt::ItemIsEnabled;
    return result;
}

void pack_content_model::set_content(const model_structures::device_list& list)
{
    // Row ranges are inclusive: three entries are 0 to 2. An empty list would give 0 to -1, so the
    // remove and insert steps are skipped for one.
    if (!content_.entries.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, content_.entries.size() - 1);
        content_.entries.clear();
        endRemoveRows();
    }
    if (list.entries.isEmpty()) {
        // Even without rows, the new list's text must replace the old one.
        content_ = list;
        return;
    }
    beginInsertRows(QModelIndex(), 0, list.entries.size() - 1);
    content_ = list;
    endInsertRows();
}
