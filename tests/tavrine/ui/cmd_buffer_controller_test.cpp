// The console's output buffer: the signal only for a change, the limit cutting the oldest
// tenth, drawing that appends and cuts instead of redrawing (and matches the fragments after
// any mix of changes), a document changed by someone else drawn again whole, kept objects
// deleted once their fragment is no longer drawn, and the animated status line.
#include "tavrine/core/core_fixture.h"
#include "ui/cmd_buffer_controller.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <deque>

namespace {

// What the view should show for the fragments of make_line.
QString plain_of(const std::deque<int>& lines)
{
    QStringList out;
    for (int n : lines) {
        out.append(QStringLiteral("line %1").arg(n));
        // Every third fragment is two blocks.
        if (n % 3 == 0)
            out.append(QStringLiteral("more %1").arg(n));
    }
    return out.join(QChar::ParagraphSeparator);
}

QString make_line(int n)
{
    QString html = QStringLiteral("<div style='color: blue;'>line %1</div>").arg(n);
    if (n % 3 == 0)
        html += QStringLiteral("<div><b>more %1</b></div>").arg(n);
    return html;
}

QString text_of(QTextBrowser& view)
{
    // toPlainText turns paragraph separators into line feeds; compare blocks instead.
    QStringList blocks;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        blocks.append(b.text());
    return blocks.join(QChar::ParagraphSeparator);
}

}  // namespace

TEST(cmd_buffer_controller, only_a_change_is_signalled)
{
    cmd_buffer_controller buffer;
    QSignalSpy updated(&buffer, &cmd_buffer_controller::buffer_updated);
    buffer.remove_last();
    buffer.clear();
    EXPECT_EQ(updated.count(), 0);
    buffer.append(QStringLiteral("<div>a</div>"));
    buffer.append(QStringLiteral("<div>b</div>"));
    buffer.remove_last();
    buffer.clear();
    EXPECT_EQ(updated.count(), 4);
    EXPECT_EQ(buffer.count(), 0);
}

TEST(cmd_buffer_controller, passing_the_limit_cuts_the_oldest_tenth)
{
    cmd_buffer_controller buffer;
    buffer.set_limit(50);
    QTextBrowser view;
    std::deque<int> expected;
    for (int i = 0; i < 50; ++i) {
        buffer.append(make_line(i));
        expected.push_back(i);
    }
    buffer.render(&view);
    EXPECT_EQ(buffer.count(), 50);
    buffer.append(make_line(50));
    expected.push_back(50);
    for (int i = 0; i < 6; ++i)
        expected.pop_front();
    EXPECT_EQ(buffer.count(), 45);
    buffer.render(&view);
    EXPECT_EQ(text_of(view), plain_of(expected));

    // A lower limit cuts at once; the limit is never below one line.
    buffer.set_limit(0);
    EXPECT_EQ(buffer.limit(), 1);
    EXPECT_EQ(buffer.count(), 1);
    buffer.render(&view);
    EXPECT_EQ(text_of(view), plain_of({50}));
}

TEST(cmd_buffer_controller, a_new_line_is_appended_without_redrawing_what_is_there)
{
    cmd_buffer_controller buffer;
    QTextBrowser view;
    for (int i = 0; i < 300; ++i)
        buffer.append(make_line(i));
    buffer.render(&view);
    const int length = view.document()->characterCount();

    QSignalSpy changes(view.document(), &QTextDocument::contentsChange);
    buffer.append(make_line(300));
    buffer.render(&view);
    ASSERT_FALSE(changes.isEmpty());
    for (const QList<QVariant>& change : changes) {
        EXPECT_GE(change.at(0).toInt(), length - 1) << "a change before the end of the output";
        EXPECT_EQ(change.at(1).toInt(), 0) << "something was removed";
    }

    // The last line replaced: only the end changes.
    changes.clear();
    buffer.remove_last();
    buffer.append(make_line(301));
    buffer.render(&view);
    for (const QList<QVariant>& change : changes)
        EXPECT_GE(change.at(0).toInt(), length - 1);
}

