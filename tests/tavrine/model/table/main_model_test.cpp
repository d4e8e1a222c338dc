/*
 * Checks the five-column table model and the filter placed on top of it. Rows are appended as
 * records and then addressed by ident, and an update changes the matching rows and announces the
 * cell through dataChanged. Ticks take two routes: setData, as a view calls it, emits
 * selection_changed, while set_checked from code emits dataChanged. A small listener records both
 * signals so that the tests can check what was announced as well as what the model returns.
 */
#include "model/table/main_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// What the model announced: the selection changes and the changed cells.
struct listener {
    // The connections capture this and have no context object, so they are not cut when the
    // listener goes away. It must not be copied or moved into place, and the model must not emit
    // these signals after it is destroyed; the tests declare it after the model and emit nothing
    // later.
    explicit listener(main_model& m)
    {
        QObject::connect(&m, &main_model::selection_changed, [this](const QString& ident, bool state) {
            selections.push_back({ident, state});
        });
        // Just the first corner of the range is kept, which is enough for single-cell updates. The
        // test for locking many rows connects its own slot to see both corners.
        QObject::connect(&m, &main_model::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex&) { cells.push_back(from); });
    }
    std::vector<std::pair<QString, bool>> selections;
    std::vector<QModelIndex> cells;
};

main_model::record row(const QString& ident)
{
    main_model::record r;
    r.ident = ident;
    r.display = ident + QStringLiteral("-display");
    return r;
}

