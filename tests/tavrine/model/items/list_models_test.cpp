// The problem table, the autorun table and the settings page tree.
#include "model/items/problems.h"
#include "model/items/settings_groups_model.h"
#include "model/items/settings_script_autorun_model.h"

#include <gtest/gtest.h>

TEST(problems_model, rows_are_numbered_in_order_and_shown_by_column)
{
    problems p;
    // The leading 7 and 0 differ from the 1 and 2 expected below, so a model that merely kept the
    // number it was given would fail.
    p.append({7, "10:00", "flash", "10.0.0.5", "S1", "failed"});
    p.append({0, "10:01", "confirm", "10.0.0.6", "S2", "denied"});
    ASSERT_EQ(p.rowCount(), 2);
    EXPECT_EQ(p.columnCount(), 5);
    EXPECT_EQ(p.data(p.index(0, 0), Qt::UserRole).toUInt(), 1u);
    EXPECT_EQ(p.data(p.index(1, 0), Qt::UserRole).toUInt(), 2u);
    // Five texts for five columns: the row number has no column of its own and is read through
    // Qt::UserRole.
    const QStringList row{"10:01", "confirm", "10.0.0.6", "S2", "denied"};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(p.data(p.index(1, column)).toString(), row.at(column));
    EXPECT_FALSE(p.data(p.index(0, 0), Qt::ToolTipRole).isValid());
    EXPECT_EQ(p.headerData(4, Qt::Horizontal).toString(), QStringLiteral("Description"));
    // Section 5 is one past the last column. toString() gives an empty string for an invalid
    // QVariant too, so either answer passes here, while the vertical header must be invalid.
    EXPECT_EQ(p.headerData(5, Qt::Horizontal).toString(), QString());
    EXPECT_FALSE(p.headerData(0, Qt::Vertical).isValid());
}

TEST(autorun_model, entries_show_edit_and_move)
{
    settings_script_autorun_model m;
    using entry = settings_script_autorun_model::entry;
    // In these entries the extension and the third member agree (.lua with true, .tqs with false),
    // so the checks of column 2 pass whichever of them the model goes by.
    m.set_scripts({{"a.tqs", true, false}, {"b.lua", false, true}, {"c.tqs", true, false}});
    ASSERT_EQ(m.rowCount(), 3);
    EXPECT_EQ(m.headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Enabled"));
    EXPECT_EQ(m.data(m.index(0, 2)).toString(), QStringLiteral("VEZirozo"));
    EXPECT_EQ(m.data(m.index(1, 2)).toString(), QStringLiteral("Lua"));
    EXPECT_EQ(m.data(m.index(1, 1)).toString(), QStringLiteral("No"));
    EXPECT_EQ(m.data(m.index(1, 0), Qt::UserRole).toString(), QStringLiteral("b.lua"));

    int changed = 0;
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [&changed] { ++changed; });
    // The switch is written through Qt::DisplayRole; the same call with Qt::EditRole is refused
    // below.
    EXPECT_TRUE(m.setData(m.index(1, 1), true, Qt::DisplayRole));
    EXPECT_TRUE(m.scripts().at(1).enabled);
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(m.setData(m.index(1, 1), false, Qt::EditRole));

    EXPECT_FALSE(m.move_down(2));
    EXPECT_FALSE(m.move_up(0));
    // The order goes from a, b, c to b, a, c here, and move_up(2) then makes it b, c, a.
    EXPECT_TRUE(m.move_down(0));
    EXPECT_EQ(m.scripts().at(0).path, QStringLiteral("b.lua"));
    EXPECT_EQ(m.scripts().at(1).path, QStringLiteral("a.tqs"));
    EXPECT_TRUE(m.move_up(2));
    EXPECT_EQ(m.scripts().at(1).path, QStringLiteral("c.tqs"));

    // Rows 1 and 2 are now c.tqs and a.tqs, which leaves b.lua.
    EXPECT_TRUE(m.removeRows(1, 2));
    EXPECT_EQ(m.rowCount(), 1);
    m.add_script(entry{"d.tqs", false, false});
    m.set_scripts({});
    EXPECT_EQ(m.rowCount(), 0);
    // Row 0 does not exist in an empty model, so the bounds check must also hold for a count of
    // zero.
    EXPECT_FALSE(m.move_down(0));
}

TEST(settings_groups, autorun_is_the_only_child_below_scripting)
{
    settings_groups_model m;
    ASSERT_EQ(m.rowCount(), 4);
    QStringList titles;
    for (int row = 0; row < 4; ++row)
        titles.append(m.data(m.index(row, 0)).toString());
    EXPECT_EQ(titles, (QStringList{"General", "Scripting", "Behavior", "Help"}));
    const QModelIndex scripting = m.index(1, 0);
    ASSERT_EQ(m.rowCount(scripting), 1);
    const QModelIndex autorun = m.index(0, 0, scripting);
    EXPECT_EQ(m.data(autorun).toString(), QStringLiteral("Autorun"));
    EXPECT_EQ(m.data(autorun, Qt::UserRole).toUInt(), 2u);
    // QModelIndex compares row, column, internal id and model, so parent() has to build exactly
    // the index that index(1, 0) gave.
    EXPECT_EQ(m.parent(autorun), scripting);
    EXPECT_FALSE(m.parent(scripting).isValid());
    for (int row : {0, 2, 3})
        EXPECT_EQ(m.rowCount(m.index(row, 0)), 0);
    EXPECT_FALSE(m.index(4, 0).isValid());
    EXPECT_FALSE(m.index(1, 0, scripting).isValid());
    EXPECT_FALSE(m.index(0, 1).isValid());

    // Filling again rebuilds the same tree.
    m.fill();
    // The indexes are fetched again because those taken before fill() may not outlive a rebuild.
    EXPECT_EQ(m.data(m.index(0, 0, m.index(1, 0)), Qt::UserRole).toUInt(), 2u);
}
