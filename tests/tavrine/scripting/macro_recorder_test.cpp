/*
 * Drives one recorder through its refusals, then through a normal playback and removal, gathering
 * its two signals in lists. The connections name no receiver, so the lambdas run inside the
 * emitting call and the lists are current when it returns.
 */
#include "scripting/macro_recorder.h"

#include <gtest/gtest.h>

TEST(macro_recorder, refusals_name_their_reason_and_change_nothing)
{
    scripting::macro_recorder recorder;
    QStringList errors;
    QStringList played;
    QObject::connect(&recorder, &scripting::macro_recorder::error, [&](const QString& m) { errors << m; });
    QObject::connect(&recorder, &scripting::macro_recorder::macro_line, [&](const QString& l) { played << l; });

    EXPECT_FALSE(recorder.start(""));
    EXPECT_FALSE(recorder.stop());
    EXPECT_FALSE(recorder.add_line("x"));
    EXPECT_TRUE(recorder.start("m"));
    EXPECT_FALSE(recorder.start("n"));
    EXPECT_TRUE(recorder.add_line("print 1"));
    EXPECT_FALSE(recorder.play("m"));
    EXPECT_FALSE(recorder.remove("m"));
    EXPECT_TRUE(recorder.stop());
    EXPECT_FALSE(recorder.start("m"));
    EXPECT_FALSE(recorder.remove("none"));
    EXPECT_TRUE(recorder.lines("none").isEmpty());
    // Eight refused calls and the lookup of lines("none") make nine messages, in call order.
    EXPECT_EQ(errors,
              (QStringList{"Empty name is not allowed", "No active recording", "No active recording",
                           "Already recording", "Macro already running", "Can't remove while recording",
                           "Name already exists", "No such recording", "No such recording"}));
    // The refused start, play and remove left "m" with its single line.
    EXPECT_TRUE(recorder.play("m"));
    EXPECT_EQ(played, QStringList{"print 1"});
    EXPECT_EQ(recorder.names(), QStringList{"m"});
    EXPECT_TRUE(recorder.remove("m"));
    EXPECT_FALSE(recorder.contains("m"));
}
