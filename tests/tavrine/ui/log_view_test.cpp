// The log pane's view on the offscreen platform, driven with mouse and key events: following the
// newest row and staying put when scrolled up, selecting and copying rows, the context menu in
// both languages, rows that wrap, and very long rows shown by their head in both languages.
#include "model/program/languages.h"
#include "ui/log_view.h"
#include "ui/translations.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QStringList numbered(int from, int count)
{
    QStringList out;
    for (int n = from; n < from + count; ++n)
        out.append(QStringLiteral("row %1").arg(n));
    return out;
}

// A shown view of the size, keeping `limit` rows.
void show(log_view& v, int limit, int height)
{
    v.set_limit(limit);
    v.resize(300, height);
    v.show();
    QApplication::processEvents();
}

QString top_row(const log_view& v)
{
    const int index = v.row_at(QPoint(5, 1));
    return index < 0 ? QString() : v.row(index);
}

// The last row shows whole, within the view's height.
bool last_row_in_view(const log_view& v)
{
    const QRect rect = v.row_rect(v.row_count() - 1);
    return !rect.isEmpty() && rect.bottom() < v.viewport()->height();
}

void click(log_view& v, int row, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mouseClick(v.viewport(), Qt::LeftButton, modifiers, v.row_rect(row).center());
}

// The items of the context menu opened at a point of the viewport, as "text" or "text (off)"
// for a disabled one; the item with the text `chosen`, if any, is triggered.
QStringList context_menu(log_view& v, const QPoint& pos, const QString& chosen = QString())
{
    QStringList items;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions()) {
            items.append(a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
            if (a->text() == chosen)
                a->trigger();
        }
        menu->close();
    });
    QTest::mousePress(v.viewport(), Qt::RightButton, {}, pos);
    QTest::mouseRelease(v.viewport(), Qt::RightButton, {}, pos);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, v.viewport()->mapToGlobal(pos));
    QApplication::sendEvent(v.viewport(), &event);
    return items;
}

// The language is the process's: a test that changes it puts English back as it ends.
struct english_afterwards {
    english_afterwards() { register_translations(); }
    ~english_afterwards() { install_translators(QStringLiteral("en_US")); }
};

}  // namespace

TEST(log_view, follows_the_newest_row_at_the_bottom_and_stays_put_when_scrolled_up)
{
    log_view v;
    show(v, 100, 200);
    QScrollBar* bar = v.verticalScrollBar();
    v.append_rows(numbered(0, 50));
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(last_row_in_view(v));
    v.append_rows(numbered(50, 5));
    EXPECT_TRUE(last_row_in_view(v));
    EXPECT_EQ(v.row(v.row_count() - 1), QStringLiteral("row 54"));

    // The user scrolls up: a page with the key, then further.
    v.setFocus();
    QTest::keyClick(&v, Qt::Key_PageUp);
    EXPECT_LT(bar->value(), bar->maximum());
    EXPECT_FALSE(last_row_in_view(v));
    bar->setValue(30);
    ASSERT_EQ(top_row(v), QStringLiteral("row 30"));
    v.append_rows(numbered(55, 5));
    EXPECT_EQ(top_row(v), QStringLiteral("row 30"));
    // Older rows go at the bound; the rows in view stay in view.
    v.append_rows(numbered(60, 55));
    ASSERT_EQ(v.row_count(), 100);
    EXPECT_EQ(v.row(0), QStringLiteral("row 15"));
    EXPECT_EQ(top_row(v), QStringLiteral("row 30"));
    EXPECT_FALSE(last_row_in_view(v));
    // When the top row itself goes, the oldest row kept is at the top.
    v.append_rows(numbered(115, 20));
    EXPECT_EQ(top_row(v), QStringLiteral("row 35"));

    // Back at the bottom the view follows again, also when it is made smaller.
    bar->setValue(bar->maximum());
    v.append_rows(numbered(135, 3));
    EXPECT_TRUE(last_row_in_view(v));
    EXPECT_EQ(v.row(v.row_count() - 1), QStringLiteral("row 137"));
    v.resize(300, 120);
    QApplication::processEvents();
    EXPECT_TRUE(last_row_in_view(v));
    // At the bottom the view is full: the row above the top one would not have fitted.
    const QRect last = v.row_rect(v.row_count() - 1);
    const int above = v.row_at(QPoint(5, 1)) - 1;
    ASSERT_GE(above, 0);
    v.verticalScrollBar()->setValue(above);
    EXPECT_FALSE(last_row_in_view(v)) << last.bottom();
}

