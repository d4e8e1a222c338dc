// The code editor on the offscreen platform, driven with key events: the line-number area's
// width and its macro markers, comment toggling, zoom, and the highlighter's colours on a
// sample script.
#include "ui/codeeditor.h"
#include "ui/codeeditor_lines.h"

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

// The expected widths are computed from this copy of the editor's font at weight 75. Measuring at
// the editor's normal weight could give other advances, and the exact pixel comparisons would then
// fail.
QFont numbers_font(const codeeditor& e)
{
    QFont f = e.font();
    f.setWeight(75);
    return f;
}

int advance(const QFont& f, QChar c)
{
    return QFontMetrics(f).horizontalAdvance(c);
}

// The format the highlighter gave the character at the position of the block (the last range
// that covers it wins).
QTextCharFormat format_at(const QTextBlock& block, int position)
{
    // A position that no range covers keeps this default format, which has no foreground set and
    // is not bold.
    QTextCharFormat out;
    // Ranges are half-open: one with start 3 and length 2 covers positions 3 and 4. A later range
    // replaces the earlier format as a whole; the two are not merged.
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (position >= r.start && position < r.start + r.length)
            out = r.format;
    return out;
}

// Selects from the start of the first line to one character into the last. The last line must not
// be empty, since one position past an empty line's start is no longer on that line.
void select_lines(codeeditor& e, int first, int last)
{
    QTextCursor c(e.document()->findBlockByNumber(first));
    c.setPosition(e.document()->findBlockByNumber(last).position() + 1, QTextCursor::KeepAnchor);
    e.setTextCursor(c);
}

}  // namespace

TEST(codeeditor, the_line_number_area_is_as_wide_as_the_digits_and_the_marker_space)
{
    codeeditor e;
    const QFont f = numbers_font(e);
    // The marker space is two space widths and 5 pixels. An empty document still has one line, so
    // one digit is expected beside it.
    const int markers = 2 * advance(f, QLatin1Char(' ')) + 5;
    EXPECT_EQ(e.line_numbers_width(), 15 + advance(f, QLatin1Char('9')) + markers);
    e.setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
    // Nine lines still need one digit. The appended tenth line needs a second, so the area must
    // grow by exactly one digit's advance.
    const int nine = e.line_numbers_width();
    e.appendPlainText(QStringLiteral("10"));
    EXPECT_EQ(e.line_numbers_width(), nine + advance(f, QLatin1Char('9')));
    e.set_macro_markers(false);
    EXPECT_EQ(e.line_numbers_width(), 15 + 2 * advance(f, QLatin1Char('9')));
    // The viewport must start where the area ends; otherwise the numbers would cover text or leave
    // a gap.
    EXPECT_EQ(e.viewport()->x(), e.contentsRect().left() + e.line_numbers_width());
    auto* area = e.findChild<codeeditor_lines*>();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->sizeHint(), QSize(e.line_numbers_width(), 0));
}

TEST(codeeditor, macro_commands_are_marked_at_the_start_of_their_lines_only)
{
    codeeditor e;
    e.resize(400, 300);
    e.show();
    // An indented command counts as well as one in the first column. A commented one does not, and
    // macro.list shows that the "macro." prefix alone is not enough.
    e.setPlainText(QStringLiteral("macro.record m\nprint x\n   macro.run m\n# macro.run m\nmacro.stop\nmacro.list"));
    QApplication::processEvents();
    auto* area = e.findChild<codeeditor_lines*>();
    ASSERT_NE(area, nullptr);
    const QImage image = area->grab().toImage();
    // The marker box lies left of the right-aligned numbers.
    const int marker_end = 15 + 2 * advance(numbers_font(e), QLatin1Char(' ')) - 1;
    // Looks for any pixel in the marker columns that differs from the light grey background. With
    // a space 4 pixels wide, marker_end is 22 and columns 5 to 21 are searched, which leaves the
    // digits out.
    auto marked = [&](int line) {
        // The rectangle is in viewport coordinates but selects rows of the area's image, so both
        // must share their top edge and scale.
        const QRect r = e.cursorRect(QTextCursor(e.document()->findBlockByNumber(line)));
        // The rows are clamped to the image because pixelColor() gives an invalid colour outside
        // it, which would count as a marker.
        for (int y = std::max(0, r.top()); y < std::min(image.height(), r.bottom()); ++y)
            for (int x = 5; x < marker_end; ++x)
                if (image.pixelColor(x, y) != QColor(Qt::lightGray))
                    return true;
        return false;
    };
    const bool expected[] = {true, false, true, false, true, false};
    for (int line = 0; line < 6; ++line)
        EXPECT_EQ(marked(line), expected[line]) << "line " << line + 1;
    e.set_macro_markers(false);
    QApplication::processEvents();
    EXPECT_FALSE(e.macro_markers());
}

TEST(codeeditor, ctrl_slash_uncomments_the_selected_lines_as_the_first_is_and_comments_them_again)
{
    codeeditor e;
    // The three forms matter: "# " and "#" are both removed, and the bare third line stays as it
    // is. The fourth line lies outside the selection and must not change.
    e.setPlainText(QStringLiteral("# first\n#second\nthird\nfourth"));
    select_lines(e, 0, 2);
    // A QTextCursor is adjusted as its document is edited, so this copy moves with the text and is
    // no fixed number to compare with.
    const QTextCursor before = e.textCursor();
    QTest::keyClick(&e, Qt::Key_Slash, Qt::ControlModifier);
    EXPECT_EQ(e.toPlainText(), QStringLiteral("first\nsecond\nthird\nfourth"));
    QTest::keyClick(&e, Qt::Key_Slash, Qt::ControlModifier);
    // The first line is now bare, so each selected line gets "# ". "#second" therefore comes back
    // with a space it did not have.
    EXPECT_EQ(e.toPlainText(), QStringLiteral("# first\n# second\n# third\nfourth"));
    // The selection only moved with the text.
    EXPECT_EQ(e.textCursor().selectionStart(), before.selectionStart());

    // Without a selection: the cursor's line alone.
    QTextCursor c(e.document()->findBlockByNumber(3));
    c.movePosition(QTextCursor::EndOfBlock);
    e.setTextCursor(c);
    QTest::keyClick(&e, Qt::Key_Slash, Qt::ControlModifier);
    EXPECT_EQ(e.toPlainText(), QStringLiteral("# first\n# second\n# third\n# fourth"));
    EXPECT_EQ(e.textCursor().block().text(), QStringLiteral("# fourth"));
    // The two inserted characters push the cursor from column 6 to column 8, still the end of the
    // line.
    EXPECT_TRUE(e.textCursor().atBlockEnd());
}

