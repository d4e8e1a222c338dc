// List of the pack files found on disk, for the firmware-pack dialog. GUI thread only.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QList>

class pack_list_model : public QAbstractListModel {
    Q_OBJECT
public:
    explicit pack_list_model(QObject* parent = nullptr);
    ~pack_list_model() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void append(const QString& path, bool usable);
    void clear();

private:
    struct row {
        bool usable = false;
        QString path;
    };

    QList<row> rows_;
    QIcon icon_;
};
