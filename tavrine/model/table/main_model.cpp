/*
 * Holds the device table's rows and tells the views about each edit by ident, and a proxy narrows
 * what they show. Records sit in a vector in row order, while rows_of_ maps an ident to its rows;
 * the two must change together, between the begin and end calls that Qt requires. The update_
 * methods and set_checked go through update, which finds the rows and signals the changed cell. A
 * tick set through the view arrives in setData instead and is announced by selection_changed. The
 * proxy filters by source row and column numbers and leaves the records untouched.
 */
#include "model/table/main_model.h"

#include "model/log/outside_text.h"

main_model::main_model(QObject* parent) : QAbstractTableModel(parent), icon_(QStringLiteral(":icn/add")) { }

main_model::~main_model() = default;

int main_model::rowCount(const QModelIndex&) const
{
    return static_cast<int>(records_.size());
}

int main_model::columnCount(const QModelIndex&) const
{
    return col_count;
}

QVariant main_model::data(const QModelIndex& index, int role) const
{
    // An index may outlive its row, so the row is checked against the present count; at() would
    // throw for a row past the end.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const record& r = at(index.row());
    // The ident is given for whichever column is asked, so a view can get from a clicked cell to
    // the flow.
    if (role == Qt::UserRole)
        return r.ident;
    if (role == Qt::CheckStateRole && index.column() == col_device)
        return r.checked ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DecorationRole && index.column() == col_device)
        return icon_;
    // The default colour has alpha 0, so the cell shows no tint until update_color sets one.
    if (role == Qt::BackgroundRole && index.column() == col_operation)
        return r.colour;
    if (role != Qt::DisplayRole)
        return {};
    // Devices name themselves: a line break, a terminal command or a right-to-left override in
    // their texts is shown written out, as in the log.
    switch (index.column()) {
    case col_device:
        return log_text::escape_controls(r.display);
    case col_serial:
        return log_text::escape_controls(r.serial);
    case col_mac:
        return log_text::escape_controls(r.mac);
    case col_info:
        return log_text::escape_controls(r.summary);
    case col_operation:
        return log_text::escape_controls(r.status);
    default:
        return {};
    }
}

bool main_model::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return false;
    record& r = records_[static_cast<std::size_t>(index.row())];
    // Only Unchecked clears the tick; a partial state counts as ticked.
    r.checked = value.toInt() != Qt::Unchecked;
    // Copied out before the signal: a receiver may change records_, after which r could dangle.
    const QString ident = r.ident;
    const bool state = r.checked;
    emit selection_changed(ident, state);
    return true;
}

QVariant main_model::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    // Gives the section number itself, which matches the column enumeration.
    if (role == Qt::UserRole)
        return section;
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case col_device:
        return tr("Device");
    case col_serial:
        return tr("Serial");
    case col_mac:
        return tr("MAC address");
    case col_info:
        return tr("Info");
    case col_operation:
        return tr("Operation");
    default:
        return QString();
    }
}

Qt::ItemFlags main_model::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == col_device) {
        f |= Qt::ItemIsUserCheckable;
        // Locking greys out the device column alone, so the user cannot change ticks while the
        // other cells stay usable. set_checked still works on a locked table.
        if (locked_)
            f &= ~Qt::ItemIsEnabled;
    }
    return f;
}

void main_model::append(const record& r)
{
    // The new row is the old count, so appending keeps the row list of an ident ascending. An
    // ident may occur more than once: added at rows 0 and 3, it maps to both.
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    records_.push_back(r);
    rows_of_[r.ident].append(row);
    endInsertRows();
}

// An unknown ident is ignored. The change must leave record::ident alone, because rows_of_ is not
// rebuilt here.
void main_model::update(const QString& ident, const std::function<int(record&)>& change)
{
    const auto found = rows_of_.constFind(ident);
    if (found == rows_of_.constEnd())
        return;
    // A copy: the change may not alter idents, but a receiver of dataChanged may edit the model.
    const QList<int> rows = *found;
    for (int row : rows) {
        // A receiver of an earlier dataChanged may have removed rows: with rows 2 and 5, clearing
        // the table after the first signal makes 5 be skipped.
        if (row >= rowCount())
            continue;
        const int column = change(records_[static_cast<std::size_t>(row)]);
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell);
    }
}

