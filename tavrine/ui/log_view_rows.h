// The rows of the log pane, oldest first, each with the height it was last laid out at: a ring
// of at most `limit` rows. Once the ring is full, a new row takes the oldest row's slot, so
// dropping a row costs what adding one does and the rows that stay are never moved or copied.
// GUI thread only, as the view that holds it.
#pragma once

#include <QString>

#include <vector>

class log_view_rows {
public:
    struct row {
        QString text;
        // In pixels at the view's current width and font; -1 until laid out.
        int height = -1;
    };

    // At least one row is kept.
    explicit log_view_rows(int limit);

    int limit() const { return limit_; }
    // Keeps the newest rows up to the new limit.
    void set_limit(int limit);

    int size() const { return int(slots_.size()); }
    bool empty() const { return slots_.empty(); }
    // 0 is the oldest row kept.
    row& at(int index) { return slots_[slot(index)]; }
    const row& at(int index) const { return slots_[slot(index)]; }
    // Rows dropped at the bound since the last clear: the row at `index` is the
    // (dropped() + index)-th row appended since then, a number that stays with the row.
    qint64 dropped() const { return dropped_; }

    // Appends a row; at the bound the oldest row goes. True when a row went.
    bool append(const QString& text);
    void clear();
    // Every row is laid out again when it is next needed (the width or the font changed).
    void forget_heights();

private:
    std::size_t slot(int index) const { return (oldest_ + std::size_t(index)) % slots_.size(); }

    // Grows up to the limit, then stays that size; oldest_ is the slot of row 0.
    std::vector<row> slots_;
    std::size_t oldest_ = 0;
    int limit_;
    qint64 dropped_ = 0;
};
