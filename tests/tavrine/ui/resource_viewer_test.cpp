// The picker of built-in images: images listed by path, the chosen one's full resource path,
// nothing when nothing is chosen.
#include "ui/resource_viewer.h"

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