TEST(log_view, rows_are_selected_by_click_shift_click_drag_and_ctrl_a_and_copied_joined_by_line_ends)
{
    log_view v;
    show(v, 100, 400);
    v.append_rows(numbered(0, 10));
    ASSERT_TRUE(last_row_in_view(v));
    v.setFocus();
    QClipboard* clipboard = QApplication::clipboard();

    const struct {
        const char* name;
        int row;
        Qt::KeyboardModifiers modifiers;
        const char* selected;
    } clicks[] = {
        {"a click", 2, {}, "row 2"},
        {"a shift-click below", 5, Qt::ShiftModifier, "row 2\nrow 3\nrow 4\nrow 5"},
        {"a shift-click above the first", 0, Qt::ShiftModifier, "row 0\nrow 1\nrow 2"},
        {"a click elsewhere", 7, {}, "row 7"},
    };
    for (const auto& click_case : clicks) {
        SCOPED_TRACE(click_case.name);
        click(v, click_case.row, click_case.modifiers);
        EXPECT_EQ(v.selected_text(), QString::fromUtf8(click_case.selected));
        QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboard->text(), QString::fromUtf8(click_case.selected));
    }

    // Dragging with the button held selects from the pressed row to the row under the mouse.
    QTest::mousePress(v.viewport(), Qt::LeftButton, {}, v.row_rect(1).center());
    QMouseEvent drag(QEvent::MouseMove, v.row_rect(3).center(), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.viewport(), &drag);
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, v.row_rect(3).center());
    EXPECT_EQ(v.selected_text(), QStringLiteral("row 1\nrow 2\nrow 3"));

    QTest::keyClick(&v, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), numbered(0, 10).join(QLatin1Char('\n')));

    // A click below the last row selects nothing, and copying then leaves the clipboard alone.
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, QPoint(5, v.viewport()->height() - 2));
    EXPECT_TRUE(v.selected_text().isEmpty());
    clipboard->setText(QStringLiteral("before"));
    QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
}

TEST(log_view, a_selection_keeps_its_rows_as_older_rows_go_and_ends_with_them)
{
    log_view v;
    show(v, 10, 400);
    v.append_rows(numbered(0, 10));
    v.select_rows(3, 6);
    EXPECT_EQ(v.selected_text(), QStringLiteral("row 3\nrow 4\nrow 5\nrow 6"));
    v.append_rows(numbered(10, 5));  // rows 0 to 4 go
    EXPECT_EQ(v.selected_text(), QStringLiteral("row 5\nrow 6"));
    v.append_rows(numbered(15, 10));
    EXPECT_TRUE(v.selected_text().isEmpty());
    v.select_all();
    v.clear();
    EXPECT_EQ(v.row_count(), 0);
    EXPECT_TRUE(v.selected_text().isEmpty());
    v.append_rows(numbered(0, 2));
    EXPECT_TRUE(v.selected_text().isEmpty());
    // Rows out of range are empty, never another row.
    for (int index : {-1, 2, 100})
        EXPECT_TRUE(v.row(index).isNull()) << index;
    EXPECT_TRUE(v.row_rect(2).isEmpty());
}