TEST(main_model, fresh_row_is_ticked_with_a_transparent_operation_background)
{
    main_model m;
    m.append(row(QStringLiteral("a")));
    EXPECT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.columnCount(), 5);
    EXPECT_EQ(m.data(m.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(m.data(m.index(0, 4), Qt::BackgroundRole).value<QColor>().alpha(), 0);
    // UserRole gives the ident of the row, whichever column is asked; other tests use it to tell
    // which row they are looking at.
    EXPECT_EQ(m.data(m.index(0, 3), Qt::UserRole).toString(), QStringLiteral("a"));
    // Column 5 is one past the last, so index() gives an invalid index and data() must answer with
    // an invalid QVariant.
    EXPECT_FALSE(m.data(m.index(0, 5), Qt::DisplayRole).isValid());
}

TEST(main_model, ticking_emits_the_selection_but_set_checked_does_not)
{
    main_model m;
    m.append(row(QStringLiteral("a")));
    listener heard(m);
    // The tick belongs to the row: setting it through column 2 works and is reported with the
    // ident. No dataChanged accompanies it, and a role other than CheckStateRole is refused with
    // false.
    EXPECT_TRUE(m.setData(m.index(0, 2), Qt::Unchecked, Qt::CheckStateRole));
    ASSERT_EQ(heard.selections.size(), 1u);
    EXPECT_EQ(heard.selections[0].first, QStringLiteral("a"));
    EXPECT_FALSE(heard.selections[0].second);
    EXPECT_TRUE(heard.cells.empty());
    EXPECT_FALSE(m.setData(m.index(0, 0), QStringLiteral("x"), Qt::EditRole));

    // Setting the tick from code must redraw the cell in column 0 but not emit selection_changed,
    // so a caller that reacts to that signal by calling set_checked does not trigger itself.
    m.set_checked(QStringLiteral("a"), true);
    EXPECT_EQ(heard.selections.size(), 1u);
    ASSERT_EQ(heard.cells.size(), 1u);
    EXPECT_EQ(heard.cells[0].column(), 0);
    EXPECT_EQ(m.data(m.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST(main_model, updates_report_the_cell_of_their_field)
{
    struct update_case {
        std::function<void(main_model&)> apply;
        int column;
        int role;
        QVariant expected;
    };
    const QString a = QStringLiteral("a");
    const std::vector<update_case> cases{
        {[&](main_model& m) { m.update_display(a, QStringLiteral("d")); }, 0, Qt::DisplayRole, QStringLiteral("d")},
        {[&](main_model& m) { m.update_serial(a, QStringLiteral("S")); }, 1, Qt::DisplayRole, QStringLiteral("S")},
        {[&](main_model& m) { m.update_mac(a, QStringLiteral("m")); }, 2, Qt::DisplayRole, QStringLiteral("m")},
        {[&](main_model& m) { m.update_summary(a, QStringLiteral("i")); }, 3, Qt::DisplayRole, QStringLiteral("i")},
        {[&](main_model& m) { m.update_status(a, QStringLiteral("o")); }, 4, Qt::DisplayRole, QStringLiteral("o")},
        {[&](main_model& m) { m.update_color(a, QColor(1, 2, 3)); }, 4, Qt::BackgroundRole, QColor(1, 2, 3)},
    };
    for (const update_case& c : cases) {
        main_model m;
        // Another row comes first, so the updated one is row 1. A model that always reported row 0
        // or ignored the ident would fail.
        m.append(row(QStringLiteral("other")));
        m.append(row(a));
        listener heard(m);
        c.apply(m);
        // Exactly one cell is announced per update. The text and the colour of the operation share
        // column 4 and differ by role.
        ASSERT_EQ(heard.cells.size(), 1u);
        const QModelIndex cell = heard.cells[0];
        EXPECT_EQ(cell.row(), 1);
        EXPECT_EQ(cell.column(), c.column);
        EXPECT_EQ(m.data(m.index(1, c.column), c.role), c.expected);
    }
}

TEST(main_model, device_texts_show_their_controls_and_direction_overrides_written_out)
{
    const QString a = QStringLiteral("a");
    // A name that would turn its row around, a serial that breaks its cell in two.
    const QString name = QStringLiteral("cam\u202edeliaf\u202c\u2066x\u2069");
    // Line and paragraph separators, carriage return, line feed and direction marks each have to
    // come out as a visible escape, so that the text stays on one line and in its written order.
    const QString serial = QStringLiteral("SN\u2028line\u2029para\r\n\u200f\u061c");
    main_model m;
    m.append(row(a));
    m.update_display(a, name);
    m.update_serial(a, serial);
    m.update_mac(a, QStringLiteral("\u200e00:11"));
    m.update_summary(a, QStringLiteral("info\u202a\u202b\u202d\x1b[2J"));
    m.update_status(a, QStringLiteral("Done \u0085"));
    EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole).toString(),
              QStringLiteral("cam\\u202edeliaf\\u202c\\u2066x\\u2069"));
    EXPECT_EQ(m.data(m.index(0, 1), Qt::DisplayRole).toString(),
              QStringLiteral("SN\\u2028line\\u2029para\\r\\n\\u200f\\u061c"));
    EXPECT_EQ(m.data(m.index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("\\u200e00:11"));
    EXPECT_EQ(m.data(m.index(0, 3), Qt::DisplayRole).toString(), QStringLiteral("info\\u202a\\u202b\\u202d\\x1b[2J"));
    EXPECT_EQ(m.data(m.index(0, 4), Qt::DisplayRole).toString(), QStringLiteral("Done \\u0085"));
}

TEST(main_model, rows_of_one_ident_update_together_and_remove_one_at_a_time)
{
    main_model m;
    m.append(row(QStringLiteral("a")));
    m.append(row(QStringLiteral("b")));
    // An ident need not be unique. Both rows named "a" take the status, and "b" between them must
    // stay empty.
    m.append(row(QStringLiteral("a")));
    m.update_status(QStringLiteral("a"), QStringLiteral("Added"));
    EXPECT_EQ(m.data(m.index(0, 4), Qt::DisplayRole).toString(), QStringLiteral("Added"));
    EXPECT_EQ(m.data(m.index(2, 4), Qt::DisplayRole).toString(), QStringLiteral("Added"));
    EXPECT_TRUE(m.data(m.index(1, 4), Qt::DisplayRole).toString().isEmpty());

    // Removes the first match alone: "b" moves up to row 0 and the second "a" from row 2 to row 1,
    // which the next update has to find.
    m.remove(QStringLiteral("a"));
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.data(m.index(0, 0), Qt::UserRole).toString(), QStringLiteral("b"));
    // The index follows the shifted rows.
    m.update_status(QStringLiteral("a"), QStringLiteral("Done"));
    EXPECT_EQ(m.data(m.index(1, 4), Qt::DisplayRole).toString(), QStringLiteral("Done"));
    // An unknown ident is ignored, as is an update after clear(). The last call has no check
    // behind it; it is there to show that no stale row number is used.
    m.remove(QStringLiteral("missing"));
    EXPECT_EQ(m.rowCount(), 2);
    m.clear();
    EXPECT_EQ(m.rowCount(), 0);
    m.update_status(QStringLiteral("a"), QStringLiteral("gone"));
}

TEST(main_model, lock_disables_only_the_tick_column)
{
    main_model m;
    m.append(row(QStringLiteral("a")));
    listener heard(m);
    m.set_locked(true);
    EXPECT_EQ(heard.cells.size(), 1u);
    // Locking takes away the enabled flag in column 0 but keeps the row selectable and the cell
    // checkable, and the other columns stay enabled.
    EXPECT_FALSE(m.flags(m.index(0, 0)).testFlag(Qt::ItemIsEnabled));
    EXPECT_TRUE(m.flags(m.index(0, 0)).testFlag(Qt::ItemIsSelectable));
    EXPECT_TRUE(m.flags(m.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_TRUE(m.flags(m.index(0, 1)).testFlag(Qt::ItemIsEnabled));
}

TEST(main_model, locking_many_rows_announces_one_range_not_a_signal_per_row)
{
    main_model m;
    for (int i = 0; i < 2000; ++i)
        m.append(row(QStringLiteral("r%1").arg(i)));
    std::vector<std::pair<QModelIndex, QModelIndex>> ranges;
    QObject::connect(&m, &main_model::dataChanged, [&ranges](const QModelIndex& from, const QModelIndex& to) {
        ranges.push_back({from, to});
    });
    m.set_locked(true);
    // One range from row 0 to row 1999 in column 0 replaces 2000 separate signals, each of which
    // would make attached views and filters do work.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].first, m.index(0, 0));
    EXPECT_EQ(ranges[0].second, m.index(1999, 0));
    EXPECT_FALSE(m.flags(m.index(1999, 0)).testFlag(Qt::ItemIsEnabled));

    main_model empty;
    int heard = 0;
    QObject::connect(&empty, &main_model::dataChanged, [&heard] { ++heard; });
    // Without rows there is no valid first or last cell, so nothing may be announced.
    empty.set_locked(true);
    EXPECT_EQ(heard, 0);
}

TEST(main_model, header_texts_and_roles)
{
    main_model m;
    // UserRole returns the number of the column itself. The filter test relies on it to see which
    // model column stands at a filtered position.
    EXPECT_EQ(m.headerData(3, Qt::Horizontal, Qt::UserRole).toInt(), 3);
    EXPECT_EQ(m.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Operation"));
    EXPECT_TRUE(m.headerData(7, Qt::Horizontal, Qt::DisplayRole).toString().isEmpty());
    EXPECT_FALSE(m.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
}

TEST(main_model_filter, shows_only_the_chosen_rows)
{
    main_model m;
    for (const char* ident : {"a", "b", "c"})
        m.append(row(QString::fromLatin1(ident)));
    main_model_filter f;
    f.setSourceModel(&m);
    // Until set_rows is called all rows pass. An empty choice, by contrast, hides every row, so it
    // must not be treated as having no filter.
    EXPECT_EQ(f.rowCount(), 3);
    f.set_rows({0, 2});
    ASSERT_EQ(f.rowCount(), 2);
    // Filtered row 1 maps to model row 2, because "b" is left out.
    EXPECT_EQ(f.data(f.index(1, 0), Qt::UserRole).toString(), QStringLiteral("c"));
    f.set_rows({});
    EXPECT_EQ(f.rowCount(), 0);
}

TEST(main_model_filter, shows_the_chosen_columns_in_model_order_and_every_row)
{
    main_model m;
    for (const char* ident : {"a", "b"})
        m.append(row(QString::fromLatin1(ident)));
    main_model_filter f;
    f.setSourceModel(&m);
    EXPECT_EQ(f.columnCount(), 5);
    // The order of the argument has no effect: {4, 0, 3} shows the columns as 0, 3, 4. Choosing
    // columns leaves the rows unfiltered, and an empty choice again shows none.
    f.set_columns({4, 0, 3});
    ASSERT_EQ(f.columnCount(), 3);
    EXPECT_EQ(f.rowCount(), 2);
    EXPECT_EQ(f.headerData(0, Qt::Horizontal, Qt::UserRole).toInt(), 0);
    EXPECT_EQ(f.headerData(1, Qt::Horizontal, Qt::UserRole).toInt(), 3);
    EXPECT_EQ(f.headerData(2, Qt::Horizontal, Qt::UserRole).toInt(), 4);
    f.set_columns({});
    EXPECT_EQ(f.columnCount(), 0);
}

}  // namespace
