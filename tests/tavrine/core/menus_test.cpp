// The core's side of the "Actions" and "Options" menus: which tasks reach the selected lines.
#include "core/command_executor.h"
#include "core/menus.h"
#include "core_fixture.h"

namespace {

// Every test starts with two lines, numbered by their place in flow_idents(); both count as
// selected until a test says otherwise, as the refusal for "2 devices" below shows.
class menus_test : public test_support::core_fixture {
protected:
    void SetUp() override
    {
        core_fixture::SetUp();
        // Creates the core behind c, so it has to come before the first use of c below.
        make_core(true);
        for (const char* host : {"127.0.0.5", "127.0.0.6"}) {
            task_element e = task_element::with_new_ident();
            e.endpoint.host = QString::fromLatin1(host);
            c->flows().add_task_element(e);
        }
    }

    // The tasks queued on a line, in order (walked on a copy of the line).
    QList<tasks::task> queued_tasks(int line) const
    {
        // line must be a valid index, here 0 or 1, since at() does no range handling. Advancing
        // the copy leaves the real queue as it was, so a test may look at it repeatedly.
        tasks::line copy = *c->flows().task_manager().flow(c->flows().task_manager().flow_idents().at(line));
        QList<tasks::task> out;
        for (;;) {
            // The step comes before the read, so the walk ends at the first step that finds no
            // current task, and an empty line gives an empty list.
            copy.advance();
            if (!copy.has_current())
                return out;
            out.append(copy.current_task());
        }
    }
    QStringList queued(int line) const
    {
        QStringList out;
        for (const tasks::task& t : queued_tasks(line))
            out.append(t.type());
        return out;
    }
};

}  // namespace

TEST_F(menus_test, actions_add_their_tasks_to_the_selected_lines)
{
    core_menus& m = c->menus();
    // With autorun off the tasks stay queued, where queued() can find them.
    m.on_window_option_menu_executed(QStringLiteral("autorun_tasks"), {}, false);
    m.on_window_action_menu_executed(scripting::commands::set_device_language, {QStringLiteral("en")});
    m.on_window_action_menu_executed(scripting::commands::set_dhcp, {});  // needs its argument
    m.on_window_action_menu_executed(scripting::commands::reboot_device, {});
    // The list is compared whole and in order, so a DHCP task queued without its argument would
    // fail here.
    EXPECT_EQ(queued(0), (QStringList{"set_language", "reboot", "reboot"}));
    EXPECT_EQ(queued(1), queued(0));
    // With autorun off nothing starts.
    EXPECT_EQ(c->flows().task_manager().running_count(), 0u);

    m.on_window_action_menu_executed(static_cast<scripting::commands>(99), {});
    EXPECT_TRUE(logged(QStringLiteral("Unknown action menu ident: 99")));
}

// After a stop (a first SIGINT, a refused usage warning) no device starts and none takes a further
// task, also when an action of the menu asks for one while the devices under way end.
TEST_F(menus_test, after_a_stop_actions_start_no_device)
{
    // The stop comes while both lines are still waiting, which is why each result below reads as
    // stopped before it started. Autorun is not switched off here, so the zero count does not rest
    // on that call.
    c->stop_run(QStringLiteral("a test's stop"));
    c->menus().on_window_action_menu_executed(scripting::commands::reboot_device, {});
    EXPECT_EQ(c->flows().task_manager().running_count(), 0u);
    EXPECT_TRUE(queued(0).isEmpty());
    EXPECT_TRUE(queued(1).isEmpty());
    for (const QString& ident : c->flows().task_manager().flow_idents()) {
        EXPECT_FALSE(result(ident).ok);
        EXPECT_EQ(result(ident).text, QStringLiteral("Not done: the run was stopped before it started"));
    }
}