TEST(log_view, the_context_menus_copy_takes_the_selection_or_the_row_it_was_opened_on_in_both_languages)
{
    log_view v;
    show(v, 100, 400);
    v.append_rows(numbered(0, 10));
    QClipboard* clipboard = QApplication::clipboard();

    v.select_rows(2, 3);
    EXPECT_EQ(context_menu(v, v.row_rect(3).center(), QStringLiteral("Copy")), QStringList{"Copy"});
    EXPECT_EQ(clipboard->text(), QStringLiteral("row 2\nrow 3"));
    // On a row outside the selection the menu is that row's.
    EXPECT_EQ(context_menu(v, v.row_rect(6).center(), QStringLiteral("Copy")), QStringList{"Copy"});
    EXPECT_EQ(clipboard->text(), QStringLiteral("row 6"));
    // With nothing selected there is nothing to copy.
    v.select_rows(-1, -1);
    EXPECT_EQ(context_menu(v, QPoint(5, v.viewport()->height() - 2)), QStringList{"Copy (off)"});

    register_translations();
    install_translators(QStringLiteral("ru_RU"));
    EXPECT_EQ(context_menu(v, v.row_rect(1).center()), QStringList{QString::fromUtf8("Копировать")});
    install_translators(QStringLiteral("en_US"));
    EXPECT_EQ(context_menu(v, v.row_rect(1).center()), QStringList{"Copy"});
}

