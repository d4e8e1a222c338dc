// The script editor widget: plain text in the system's fixed-pitch font, a line-number area
// along the left edge that also marks macro commands (record, stop, run), the command
// language's colours, Ctrl+/ to comment or uncomment the selected lines and Ctrl+= / Ctrl+- to
// zoom. Forms use it by its class name. GUI thread only.
#pragma once

#include <QFont>
#include <QPlainTextEdit>

class QPaintEvent;
class codeeditor_lines;
class codehighlighter;

class codeeditor : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit codeeditor(QWidget* parent = nullptr);
    ~codeeditor() override;

    // Colours the text (true) or shows it plain.
    void set_highlighting(bool on);
    bool highlighting() const { return highlighter_ != nullptr; }
    void set_macro_markers(bool on);
    bool macro_markers() const { return macro_markers_; }

    int line_numbers_width() const;
    void paint_line_numbers(QPaintEvent* event);
    // Comments the lines of the selection (or the cursor's line), or uncomments them when the
    // first one is a comment.
    void toggle_comment();
    // Two points larger or smaller; never down to zero.
    void zoom(bool larger);

public slots:
    void update_lines_width(int lines);
    void update_line_numbers(const QRect& rect, int dy);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The line-number area along the contents' left edge, as wide as it needs.
    void place_lines();

    codeeditor_lines* lines_;
    codehighlighter* highlighter_ = nullptr;
    QFont numbers_font_;
    QFont editor_font_;
    bool macro_markers_ = true;
};
