// A one-column list of entries with data, text and an optional icon, for the quick-action
// lists. Items are values: the model keeps its own copy of every icon. GUI thread only.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QList>
#include <QVariant>

#include <optional>

class generic_icons_list_model : public QAbstractListModel {
    Q_OBJECT

public:
    struct item {
        QVariant data;
        QString text;
        std::optional<QIcon> icon;
    };

    generic_icons_list_model();
    ~generic_icons_list_model() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // UserRole the data, DecorationRole the icon, ToolTipRole and DisplayRole (column 0) the text.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Removes every row in one notification; an empty list stays untouched.
    void clear(bool release_icons);
    // A row below 0 or past the end appends.
    void insert_item(const item& entry, int row);
    // Takes the new data and text, and the new icon when it has one; without one the row keeps
    // its icon unless release_old_icon drops it.
    void update_item(const QModelIndex& index, const item& entry, bool release_old_icon);
    void remove_item(const QModelIndex& index, bool release_icon);
    void swap_items(int first, int second);
    // The first row whose data equals the value; invalid when none does.
    QModelIndex index_of(const QVariant& value) const;
    // An empty item for an index outside the list.
    item item_at(const QModelIndex& index) const;

private:
    bool valid_row(int row) const { return row >= 0 && row < items_.size(); }

    QList<item> items_;
};
