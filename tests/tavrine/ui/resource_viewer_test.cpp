// The picker of built-in images: images listed by path, the chosen one's full resource path,
// nothing when nothing is chosen.
#include "ui/resource_viewer.h"

#include <QApplication>
#include <QIcon>
#include <QListView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QModelIndex row_shown_as(QListView* view, const QString& text)
{
    return view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly).value(0);
}

}  // namespace

TEST(resource_viewer_test, the_chosen_image_gives_its_resource_path_and_no_choice_gives_none)
{
    resource_viewer viewer;
    viewer.show();
    EXPECT_EQ(viewer.windowTitle(), "Select resource");
    auto* view = viewer.findChild<QListView*>("listView");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->viewMode(), QListView::IconMode);
    EXPECT_EQ(viewer.selected_resource(), "");

    const QModelIndex main = row_shown_as(view, "icn/main");
    ASSERT_TRUE(main.isValid());
    // The help pages and other files that are no image are not offered.
    EXPECT_FALSE(row_shown_as(view, "ui_test/notes").isValid());
    view->scrollTo(main);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(main).center());
    EXPECT_EQ(viewer.selected_resource(), ":/icn/main");
    // The choice stays for the next run.
    viewer.hide();
    viewer.show();
    EXPECT_EQ(viewer.selected_resource(), ":/icn/main");
}

TEST(resource_viewer_test, opens_on_the_programs_images_drawn_at_full_size_in_cells_that_do_not_overlap)
{
    resource_viewer viewer;
    viewer.show();
    QApplication::processEvents();
    auto* view = viewer.findChild<QListView*>("listView");
    ASSERT_NE(view, nullptr);
    QAbstractItemModel* model = view->model();
    ASSERT_GT(model->rowCount(), 0);
    // The program's own images first, Qt's own (which Qt registers for its styles) after them.
    EXPECT_FALSE(model->index(0, 0).data(Qt::UserRole).toString().startsWith(":/qt-project.org/"));
    bool qt_seen = false;
    for (int row = 0; row < model->rowCount(); ++row) {
        const bool from_qt = model->index(row, 0).data(Qt::UserRole).toString().startsWith(":/qt-project.org/");
        EXPECT_FALSE(qt_seen && !from_qt) << row;
        qt_seen = qt_seen || from_qt;
    }

    // An icon is drawn at the size the view asks, whatever size its drawing has.
    const QModelIndex add = row_shown_as(view, "icn/add");
    ASSERT_TRUE(add.isValid());
    EXPECT_EQ(add.data(Qt::DecorationRole).value<QIcon>().actualSize(view->iconSize()), view->iconSize());

    // What the first screen shows: items side by side, none over another, each label whole.
    QList<QRect> shown;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QRect r = view->visualRect(model->index(row, 0));
        if (r.intersects(view->viewport()->rect()))
            shown.append(r);
    }
    ASSERT_GT(shown.size(), 4);
    EXPECT_GT(shown.at(1).left(), shown.at(0).left()) << "one item per row";
    for (int i = 0; i < shown.size(); ++i) {
        EXPECT_GE(shown.at(i).width(), view->iconSize().width()) << i;
        for (int j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown.at(i).intersects(shown.at(j))) << i << " and " << j;
    }
    const QModelIndex main = row_shown_as(view, "icn/main");
    EXPECT_LE(view->fontMetrics().horizontalAdvance(QStringLiteral("icn/main")), view->visualRect(main).width());
}
