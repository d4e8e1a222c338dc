// The log pane's ring of rows: what a row at the bound costs, and the rows a limit keeps.
#include "ui/log_view_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

QString numbered(int n)
{
    return QStringLiteral("row %1").arg(n);
}

QStringList texts(const log_view_rows& rows)
{
    QStringList out;
    for (int i = 0; i < rows.size(); ++i)
        out.append(rows.at(i).text);
    return out;
}

}  // namespace

TEST(log_view_rows, at_the_bound_a_new_row_takes_the_oldest_slot_and_the_rows_kept_never_move)
{
    log_view_rows rows(4);
    for (int n = 0; n < 4; ++n)
        EXPECT_FALSE(rows.append(numbered(n)));
    for (int i = 0; i < rows.size(); ++i)
        rows.at(i).height = 10 + i;
    // Where each row and its text live, oldest first.
    const auto places = [&rows] {
        std::vector<std::pair<const log_view_rows::row*, const QChar*>> out;
        for (int i = 0; i < rows.size(); ++i)
            out.emplace_back(&rows.at(i), rows.at(i).text.constData());
        return out;
    };
    for (int n = 4; n < 12; ++n) {
        SCOPED_TRACE(n);
        const auto before = places();
        const int kept_height = rows.at(1).height;
        EXPECT_TRUE(rows.append(numbered(n)));
        ASSERT_EQ(rows.size(), 4);
        const auto after = places();
        // Each row kept stays in its slot with its own text and height: dropping the oldest
        // moved, copied and laid out nothing.
        for (int i = 0; i + 1 < 4; ++i)
            EXPECT_EQ(after[std::size_t(i)], before[std::size_t(i) + 1]) << i;
        EXPECT_EQ(rows.at(0).height, kept_height);
        // The new row is in the slot that the oldest left, not yet laid out.
        EXPECT_EQ(after[3].first, before[0].first);
        EXPECT_EQ(rows.at(3).height, -1);
        rows.at(3).height = 10 + n;
    }
    EXPECT_EQ(texts(rows), (QStringList{"row 8", "row 9", "row 10", "row 11"}));
    EXPECT_EQ(rows.dropped(), 8);
}

TEST(log_view_rows, a_new_limit_keeps_the_newest_rows_in_order_and_clear_starts_over)
{
    const struct {
        const char* name;
        int limit;
        QStringList kept;
        qint64 dropped;
    } cases[] = {
        {"lower", 2, {"row 4", "row 5"}, 4},
        {"the same", 4, {"row 2", "row 3", "row 4", "row 5"}, 2},
        {"higher", 8, {"row 2", "row 3", "row 4", "row 5"}, 2},
        {"none is one", 0, {"row 5"}, 5},
    };
    for (const auto& limit_case : cases) {
        SCOPED_TRACE(limit_case.name);
        log_view_rows rows(4);
        for (int n = 0; n < 6; ++n)
            rows.append(numbered(n));  // past the bound, so the ring has turned
        rows.set_limit(limit_case.limit);
        EXPECT_EQ(texts(rows), limit_case.kept);
        EXPECT_EQ(rows.dropped(), limit_case.dropped);
        EXPECT_EQ(rows.limit(), std::max(1, limit_case.limit));
        // Appending goes on at the new bound.
        rows.append(numbered(6));
        EXPECT_EQ(rows.at(rows.size() - 1).text, numbered(6));
        EXPECT_EQ(rows.size(), std::min(int(limit_case.kept.size()) + 1, rows.limit()));
        rows.clear();
        EXPECT_TRUE(rows.empty());
        EXPECT_EQ(rows.dropped(), 0);
        rows.append(numbered(7));
        EXPECT_EQ(texts(rows), QStringList{"row 7"});
    }
}
