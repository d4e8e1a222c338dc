#include "ui/resource_list_model.h"

#include <QDirIterator>
#include <QPixmap>

resource_list_model::resource_list_model()
{
    QDirIterator it(QStringLiteral(":"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QPixmap image(path);
        if (!image.isNull())
            entries_.append({path, QIcon(image)});
    }
}

resource_list_model::~resource_list_model() = default;

QModelIndex resource_list_model::index(int row, int column, const QModelIndex& parent) const
{
    // A flat list: only the top level has rows.
    if (parent.isValid())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex resource_list_model::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int resource_list_model::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : entries_.size();
}

int resource_list_model::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant resource_list_model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= entries_.size())
        return QVariant();
    const entry& e = entries_.at(index.row());
    switch (role) {
    case Qt::DecorationRole:
        return e.icon;
    case Qt::UserRole:
        return e.path;
    case Qt::DisplayRole:
        return e.path.mid(2);
    default:
        return QVariant();
    }
}
