// Tooltips of entries cut short: shown, as plain text, only while the text is wider than its
// cell and the entry has a tooltip; empty places are left to the view.
#include "ui/long_entry_tooltips.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

class long_entry_tooltips_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.setModel(&model);
        view.horizontalHeader()->hide();
        view.verticalHeader()->hide();
        // Without grid lines a cell is exactly as wide as its column.
        view.setShowGrid(false);
        view.resize(400, 300);
        view.viewport()->installEventFilter(new long_entry_tooltips(&view));
        view.show();
        QToolTip::hideText();
    }

    void TearDown() override { QToolTip::hideText(); }

    // Qt hides a tooltip a moment after it is told to, so "none" means this entry's tip is not
    // what is shown.
    static bool shows(const QString& tip) { return QToolTip::isVisible() && QToolTip::text().contains(tip); }

    void set_entry(const QString& text, const QString& tip)
    {
        auto* item = new QStandardItem(text);
        item->setData(tip, Qt::ToolTipRole);
        model.setItem(0, 0, item);
    }

    // A tooltip request over the middle of the cell (or the point given), as the platform sends
    // it; true when something took the event.
    bool hover(QPoint at = QPoint(-1, -1))
    {
        if (at.x() < 0)
            at = view.visualRect(model.index(0, 0)).center();
        QHelpEvent event(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
        return QApplication::sendEvent(view.viewport(), &event) && event.isAccepted();
    }

    QStandardItemModel model{1, 1};
    QTableView view;
};

}  // namespace

TEST_F(long_entry_tooltips_test, a_text_wider_than_its_cell_shows_the_tooltip_as_plain_text)
{
    set_entry("A title far too long for a narrow cell", "<b>A title</b> far too long for a narrow cell");
    view.setColumnWidth(0, 40);
    EXPECT_TRUE(hover());
    ASSERT_TRUE(QToolTip::isVisible());
    // Markup in a title is shown as typed.
    EXPECT_TRUE(QToolTip::text().contains("&lt;b&gt;A title&lt;/b&gt;")) << QToolTip::text().toStdString();
}

TEST_F(long_entry_tooltips_test, a_text_exactly_as_wide_as_its_cell_shows_none)
{
    set_entry("Exactly this wide", "Exactly this wide");
    view.setColumnWidth(0, QFontMetrics(view.font()).horizontalAdvance("Exactly this wide"));
    EXPECT_TRUE(hover());
    EXPECT_FALSE(shows("Exactly this wide"));
}

TEST_F(long_entry_tooltips_test, an_entry_without_tooltip_data_shows_none_however_long)
{
    set_entry("A title far too long for a narrow cell", QString());
    view.setColumnWidth(0, 40);
    EXPECT_TRUE(hover());
    EXPECT_FALSE(shows("A title far too long"));
}

TEST_F(long_entry_tooltips_test, a_place_without_entry_is_left_to_the_view)
{
    set_entry("Short", "Short");
    view.setColumnWidth(0, 40);
    long_entry_tooltips filter(&view);
    QHelpEvent event(QEvent::ToolTip, QPoint(300, 250), view.viewport()->mapToGlobal(QPoint(300, 250)));
    EXPECT_FALSE(filter.eventFilter(view.viewport(), &event));
    // Other events and viewports of other widgets are not the filter's.
    QEvent other(QEvent::Enter);
    EXPECT_FALSE(filter.eventFilter(view.viewport(), &other));
    QWidget plain;
    QWidget child(&plain);
    QHelpEvent stray(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
    EXPECT_FALSE(filter.eventFilter(&child, &stray));
}
