#include "ui/resource_list_model.h"

#include <QDirIterator>
#include <QPixmap>

resource_list_model::resource_list_model()
{
    // Qt's own images (its styles' arrows and buttons) come after the program's, so that the
    // list opens on the program's icons; each part keeps the walk's order.
    const QString qt_own = QStringLiteral(":/qt-project.org/");
    QVector<entry> from_qt;
    QDirIterator it(QStringLiteral(":"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QPixmap(path).isNull())
            continue;
        // From the file, so that a drawing (SVG) is drawn at the size shown, not at its own.
        (path.startsWith(qt_own) ? from_qt : entries_).append({path, QIcon(path)});
    }
    entries_ += from_qt;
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
