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