void main_model::update_display(const QString& ident, const QString& text)
{
    update(ident, [&](record& r) {
        r.display = text;
        return int(col_device);
    });
}

void main_model::update_mac(const QString& ident, const QString& text)
{
    update(ident, [&](record& r) {
        r.mac = text;
        return int(col_mac);
    });
}

void main_model::update_serial(const QString& ident, const QString& text)
{
    update(ident, [&](record& r) {
        r.serial = text;
        return int(col_serial);
    });
}

void main_model::update_summary(const QString& ident, const QString& text)
{
    update(ident, [&](record& r) {
        r.summary = text;
        return int(col_info);
    });
}

void main_model::update_status(const QString& ident, const QString& text)
{
    update(ident, [&](record& r) {
        r.status = text;
        return int(col_operation);
    });
}

// Reports the operation column because data() uses the colour as the background of that cell only.
void main_model::update_color(const QString& ident, const QColor& colour)
{
    update(ident, [&](record& r) {
        r.colour = colour;
        return int(col_operation);
    });
}

// Does not emit selection_changed, unlike setData, so ticks set by code are not reported back as a
// user's choice.
void main_model::set_checked(const QString& ident, bool checked)
{
    update(ident, [&](record& r) {
        r.checked = checked;
        return int(col_device);
    });
}

void main_model::remove(const QString& ident)
{
    const auto found = rows_of_.constFind(ident);
    if (found == rows_of_.constEnd() || found->isEmpty())
        return;
    const int row = found->first();
    beginRemoveRows(QModelIndex(), row, row);
    records_.erase(records_.begin() + row);
    // Erasing moves every later row up by one: with idents A, B, A, removing A leaves B at 0 and A
    // at 1. The index is rebuilt before endRemoveRows because its receivers may already look up
    // rows by ident.
    rebuild_index();
    endRemoveRows();
}

void main_model::clear()
{
    // An empty table would give the range 0 to -1, which beginRemoveRows does not accept.
    if (records_.empty())
        return;
    beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
    records_.clear();
    rows_of_.clear();
    endRemoveRows();
}

void main_model::set_locked(bool locked)
{
    // Stored even when the table is empty, so rows appended later come up locked as well.
    locked_ = locked;
    // One range for every row: a signal per row costs the proxy and the view a pass each, which
    // at a run's start over thousands of rows held the window.
    if (rowCount() > 0)
        emit dataChanged(index(0, col_device), index(rowCount() - 1, col_device));
}

void main_model::rebuild_index()
{
    rows_of_.clear();
    for (std::size_t row = 0; row < records_.size(); ++row)
        rows_of_[records_[row].ident].append(static_cast<int>(row));
}

main_model_filter::main_model_filter(QObject* parent) : QSortFilterProxyModel(parent) { }

main_model_filter::~main_model_filter() = default;

void main_model_filter::set_rows(const QList<int>& rows)
{
    rows_chosen_ = true;
    rows_ = rows;
    // Makes the proxy ask filterAcceptsRow again; without it the old selection of rows would stay
    // in view.
    invalidateFilter();
}

void main_model_filter::set_columns(const QList<int>& columns)
{
    columns_ = columns;
    invalidateFilter();
}

bool main_model_filter::filterAcceptsRow(int source_row, const QModelIndex&) const
{
    return !rows_chosen_ || rows_.contains(source_row);
}

bool main_model_filter::filterAcceptsColumn(int source_column, const QModelIndex&) const
{
    // Only membership counts: the order of the list and repeated numbers have no effect on the
    // columns shown.
    return columns_.contains(source_column);
}
