// The list of the program's images: every resource that loads as an image, none that does not,
// shown by its path without ":/".
#include "ui/resource_list_model.h"

#include <QIcon>
#include <gtest/gtest.h>

namespace {

// The row whose full path is the one given; -1 when the list does not have it.
int row_of(const resource_list_model& model, const QString& path)
{
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.data(model.index(row, 0), Qt::UserRole).toString() == path)
            return row;
    return -1;
}

}  // namespace

TEST(resource_list_model_test, images_are_listed_by_path_and_other_files_left_out)
{
    const resource_list_model model;
    const int dot = row_of(model, ":/ui_test/dot");
    const int ring = row_of(model, ":/ui_test/nested/ring");
    ASSERT_GE(dot, 0);
    ASSERT_GE(ring, 0);
    EXPECT_EQ(row_of(model, ":/ui_test/notes"), -1);

    const QModelIndex index = model.index(ring, 0);
    EXPECT_EQ(model.data(index, Qt::DisplayRole).toString(), "ui_test/nested/ring");
    const QIcon icon = model.data(index, Qt::DecorationRole).value<QIcon>();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(16, 16).isNull());
    EXPECT_FALSE(model.data(index, Qt::ToolTipRole).isValid());
}

TEST(resource_list_model_test, the_list_is_flat_with_one_column)
{
    const resource_list_model model;
    ASSERT_GT(model.rowCount(), 0);
    const QModelIndex first = model.index(0, 0);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_FALSE(model.parent(first).isValid());
    EXPECT_EQ(model.rowCount(first), 0);
    EXPECT_FALSE(model.index(0, 0, first).isValid());
    // A row past the end gives no data rather than reading outside the list.
    EXPECT_FALSE(model.data(model.index(model.rowCount(), 0), Qt::DisplayRole).isValid());
}
