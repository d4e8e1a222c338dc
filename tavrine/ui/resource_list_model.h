// The images among the program's resources (its own icons and those its libraries register),
// as a flat one-column list: path without ":/" shown, the image as icon, the full path under
// Qt::UserRole; the program's own first, Qt's after them. Filled once at construction, which
// needs a QGuiApplication. GUI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>
#include <QVector>

class resource_list_model : public QAbstractItemModel {
    Q_OBJECT

public:
    resource_list_model();
    ~resource_list_model() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct entry {
        QString path;
        QIcon icon;
    };

    QVector<entry> entries_;
};
