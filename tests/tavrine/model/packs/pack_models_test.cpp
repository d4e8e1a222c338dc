/*
 * Checks the two Qt models for packs and the device_list that the content model holds. The content
 * tests build a device_list with small helpers, hand it to a pack_content_model, then read it back
 * through roles, flags and content(), or filter it with checked_copy. The pack_list_model tests
 * append file paths with a usable flag instead. Where the order of row changes matters, a recorder
 * is attached to the model before the change and its log is compared as text.
 */
#include "model/packs/pack_content_model.h"
#include "model/packs/pack_list_model.h"

#include <gtest/gtest.h>

using model_structures::device_entry;
using model_structures::device_list;

namespace {

device_entry entry(const QString& text, quint8 index, const QString& info, bool enabled, bool checked = true)
{
    device_entry e;
    e.text = text;
    e.index = index;
    e.info = info;
    e.enabled = enabled;
    e.checked = checked;
    return e;
}

// Entries are named hw0, hw1 and so on, all enabled and checked, with empty info. The index is
// cast to quint8, so a count above 256 would repeat indexes: entry 256 would get index 0 again.
device_list list_of(int count)
{
    device_list list;
    list.text = QStringLiteral("/packs/a.tqpack");
    for (int i = 0; i < count; ++i)
        list.entries.append(entry(QStringLiteral("hw%1").arg(i), quint8(i), QString(), true));
    return list;
}

// Records the row announcements a view would see.
struct row_events {
    // The lambdas hold a pointer to this object and the connections have no context object, so the
    // recorder must stay alive and in place for as long as the model can change rows. Changes made
    // before it is attached are not logged.
    explicit row_events(QAbstractItemModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved,
                         [this](const QModelIndex&, int first, int last) {
                             log.append(QStringLiteral("-%1..%2").arg(first).arg(last));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeInserted,
                         [this](const QModelIndex&, int first, int last) {
                             log.append(QStringLiteral("+%1..%2").arg(first).arg(last));
                         });
    }
    QStringList log;
};

TEST(device_list, new_entry_is_checked_with_empty_texts)
{
    const device_entry e;
    EXPECT_TRUE(e.checked);
    EXPECT_TRUE(e.text.isEmpty());
    EXPECT_TRUE(e.info.isEmpty());
}

TEST(device_list, checked_copy_keeps_only_enabled_checked_entries_in_order)
{
    device_list list;
    list.text = QStringLiteral("pack");
    // An entry needs both flags to be copied: b fails on enabled and c on checked, so a and d
    // remain. d moves to position 1 but keeps its index 3, because the copy does not renumber.
    list.entries = {entry("a", 0, "", true, true), entry("b", 1, "", false, true), entry("c", 2, "", true, false),
                    entry("d", 3, "legacy", true, true)};
    const device_list copy = device_list::checked_copy(list);
    EXPECT_EQ(copy.text, "pack");
    ASSERT_EQ(copy.entries.size(), 2);
    EXPECT_EQ(copy.entries[0].text, "a");
    EXPECT_EQ(copy.entries[1].text, "d");
    EXPECT_EQ(copy.entries[1].index, 3);
    EXPECT_EQ(copy.entries[1].info, "legacy");
}

TEST(pack_content_model, display_text_is_the_upper_cased_name_with_info_in_brackets)
{
    pack_content_model model;
    device_list list;
    list.entries = {entry("ipc-x1", 0, "ulvar", true), entry("nvr-a", 1, "", true, false)};
    model.set_content(list);
    ASSERT_EQ(model.rowCount(), 2);
    // Upper case applies to the name alone: info keeps its case, and empty info adds no brackets.
    // Qt::UserRole gives the name as it was set, so code that needs the exact name must not take
    // it from the display text.
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), "IPC-X1 [ulvar]");
    EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), "NVR-A");
    EXPECT_EQ(model.data(model.index(0), Qt::UserRole).toString(), "ipc-x1");
    EXPECT_EQ(model.data(model.index(0), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model.data(model.index(1), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(model.data(model.index(0), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.data(model.index(5), Qt::DisplayRole).isValid());
}

TEST(pack_content_model, disabled_entry_cannot_be_toggled_and_is_left_out_of_the_checked_copy)
{
    pack_content_model model;
    device_list list;
    list.entries = {entry("on", 0, "", true), entry("off", 1, "", false)};
    model.set_content(list);
    EXPECT_EQ(model.flags(model.index(0)), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(model.index(1)), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // Disabling takes away Qt::ItemIsEnabled but leaves the stored tick. checked_copy has to look
    // at enabled as well, since going by the tick alone would also choose "off".
    EXPECT_TRUE(model.data(model.index(1), Qt::CheckStateRole).toInt() == Qt::Checked);
    const device_list chosen = device_list::checked_copy(model.content());
    ASSERT_EQ(chosen.entries.size(), 1);
    EXPECT_EQ(chosen.entries[0].text, "on");
}

TEST(pack_content_model, check_state_is_the_only_role_that_can_be_set)
{
    pack_content_model model;
    model.set_content(list_of(1));
    EXPECT_FALSE(model.setData(model.index(0), QStringLiteral("x"), Qt::EditRole));
    // The check role takes a plain bool as well as a Qt::CheckState.
    EXPECT_TRUE(model.setData(model.index(0), false, Qt::CheckStateRole));
    EXPECT_FALSE(model.content().entries[0].checked);
    EXPECT_TRUE(model.setData(model.index(0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(model.content().entries[0].checked);
    EXPECT_TRUE(device_list::checked_copy(model.content()).entries.size() == 1);
}

TEST(pack_content_model, replacing_content_announces_removal_then_insertion)
{
    // A replacement is announced as a full removal and a full insertion, not as a difference:
    // going from 5 rows to 3 gives -0..4 and +0..2, not -3..4. An empty side announces nothing,
    // because its range would end at row -1.
    const struct {
        int before;
        int after;
        QStringList events;
    } cases[] = {
        {5, 3, {"-0..4", "+0..2"}},
        {0, 2, {"+0..1"}},
        {2, 0, {"-0..1"}},
        {0, 0, {}},
    };
    for (const auto& c : cases) {
        pack_content_model model;
        model.set_content(list_of(c.before));
        // Attached after the first set_content, so the log holds the replacement alone.
        row_events events(model);
        device_list next = list_of(c.after);
        next.text = QStringLiteral("other");
        model.set_content(next);
        EXPECT_EQ(events.log, c.events) << c.before << " -> " << c.after;
        EXPECT_EQ(model.rowCount(), c.after);
        EXPECT_EQ(model.content().text, "other");
    }
}

TEST(pack_list_model, unusable_pack_shows_a_warning_and_cannot_be_selected)
{
    pack_list_model model;
    model.append(QStringLiteral("/data/packs/good.tqpack"), true);
    model.append(QStringLiteral("/data/packs/broken.v2.tqpack"), false);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), "good");
    // The shown name stops at the first dot, so "broken.v2.tqpack" becomes "broken". Two packs can
    // therefore look alike, and the full path from Qt::UserRole is what tells them apart.
    EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), QString::fromUtf8("broken \u26A0"));
    EXPECT_EQ(model.flags(model.index(0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(model.index(1)), Qt::NoItemFlags);
    EXPECT_EQ(model.data(model.index(1), Qt::UserRole).toString(), "/data/packs/broken.v2.tqpack");
    EXPECT_EQ(model.data(model.index(1), Qt::ToolTipRole).toString(), "/data/packs/broken.v2.tqpack");
    EXPECT_FALSE(model.data(model.index(0), Qt::CheckStateRole).isValid());
}

TEST(pack_list_model, append_inserts_at_the_end_and_clear_removes_all_rows)
{
    pack_list_model model;
    row_events events(model);
    model.clear();
    model.append(QStringLiteral("a.tqpack"), true);
    model.append(QStringLiteral("b.tqpack"), true);
    EXPECT_EQ(model.rowCount(), 2);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    // The first clear ran on an empty model and left no entry here, and the last one removed both
    // rows in a single step.
    EXPECT_EQ(events.log, (QStringList{"+0..0", "+1..1", "-0..1"}));
}

}  // namespace
