// The log pane's list: one row per text, shown as plain text (never as markup), word-wrapped at
// the view's width (never elided), no horizontal scrolling. It keeps the newest `limit` rows in a
// ring and lays out and paints only the rows in view; the scroll bar counts rows, so no height of
// the whole list is ever needed, and a row taller than the view shows only its top. A very long
// row shows only its head (shown_characters); either is copied whole. While the last row is in
// view the view follows new rows; scrolled up, it keeps showing the same rows as older ones go.
// Rows are selected with a click, a shift-click or Ctrl+A and copied with Ctrl+C or the context
// menu's "Copy", joined by line ends. Forms use it by its class name. GUI thread only.
#pragma once

#include "ui/log_view_rows.h"

#include <QAbstractScrollArea>
#include <QRect>
#include <QString>
#include <QStringList>

class QTextLayout;

class log_view : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit log_view(QWidget* parent = nullptr);
    ~log_view() override;

    // The most rows kept (at least one; 10,000 until set); older rows go as newer ones come.
    void set_limit(int rows);
    int limit() const { return rows_.limit(); }

    // Appends the rows, oldest first; past the limit the oldest rows go.
    void append_rows(const QStringList& texts);
    void clear();

    int row_count() const { return rows_.size(); }
    // 0 is the oldest row; empty for an index out of range.
    QString row(int index) const;
    // A row longer than this shows only its first shown_characters characters and a mark that
    // says how long it is, so that no paint lays out more whatever a row's length; it is copied
    // whole.
    static constexpr int shown_characters = 2000;
    // The text the row shows: its own, or the head of a longer one and the mark; empty for an
    // index out of range.
    QString shown_text(int index) const;
    // The row under a point of the viewport, -1 for none.
    int row_at(const QPoint& pos) const;
    // Where the row shows in the viewport (it may reach past the bottom); empty when it is not
    // in view.
    QRect row_rect(int index) const;
    // The rows from `first` to `last` (either order) become the selection; -1 selects none.
    void select_rows(int first, int last);
    void select_all();
    // The selected rows joined by line ends; empty when none is selected.
    QString selected_text() const;

public slots:
    // Puts the selected rows on the clipboard; with none selected, the clipboard stays as it was.
    void copy() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int text_width() const;
    // Lays the row out at the view's width into `layout` and keeps its height.
    int lay_out(int index, QTextLayout& layout) const;
    int row_height(int index) const;
    // The scroll bar's range for the rows and the viewport's height: its value is the top row,
    // and at its end the last row shows at the bottom.
    void update_scroll_range();
    bool at_end() const;
    bool selected(int index) const;
    // The selection's rows, clipped to the rows kept; first > last when none is selected.
    qint64 first_selected() const;
    qint64 last_selected() const;

    // Heights are filled in as rows are laid out.
    mutable log_view_rows rows_;
    // The selection's ends as row numbers that stay with their rows (log_view_rows::dropped);
    // -1 when nothing is selected.
    qint64 anchor_ = -1;
    qint64 current_ = -1;
    int laid_out_width_ = -1;
};
