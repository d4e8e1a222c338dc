// The problem report: a failed request to the update service becomes a row with its time,
// device and description and brings the window up; rows are numbered in order, kept while the
// window is hidden, and keep their order when a column header is clicked.
#include "ui/problem_report.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>

#include <algorithm>

namespace {

using test_support::wait_until;
using ui_test::window_fixture;

class problem_report_test : public window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        script.remember = true;
    }

    problem_report& report() { return *windows->problems_window(); }
    QTableView* rows() { return report().findChild<QTableView*>(QStringLiteral("tableView")); }
    QString cell(int row, int column) { return rows()->model()->index(row, column).data().toString(); }
};

}  // namespace

TEST_F(problem_report_test, an_unreachable_service_adds_a_row_with_time_device_and_reason_and_shows_the_window)
{
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick)) << devsim.error().toStdString();
    windows = std::make_unique<window_front_end>(script.make());
    // Nothing listens on port 1 of the loopback: every request fails to connect.
    ASSERT_TRUE(start_core(false, true, QStringLiteral("127.0.0.1:1"), windows.get(),
                           [this](core& core) { windows->attach(core); }));
    EXPECT_FALSE(report().isVisible());
    add(devsim.device(0));
    action("act_fetch_only")->trigger();
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }));

    EXPECT_TRUE(report().isVisible());
    EXPECT_EQ(report().windowTitle(), QStringLiteral("Issues report"));
    ASSERT_EQ(rows()->model()->rowCount(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(cell(0, 0)).hasMatch())
        << cell(0, 0).toStdString();
    EXPECT_EQ(cell(0, 1), QString());
    EXPECT_EQ(cell(0, 2), devsim.device(0).address);
    EXPECT_EQ(cell(0, 3), devsim.device(0).serial);
    EXPECT_EQ(cell(0, 4), QStringLiteral("Failed to access the service, check your Internet connection."));
    EXPECT_EQ(rows()->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Description"));
    EXPECT_EQ(script.of(QStringLiteral("message 1|Communication error|")).size(), 1);
}

TEST_F(problem_report_test, rows_are_numbered_in_order_kept_while_hidden_and_not_sorted_by_a_header_click)
{
    ASSERT_TRUE(start_windows());
    windows->add_problem(QString(), QStringLiteral("10.0.0.2"), QStringLiteral("SN-B"), QStringLiteral("second"));
    EXPECT_TRUE(report().isVisible());
    // Closing only hides it.
    report().findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(report().isVisible());
    windows->add_problem(QStringLiteral("flash"), QStringLiteral("10.0.0.1"), QStringLiteral("SN-A"),
                         QStringLiteral("first"));
    EXPECT_TRUE(report().isVisible());
    ASSERT_EQ(rows()->model()->rowCount(), 2);
    EXPECT_EQ(rows()->model()->index(0, 0).data(Qt::UserRole).toInt(), 1);
    EXPECT_EQ(rows()->model()->index(1, 0).data(Qt::UserRole).toInt(), 2);
    EXPECT_EQ(cell(1, 1), QStringLiteral("flash"));

    rows()->horizontalHeader()->setSortIndicator(3, Qt::AscendingOrder);
    EXPECT_EQ(cell(0, 3), QStringLiteral("SN-B"));
    EXPECT_EQ(cell(1, 3), QStringLiteral("SN-A"));

    // The window also opens from the main window, with what it collected.
    report().hide();
    action("act_errors")->trigger();
    EXPECT_TRUE(report().isVisible());
    EXPECT_EQ(rows()->model()->rowCount(), 2);
}

TEST_F(problem_report_test, at_its_first_size_every_column_and_description_shows_whole_without_an_arrow)
{
    ASSERT_TRUE(start_windows());
    const QString description = QStringLiteral("Remote service error, code -13:3: \"General server error: 3\"; ") +
        QStringLiteral("Failed to access the service, check your Internet connection.");
    windows->add_problem(QStringLiteral("flash"), QStringLiteral("192.168.100.200:34568"),
                         QStringLiteral("8d2f6a1037c4e1b7a0"), description);
    ASSERT_TRUE(report().isVisible());
    QApplication::processEvents();
    QTableView* table = rows();
    QHeaderView* header = table->horizontalHeader();
    // Rows are in the order they came: no column claims to sort them.
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    int total = 0;
    const int last = table->model()->columnCount() - 1;
    for (int column = 0; column < last; ++column) {
        const int needed = std::max(static_cast<QAbstractItemView*>(table)->sizeHintForColumn(column),
                                    header->sectionSizeHint(column));
        EXPECT_GE(table->columnWidth(column), needed)
            << column << ": " << table->model()->headerData(column, Qt::Horizontal).toString().toStdString();
        total += table->columnWidth(column);
    }
    // The description gets the rest of the window and wraps: its row is as high as its lines.
    EXPECT_GE(table->columnWidth(last), header->sectionSizeHint(last));
    total += table->columnWidth(last);
    EXPECT_LE(total, table->viewport()->width());
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    const QFontMetrics metrics(table->font());
    const QRect wrapped =
        metrics.boundingRect(QRect(0, 0, table->columnWidth(last) - 8, 10000), Qt::TextWordWrap, description);
    EXPECT_GT(wrapped.height(), metrics.height());
    EXPECT_GE(table->rowHeight(0), wrapped.height());
}
