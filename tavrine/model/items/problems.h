// The issues table of the problem report: one row per problem, numbered in the order they
// were added. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

class problems : public QAbstractTableModel {
    Q_OBJECT

public:
    struct row {
        quint32 number = 0;  // 1-based sequence, set by append
        QString time;
        QString task;
        QString endpoint;
        QString serial;
        QString description;
    };

    problems();
    ~problems() override;

    // Appends a copy numbered after the rows already held.
    void append(const row& r);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // UserRole the number; DisplayRole time, task, endpoint, serial, description by column.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<row> rows_;
};
