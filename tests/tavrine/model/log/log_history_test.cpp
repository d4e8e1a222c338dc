/*
 * Checks a store of tagged log texts that passes new ones on to attached views. A view is known by
 * its QObject pointer and registers filters with an append and a clear callback; append() stores a
 * text and calls the views whose filters share a tag with it. Stored texts come back only through
 * replay(), which uses the callbacks given to it rather than the registered ones. New filters
 * merely cause a clear, so a view that wants its old texts replays from its clear callback. The
 * last tests let callbacks detach views while the history is calling them.
 */
#include "model/log/log_history.h"

#include <QObject>
#include <gtest/gtest.h>

namespace {

// Records what a view's callbacks received, in order; "<clear>" marks a clear call.
struct view_probe {
    QStringList events;
    int clears = 0;
    int appends = 0;

    log_history::append_callback append()
    {
        // The callback holds a pointer to this probe, so the probe has to stay in place as long as
        // the callback may be called.
        return [this](const QString& text) {
            ++appends;
            events << text;
        };
    }
    log_history::clear_callback clear()
    {
        return [this] {
            ++clears;
            events << "<clear>";
        };
    }
};

TEST(log_history_test, a_text_reaches_views_whose_filters_share_one_of_its_tags)
{
    // One common tag is enough, the comparison is case-sensitive, and an empty list on either side
    // matches nothing: a view without filters gets no texts rather than all of them.
    const struct {
        QStringList sources;
        QStringList filters;
        bool delivered;
    } cases[] = {
        {{"core", "lua"}, {"lua"}, true},
        {{"core", "lua"}, {"vezirozo"}, false},
        {{"tasks"}, {"core", "tasks"}, true},
        {{"core"}, {}, false},
        {{}, {"core"}, false},
        {{"Core"}, {"core"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sources.join(",").toStdString() + " / " + c.filters.join(",").toStdString());
        log_history history;
        // A plain QObject will do, since the history only needs its address as a key here.
        QObject widget;
        view_probe probe;
        history.attach(&widget, c.filters, probe.append(), probe.clear(), false);
        history.append("text", c.sources);
        EXPECT_EQ(probe.events, c.delivered ? QStringList{"text"} : QStringList{});
    }
}

TEST(log_history_test, each_view_gets_only_its_own_texts)
{
    log_history history;
    QObject lua_view, script_view;
    view_probe lua, script;
    history.attach(&lua_view, {"lua"}, lua.append(), lua.clear(), false);
    history.attach(&script_view, {"vezirozo"}, script.append(), script.clear(), false);

    history.append("both", {"core", "lua"});
    history.append("script", {"vezirozo", "scripting"});

    EXPECT_EQ(lua.events, QStringList{"both"});
    EXPECT_EQ(script.events, QStringList{"script"});
}

TEST(log_history_test, attaching_the_same_view_twice_keeps_the_first_receiver)
{
    log_history history;
    QObject widget;
    view_probe first, second;
    history.attach(&widget, {"core"}, first.append(), first.clear(), false);
    // The whole second call is ignored, not only its filters: the clear it asks for with true does
    // not happen either.
    history.attach(&widget, {"lua"}, second.append(), second.clear(), true);

    EXPECT_EQ(history.filters(&widget), QStringList{"core"});
    history.append("core text", {"core"});
    history.append("lua text", {"lua"});
    EXPECT_EQ(first.events, QStringList{"core text"});
    EXPECT_TRUE(second.events.isEmpty());
}

TEST(log_history_test, attach_clears_once_on_request_and_sends_no_stored_texts)
{
    log_history history;
    history.append("old", {"core"});
    QObject quiet_widget, cleared_widget;
    view_probe quiet, cleared;

    history.attach(&quiet_widget, {"core"}, quiet.append(), quiet.clear(), false);
    // The last argument asks for one clear. "old" matches the filter, yet neither view receives it
    // on attaching.
    history.attach(&cleared_widget, {"core"}, cleared.append(), cleared.clear(), true);

    EXPECT_TRUE(quiet.events.isEmpty());
    EXPECT_EQ(cleared.events, QStringList{"<clear>"});
}

TEST(log_history_test, a_clear_callback_on_attach_can_already_replay_the_view)
{
    log_history history;
    history.append("one", {"core"});
    history.append("two", {"lua"});
    QObject widget;
    view_probe probe;
    // The view must be registered before its clear callback runs, or replay() would not know it
    // and would do nothing. The one "<clear>" comes from replay(), as the outer callback records
    // nothing itself.
    history.attach(
        &widget, {"core"}, probe.append(), [&] { history.replay(&widget, probe.append(), probe.clear()); }, true);
    EXPECT_EQ(probe.events, (QStringList{"<clear>", "one"}));
}

TEST(log_history_test, set_filters_clears_exactly_once_and_appends_nothing)
{
    log_history history;
    history.append("stored", {"lua"});
    QObject widget;
    view_probe probe;
    history.attach(&widget, {"core"}, probe.append(), probe.clear(), false);

    history.set_filters(&widget, {"lua"});

    // The stored text matches the new filter, and still only the clear is called.
    EXPECT_EQ(probe.clears, 1);
    EXPECT_EQ(probe.appends, 0);
    EXPECT_EQ(history.filters(&widget), QStringList{"lua"});
}

TEST(log_history_test, unknown_views_are_ignored)
{
    log_history history;
    history.append("stored", {"core"});
    QObject stranger;
    view_probe probe;

    history.set_filters(&stranger, {"core"});
    // An unknown view is not even cleared, although replay() gets callbacks it could use.
    history.replay(&stranger, probe.append(), probe.clear());
    history.detach(&stranger);

    EXPECT_TRUE(probe.events.isEmpty());
    EXPECT_TRUE(history.filters(&stranger).isEmpty());
}

TEST(log_history_test, replay_after_new_filters_shows_every_matching_text_in_logging_order)
{
    log_history history;
    QObject widget;
    view_probe stored;
    history.attach(&widget, {"core"}, stored.append(), stored.clear(), false);
    history.append("1 core", {"core"});
    history.append("2 lua", {"lua", "scripting"});
    history.append("3 device", {"tasks"});
    history.append("4 script", {"vezirozo", "scripting"});
    history.append("5 core", {"core"});
    // Drops the live deliveries of "1 core" and "5 core", so that what is left in stored
    // afterwards comes from set_filters() and replay() alone.
    stored.events.clear();

    history.set_filters(&widget, {"scripting", "tasks"});
    view_probe given;
    history.replay(&widget, given.append(), given.clear());

    // Texts of both filters come in the order they were logged, not grouped by filter: the "tasks"
    // text stands between two "scripting" ones.
    EXPECT_EQ(given.events, (QStringList{"<clear>", "2 lua", "3 device", "4 script"}));
    EXPECT_EQ(stored.events, QStringList{"<clear>"});
}

TEST(log_history_test, a_clear_callback_that_replays_refreshes_the_view_on_new_filters)
{
    log_history history;
    history.append("core text", {"core"});
    history.append("lua text", {"lua"});
    QObject widget;
    QStringList pane;
    const log_history::append_callback add = [&](const QString& text) { pane << text; };
    const log_history::clear_callback wipe = [&] { pane.clear(); };
    // replay() is given wipe, not the refreshing callback itself: it calls the clear it receives,
    // and would otherwise start itself again without end.
    history.attach(
        &widget, {"core"}, add, [&] { history.replay(&widget, add, wipe); }, true);
    EXPECT_EQ(pane, QStringList{"core text"});

    history.set_filters(&widget, {"lua"});
    EXPECT_EQ(pane, QStringList{"lua text"});

    history.append("more lua", {"lua"});
    // A replay does not disturb live delivery: the new text is added once, after the replayed one.
    EXPECT_EQ(pane, (QStringList{"lua text", "more lua"}));
}

TEST(log_history_test, a_detached_view_receives_nothing_and_can_attach_again)
{
    log_history history;
    QObject widget;
    view_probe first, second;
    history.attach(&widget, {"core"}, first.append(), first.clear(), false);
    history.detach(&widget);
    history.append("missed", {"core"});

    EXPECT_TRUE(first.events.isEmpty());
    EXPECT_TRUE(history.filters(&widget).isEmpty());

    history.attach(&widget, {"core"}, second.append(), second.clear(), false);
    history.append("seen", {"core"});
    history.replay(&widget, second.append(), second.clear());
    // "missed" was stored although nobody was attached, so the replay brings it back. "seen"
    // appears twice, once live and once replayed.
    EXPECT_EQ(second.events, (QStringList{"seen", "<clear>", "missed", "seen"}));
}

TEST(log_history_test, set_filters_survives_a_clear_callback_that_detaches_its_view)
{
    log_history history;
    QObject widget;
    int clears = 0;
    // The callback still uses its captures after its view is gone.
    const QString tag = QStringLiteral("clear of a view that detaches itself");
    history.attach(
        &widget, {"core"}, [](const QString&) {},
        [&history, &widget, &clears, tag = QString(tag)] {
            // Detaching may destroy the registered callback while it runs, so set_filters() has to
            // keep it alive until it returns. The next line reads the captured tag to test this: 1
            // if the text is still intact, 100 if it is not.
            history.detach(&widget);
            clears += tag.startsWith("clear") ? 1 : 100;
        },
        false);

    history.set_filters(&widget, {"lua"});

    EXPECT_EQ(clears, 1);
    // The view stays gone; storing the new filters must not bring it back.
    EXPECT_TRUE(history.filters(&widget).isEmpty());
}

TEST(log_history_test, append_survives_a_callback_that_detaches_every_view)
{
    log_history history;
    QObject a, b;
    view_probe probe;
    history.attach(&a, {"core"}, probe.append(), probe.clear(), false);
    // This callback removes both views while append() is still going through them. Its own clear
    // callback is empty, which is fine as attach is not asked to clear.
    history.attach(
        &b, {"core"},
        [&](const QString&) {
            history.detach(&a);
            history.detach(&b);
        },
        {}, false);

    history.append("first", {"core"});
    // Whether the first view gets "first" depends on the order in which views are called, so the
    // count is noted here instead of being fixed; what matters is that "second" adds nothing to
    // it.
    const int after_first = probe.appends;
    history.append("second", {"core"});

    EXPECT_EQ(probe.appends, after_first);
    EXPECT_TRUE(history.filters(&a).isEmpty());
    EXPECT_TRUE(history.filters(&b).isEmpty());
}

}  // namespace
