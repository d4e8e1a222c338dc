// The table model behind the device table: one row per flow with the device's display text,
// serial, MAC, information and current operation, a tick box that selects the device for the
// next run and the operation's colour; and the proxy that shows a chosen set of its columns
// (and, once asked to, a chosen set of rows).
// GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>

#include <functional>
#include <vector>

class main_model : public QAbstractTableModel {
    Q_OBJECT

public:
    struct record {
        QString ident;
        QString display;
        QString mac;
        QString serial;
        QString summary;
        QString status;
        QColor colour{0, 0, 0, 0};
        bool checked = true;
    };

    enum column : int { col_device = 0, col_serial = 1, col_mac = 2, col_info = 3, col_operation = 4, col_count = 5 };

    explicit main_model(QObject* parent = nullptr);
    ~main_model() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void append(const record& r);
    // The change is applied to every record of the ident, in row order; it returns the column
    // whose cell changed.
    void update(const QString& ident, const std::function<int(record&)>& change);
    void update_display(const QString& ident, const QString& text);
    void update_mac(const QString& ident, const QString& text);
    void update_serial(const QString& ident, const QString& text);
    void update_summary(const QString& ident, const QString& text);
    void update_status(const QString& ident, const QString& text);
    void update_color(const QString& ident, const QColor& colour);
    void set_checked(const QString& ident, bool checked);
    // Removes the first record of the ident.
    void remove(const QString& ident);
    void clear();
    void set_locked(bool locked);
    bool locked() const { return locked_; }

    const record& at(int row) const { return records_.at(static_cast<std::size_t>(row)); }

signals:
    void selection_changed(QString ident, bool state);

private:
    void rebuild_index();

    std::vector<record> records_;
    // Rows of each ident in ascending order, so that an update by ident touches only its rows.
    QHash<QString, QList<int>> rows_of_;
    QIcon icon_;
    bool locked_ = false;
};

class main_model_filter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit main_model_filter(QObject* parent = nullptr);
    ~main_model_filter() override;

    // Every row passes until the first call; from then on only the listed source rows (none
    // for an empty list).
    void set_rows(const QList<int>& rows);
    // The source columns shown, in the model's column order; an empty list shows none. All
    // five at construction.
    void set_columns(const QList<int>& columns);
    QList<int> columns() const { return columns_; }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    bool filterAcceptsColumn(int source_column, const QModelIndex& source_parent) const override;

private:
    bool rows_chosen_ = false;
    QList<int> rows_;
    QList<int> columns_{0, 1, 2, 3, 4};
};