TEST(log_view, a_row_shows_its_text_as_typed_in_one_row_wrapped_at_the_width)
{
    log_view v;
    show(v, 100, 400);
    const int line = v.fontMetrics().height();
    const QStringList texts = {
        QStringLiteral("<b>cam</b> & <img src='/x'>"),
        QStringLiteral("first line\nsecond line"),
        QStringLiteral("x").repeated(500),
        QStringLiteral("word ").repeated(100).trimmed(),
        QString(),
    };
    v.append_rows(texts);
    ASSERT_EQ(v.row_count(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(v.row(i), texts[i]) << i;
    // Each row's height as it shows at the top of the view.
    const auto height = [&v](int row) {
        v.verticalScrollBar()->setValue(row);
        return v.row_rect(row).height();
    };
    EXPECT_LT(height(0), 2 * line);
    // The text's own line break stays within its row, and a copy keeps it.
    EXPECT_GE(height(1), 2 * line);
    v.select_rows(1, 1);
    EXPECT_EQ(v.selected_text(), texts[1]);
    // A word wider than the view breaks inside; words wrap at the width; nothing scrolls sideways.
    EXPECT_GT(height(2), 2 * line);
    EXPECT_GT(height(3), 2 * line);
    EXPECT_GE(height(4), line);
    EXPECT_EQ(v.horizontalScrollBar()->maximum(), 0);
    // A narrower view wraps into more lines.
    const int wide = height(3);
    v.resize(150, 400);
    QApplication::processEvents();
    EXPECT_GT(height(3), wide);
}

TEST(log_view, a_very_long_row_shows_its_head_and_a_mark_with_its_length_and_is_copied_whole)
{
    log_view v;
    show(v, 100, 400);
    const int head = log_view::shown_characters;
    const QString words = QStringLiteral("0123456789 ").repeated(20000);
    // A character outside the Basic Multilingual Plane is two halves that the cut never parts.
    const QString straddling = QStringLiteral("x").repeated(head - 1) + QString::fromUtf8("😀") + QStringLiteral("y");
    const struct {
        const char* name;
        QString text;
        QString shown;  // the row's own text when empty
        const char* russian_mark;
    } cases[] = {
        {"a row of the bound's length", QStringLiteral("z").repeated(head), {}, nullptr},
        {"one character more", QStringLiteral("z").repeated(head + 1), QStringLiteral("z").repeated(head),
         " … [всего 2001 символ; «Копировать» берёт всю строку]"},
        {"a pair of halves at the bound", straddling, straddling.left(head - 1),
         " … [всего 2002 символа; «Копировать» берёт всю строку]"},
        {"220,000 characters", words, words.left(head), " … [всего 220000 символов; «Копировать» берёт всю строку]"},
        {"line breaks in the head", QStringLiteral("line\n").repeated(1000), QStringLiteral("line\n").repeated(400),
         " … [всего 5000 символов; «Копировать» берёт всю строку]"},
    };
    const english_afterwards restore;
    // Whole texts are compared; a failure shows their ends.
    const auto same = [](const QString& shown, const QString& expected) {
        const auto ends = [](const QString& t) {
            return (t.size() <= 160 ? t : t.left(60) + QStringLiteral(" ... ") + t.right(100)).toStdString();
        };
        return shown == expected ? ::testing::AssertionSuccess()
                                 : ::testing::AssertionFailure() << ends(shown) << "\n  expected: " << ends(expected);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v.clear();
        v.append_rows({QStringLiteral("before"), c.text, QStringLiteral("after")});
        install_translators(QStringLiteral("en_US"));
        const QString english_mark =
            QStringLiteral(" … [%1 characters in all; Copy takes the whole row]").arg(c.text.size());
        EXPECT_TRUE(same(v.shown_text(1), c.shown.isEmpty() ? c.text : c.shown + english_mark));
        install_translators(QStringLiteral("ru_RU"));
        EXPECT_TRUE(same(v.shown_text(1), c.russian_mark ? c.shown + QString::fromUtf8(c.russian_mark) : c.text));
        // The row and a copy of it are the whole text.
        EXPECT_TRUE(same(v.row(1), c.text));
        v.setFocus();
        v.select_rows(1, 1);
        QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
        EXPECT_TRUE(same(QApplication::clipboard()->text(), c.text));
        v.select_all();
        EXPECT_TRUE(same(v.selected_text(), QStringList({"before", c.text, "after"}).join(QLatin1Char('\n'))));
    }
    // The row is laid out (and painted) as its head, whatever the whole text's length: about as
    // tall as a row of the bound's length.
    v.clear();
    v.append_rows({words.left(head), words});
    const auto height = [&v](int row) {
        v.verticalScrollBar()->setValue(row);
        return v.row_rect(row).height();
    };
    EXPECT_GT(height(0), 2 * v.fontMetrics().height());
    EXPECT_LT(height(1), 2 * height(0));
}

TEST(log_view, a_long_rows_height_follows_its_mark_into_the_new_language)
{
    const english_afterwards restore;
    // Short rows above a long one, the view at the end, as the log pane follows the newest row.
    QStringList rows = numbered(0, 100);
    rows.append(QStringLiteral("ab").repeated(log_view::shown_characters));
    const int height = 2400;
    // What a view made at that width in the language now installed shows: its top row and where
    // the long row is.
    const auto fresh_view = [&rows](int width) {
        log_view fresh;
        show(fresh, 200, height);
        fresh.resize(width, height);
        fresh.append_rows(rows);
        QApplication::processEvents();
        return std::make_pair(fresh.verticalScrollBar()->value(), fresh.row_rect(rows.size() - 1));
    };
    log_view v;
    show(v, 200, height);
    v.append_rows(rows);
    // The marks differ in length, so at some widths the two languages take a different number of
    // lines; the view laid out in English is laid out again in Russian.
    int differing = 0;
    for (int width = 320; width < 440; width += 8) {
        install_translators(QStringLiteral("en_US"));
        v.resize(width, height);
        QApplication::processEvents();
        const QRect english = v.row_rect(rows.size() - 1);
        install_translators(QStringLiteral("ru_RU"));
        QApplication::processEvents();
        const auto russian = fresh_view(width);
        differing += russian.second != english ? 1 : 0;
        EXPECT_EQ(v.verticalScrollBar()->value(), russian.first) << width;
        EXPECT_EQ(v.row_rect(rows.size() - 1), russian.second) << width;
        EXPECT_TRUE(last_row_in_view(v)) << width;
    }
    ASSERT_GT(differing, 0) << "no width tells the languages apart";
}