TEST(codeeditor, ctrl_equal_and_minus_zoom_in_steps_of_two_and_never_to_nothing)
{
    codeeditor e;
    // A QFont is sized either in points or in pixels and reports -1 for the other, so the unit is
    // chosen once and used throughout.
    const bool points = e.font().pointSize() > 0;
    auto size = [&] { return points ? e.font().pointSize() : e.font().pixelSize(); };
    const int start = size();
    QTest::keyClick(&e, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(size(), start + 2);
    QTest::keyClick(&e, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(&e, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(size(), start - 2);
    // Far more steps than the size allows. Steps of two end at 1 from an odd size and at 2 from an
    // even one, hence the two bounds below.
    for (int i = 0; i < 100; ++i)
        QTest::keyClick(&e, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_GT(size(), 0);
    EXPECT_LE(size(), 2);
    // The numbers follow the zoomed font.
    e.setPlainText(QStringLiteral("x"));
    EXPECT_EQ(e.line_numbers_width(),
              15 + advance(e.font(), QLatin1Char('9')) + 2 * advance(e.font(), QLatin1Char(' ')) + 5);
    // Other keys reach the editor.
    QTest::keyClick(&e, Qt::Key_A);
    // Setting the text left the cursor at its start, so the typed letter comes before the "x".
    EXPECT_EQ(e.toPlainText(), QStringLiteral("ax"));
}

TEST(codeeditor, the_highlighter_colours_a_sample_script_by_its_rules)
{
    codeeditor e;
    e.setPlainText(QStringLiteral("# note ${var} here\n"
                                  "devices.add 127.0.0.1 --name=\"a b\" --x=1\n"
                                  "^ output ${v} line\n"
                                  "count = 5\n"
                                  "print ${name} done\n"
                                  "  @task.add.? x"));
    // Highlighting may be put off to the event loop, so pending events run before the formats are
    // read.
    QApplication::processEvents();
    QTextDocument* doc = e.document();
    struct expectation {
        int line;
        int position;
        Qt::GlobalColor colour;
        bool bold;
    };
    // Lines and positions count from 0. In the second line the quoted option covers 22 to 33, so
    // 32 is the "b" after the space inside the quotes, 34 the space behind the closing quote and
    // 36 the second dash of --x=1.
    const expectation cases[] = {
        {0, 0, Qt::darkGray, false},  // the comment
        {0, 8, Qt::darkCyan, false},  // a variable reference inside it
        {0, 15, Qt::darkGray, false},
        {1, 0, Qt::blue, true},  // the command word
        {1, 10, Qt::blue, true},
        {1, 22, Qt::darkGray, false},  // the option with a quoted value, up to the
                                       // closing quote
        {1, 32, Qt::darkGray, false},
        {1, 36, Qt::darkGray, false},  // --x=1
        {2, 5, Qt::darkGreen, false},  // an output line
        {2, 10, Qt::darkCyan, false},  // a variable reference inside it
        {2, 14, Qt::darkGreen, false},
        {3, 0, Qt::darkCyan, false},  // an assignment, wholly over the command colour
        {3, 8, Qt::darkCyan, false},
        {4, 0, Qt::blue, true},
        {4, 7, Qt::darkCyan, false},
        {5, 2, Qt::blue, true},  // "@", "?" and "." belong to the command word
        {5, 12, Qt::blue, true},
    };
    for (const expectation& x : cases) {
        const QTextCharFormat f = format_at(doc->findBlockByNumber(x.line), x.position);
        EXPECT_EQ(f.foreground().color(), QColor(x.colour)) << "line " << x.line + 1 << " position " << x.position;
        EXPECT_EQ(f.fontWeight() == 75, x.bold) << "line " << x.line + 1 << " position " << x.position;
    }
    // Text past the quoted option's end keeps no option colour.
    EXPECT_NE(format_at(doc->findBlockByNumber(1), 34).foreground().color(), QColor(Qt::darkGray));
}

TEST(codeeditor, highlighting_switched_off_twice_and_on_again_colours_the_text_again)
{
    codeeditor e;
    e.setPlainText(QStringLiteral("print x"));
    QApplication::processEvents();
    EXPECT_FALSE(e.document()->firstBlock().layout()->formats().isEmpty());
    e.set_highlighting(false);
    // The repeated call must change nothing; in particular it must not act as a toggle.
    e.set_highlighting(false);
    EXPECT_FALSE(e.highlighting());
    e.setPlainText(QStringLiteral("print y"));
    EXPECT_TRUE(e.document()->firstBlock().layout()->formats().isEmpty());
    // The text is already there, so switching on has to colour it without a further edit.
    e.set_highlighting(true);
    EXPECT_TRUE(e.highlighting());
    QApplication::processEvents();
    EXPECT_FALSE(e.document()->firstBlock().layout()->formats().isEmpty());
}