TEST(cmd_buffer_controller, the_view_matches_the_fragments_after_any_mix_of_changes)
{
    cmd_buffer_controller buffer;
    buffer.set_limit(40);
    QTextBrowser view;
    std::deque<int> expected;
    QRandomGenerator random(2024);
    int next = 0;
    for (int step = 0; step < 600; ++step) {
        const int what = random.bounded(10);
        if (what < 6) {
            buffer.append(make_line(next));
            expected.push_back(next++);
            if (expected.size() > 40)
                while (expected.size() > 36)
                    expected.pop_front();
        } else if (what < 9) {
            buffer.remove_last();
            if (!expected.empty())
                expected.pop_back();
        } else if (random.bounded(4) == 0) {
            buffer.clear();
            expected.clear();
        }
        // Drawn now and then, so that several changes meet in one drawing.
        if (random.bounded(3) == 0) {
            buffer.render(&view);
            ASSERT_EQ(text_of(view), plain_of(expected)) << "step " << step;
        }
    }
    buffer.render(&view);
    EXPECT_EQ(text_of(view), plain_of(expected));
}

TEST(cmd_buffer_controller, a_view_changed_by_someone_else_is_drawn_again_whole)
{
    cmd_buffer_controller buffer;
    QTextBrowser view;
    buffer.append(make_line(1));
    buffer.append(make_line(2));
    buffer.render(&view);
    view.clear();
    buffer.append(make_line(4));
    buffer.render(&view);
    EXPECT_EQ(text_of(view), plain_of({1, 2, 4}));
    view.setHtml(QStringLiteral("<p>x</p><p>y</p><p>z</p>"));
    buffer.remove_last();
    buffer.render(&view);
    EXPECT_EQ(text_of(view), plain_of({1, 2}));
}

TEST(cmd_buffer_controller, a_kept_object_goes_once_its_fragment_is_no_longer_drawn)
{
    cmd_buffer_controller buffer;
    buffer.set_limit(10);
    QTextBrowser view;
    int gone = 0;
    auto keep = [&gone] {
        auto o = std::make_unique<QObject>();
        QObject::connect(o.get(), &QObject::destroyed, [&gone] { ++gone; });
        return o;
    };
    buffer.append(QStringLiteral("<div>picture 1</div>"), keep());
    buffer.append(QStringLiteral("<div>picture 2</div>"), keep());
    buffer.render(&view);
    buffer.remove_last();
    EXPECT_EQ(gone, 0) << "deleted while the view still shows its fragment";
    buffer.render(&view);
    EXPECT_EQ(gone, 1);
    for (int i = 0; i < 10; ++i)
        buffer.append(make_line(i));
    buffer.render(&view);
    EXPECT_EQ(gone, 2) << "the limit cut the fragment";
    buffer.append(QStringLiteral("<div>picture 3</div>"), keep());
    buffer.clear();
    buffer.render(&view);
    EXPECT_EQ(gone, 3);
}

TEST(cmd_buffer_controller, the_status_line_animates_after_the_lines_until_stopped)
{
    cmd_buffer_controller buffer;
    QTextBrowser view;
    QObject::connect(&buffer, &cmd_buffer_controller::buffer_updated, &view, [&] { buffer.render(&view); });
    buffer.append(QStringLiteral("<div>before</div>"));
    buffer.start_animation(QStringLiteral("Scanning <b>now</b>..."), 2);
    EXPECT_TRUE(buffer.animating());
    // A second start keeps the running animation and its message.
    buffer.start_animation(QStringLiteral("other"), 1);
    // The second frame shows once the thread's updates have been drawn.
    ASSERT_TRUE(
        test_support::wait_until([&] { return view.toPlainText().contains(QStringLiteral("[-|-----]")); }, 60000));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("before\nScanning <b>now</b>... [-|-----]"));

    // Lines printed meanwhile go before the status line.
    buffer.append(QStringLiteral("<div>during</div>"));
    EXPECT_TRUE(view.toPlainText().startsWith(QStringLiteral("before\nduring\nScanning")));

    buffer.stop_animation();
    EXPECT_FALSE(buffer.animating());
    buffer.render(&view);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("before\nduring"));
}
