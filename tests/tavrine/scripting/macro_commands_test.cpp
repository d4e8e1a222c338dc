#include "command_receiver.h"

#include "scripting/cmddb.h"
#include "scripting/commands.h"

#include <gtest/gtest.h>

using scripting::cmd_id;

// The macro commands that the core executes (list, show, delete) reach it through the
// processor and work on the processor's recorder from the GUI thread inside the hand-off.
TEST(macro_commands, record_list_show_play_and_delete_through_the_processor)
{
    scripting::cmddb::build();
    cmd_processor processor;
    command_receiver receiver(processor);
    QStringList shown;
    receiver.answer = [&](const command_receiver::call& c) -> std::optional<cmd_processor::result> {
        auto& macros = processor.macros();
        if (c.command == cmd_id::make(scripting::macro_list)) {
            shown << macros.names().join(',');
        } else if (c.command == cmd_id::make(scripting::macro_show)) {
            shown << macros.lines(c.args.value(0)).join('|');
        } else if (c.command == cmd_id::make(scripting::macro_delete)) {
            return cmd_processor::result{macros.remove(c.args.value(0)), QString()};
        }
        return cmd_processor::result{true, c.args.join(' ')};
    };

    receiver.run({"macro.record b", "print b1", "macro.list", "macro.stop"});
    receiver.run({"macro.record a", "print a1; print a2", "macro.stop"});
    // While recording, the core's macro commands were recorded, not executed.
    EXPECT_TRUE(receiver.calls.empty());
    EXPECT_EQ(processor.macros().lines("b"), (QStringList{"print b1", "macro.list"}));

    receiver.run({"macro.list", "macro.show a", "macro.show missing"});
    EXPECT_EQ(shown, (QStringList{"a,b", "print a1|print a2", ""}));
    EXPECT_TRUE(command_receiver::wait_for([&] { return receiver.outputs.contains("No such recording"); }));

    receiver.run({"macro.run b"});
    // The played lines run as a queue of their own, after the one that played them.
    ASSERT_TRUE(command_receiver::wait_for([&] { return shown.size() == 4 && receiver.stopped == receiver.started; }));
    EXPECT_EQ(shown.last(), "a,b");

    receiver.run({"macro.delete a", "macro.list", "macro.delete a"});
    EXPECT_EQ(shown.last(), "b");
    EXPECT_FALSE(processor.last_result().success);
    EXPECT_EQ(receiver.outputs.count("No such recording"), 2);
}
