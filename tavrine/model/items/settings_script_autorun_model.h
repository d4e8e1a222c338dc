// The autorun page's table: one row per script run at start-up, with its path, whether it is
// enabled and whether it is Lua. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVector>

class settings_script_autorun_model : public QAbstractTableModel {
    Q_OBJECT

public:
    struct entry {
        QString path;
        bool enabled = false;
        bool lua = false;  // false: a command-language script
    };

    settings_script_autorun_model();
    ~settings_script_autorun_model() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // DisplayRole only: column 0 the path, 1 enabled, 2 lua.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    void set_scripts(const QVector<entry>& entries);
    void add_script(const entry& e);
    QVector<entry> scripts() const { return entries_; }
    bool move_up(int row);
    bool move_down(int row);

private:
    QVector<entry> entries_;
};