TEST_F(menus_test, one_address_is_never_given_to_several_devices)
{
    core_menus& m = c->menus();
    // Both lines are selected, so the single address has two takers: neither gets it, not even the
    // first.
    m.on_window_action_menu_executed(scripting::commands::assign_addresses, {QStringLiteral("10.1.1.1")});
    EXPECT_TRUE(queued(0).isEmpty());
    EXPECT_TRUE(queued(1).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Unable to assign the address 10.1.1.1 to 2 devices at once")));

    tasks::vars::set_selected(*c->flows().task_manager().flow(c->flows().task_manager().flow_idents().at(1)), false);
    m.on_window_option_menu_executed(QStringLiteral("autorun_tasks"), {}, false);
    m.on_window_option_menu_executed(QStringLiteral("check_subnet_on_ip_change"), {}, true);
    m.on_window_action_menu_executed(scripting::commands::assign_addresses, {QStringLiteral("10.1.1.1")});
    // An assertion, because at(0) below needs a queued task.
    ASSERT_EQ(queued(0), QStringList{"change_ip"});
    EXPECT_TRUE(queued(1).isEmpty());
    const tasks::task t = queued_tasks(0).at(0);
    EXPECT_EQ(flow_runner::address_value(t.params().value(QStringLiteral("subnet"))),
              QHostAddress(QStringLiteral("255.255.255.0")));
}

TEST_F(menus_test, an_unknown_subnet_mask_keeps_the_mask_that_was_set)
{
    core_menus& m = c->menus();
    m.on_window_option_menu_executed(QStringLiteral("autorun_tasks"), {}, false);
    // The option takes a prefix length: 16 leading one bits make 255.255.0.0.
    m.on_window_option_menu_executed(QStringLiteral("preferred_subnet"), {16}, true);
    // Saved at once: a fresh read of the settings gives the same options.
    EXPECT_EQ(dynmenu::load_options(c->start().settings()), m.options());
    EXPECT_EQ(m.options().subnet_mask, QHostAddress(QStringLiteral("255.255.0.0")));
    m.on_window_action_menu_executed(scripting::commands::set_subnet, {});
    EXPECT_EQ(queued(0), QStringList{"change_subnet"});

    m.on_window_option_menu_executed(QStringLiteral("preferred_subnet"), {20}, true);
    EXPECT_TRUE(logged(QStringLiteral("Unknown subnet mask in application settings: 20")));
    EXPECT_EQ(m.options().subnet_mask, QHostAddress(QStringLiteral("255.255.0.0")));
    // What was saved reads back as the mask that was set, not as an empty (invalid) one.
    EXPECT_EQ(dynmenu::load_options(c->start().settings()).subnet_mask, QHostAddress(QStringLiteral("255.255.0.0")));
    m.on_window_action_menu_executed(scripting::commands::set_subnet, {});
    // The action still works after the refusal, and a second change_subnet is queued behind the
    // first rather than merged with it.
    EXPECT_EQ(queued(0), (QStringList{"change_subnet", "change_subnet"}));

    m.on_window_option_menu_executed(QStringLiteral("no_such_option"), {}, true);
    EXPECT_TRUE(logged(QStringLiteral("Unknown menu option ident: no_such_option")));
}

TEST_F(menus_test, macro_actions_name_the_missing_variable)
{
    QStringList console;
    // Connected before the actions run, or their output would be missed.
    QObject::connect(&c->commands(), &command_executor::console_output, &view,
                     [&](const QString& html) { console.append(html); });
    c->menus().on_window_action_menu_executed(scripting::commands::scan_devices, {});
    // "seq" in place of an address leads to a macro, so the refusal of one address for two devices
    // does not arise.
    c->menus().on_window_action_menu_executed(scripting::commands::assign_addresses, {QStringLiteral("seq")});
    // One message for each action, although two lines are selected; the count also guards the two
    // at() calls below.
    ASSERT_EQ(console.size(), 2);
    EXPECT_TRUE(console.at(0).contains(QStringLiteral("__continuous_scan_macro")));
    EXPECT_TRUE(console.at(1).contains(QStringLiteral("__seq_assign_macro")));
}
