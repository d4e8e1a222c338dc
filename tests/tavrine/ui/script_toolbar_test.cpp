// The menus and the script toolbar's widgets with the real core: menu entries reach the core's
// slots as the main window forwards them, and command lines run by the real command processor
// declare, change, read and remove widgets on a real toolbar. The windows around the toolbar are
// the core tests' recording stand-in.
#include "tavrine/core/commands_fixture.h"
#include "tavrine/core/recording_front_end.h"
#include "core/menus.h"
#include "key_typing.h"
#include "menu_probe.h"
#include "scripting/cmddb.h"
#include "scripting/event_handler.h"
#include "scripting/macro_recorder.h"
#include "ui/actions_menu.h"
#include "ui/dynwidgets_controller.h"
#include "ui/options_menu.h"

#include <QLineEdit>
#include <QToolBar>
#include <QWidgetAction>

namespace {

// The windows with a real scripting toolbar: the toolbar operations reach the controller only
// for the toolbar "scripting", as the main window passes them on.
struct toolbar_front_end : recording_front_end {
    // Declared before the controller, which takes its address, and so also destroyed after it.
    QToolBar bar;
    dynwidgets::controller widgets{&bar};

    void create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                const QMap<QString, QString>& properties) override
    {
        if (toolbar == QLatin1String("scripting"))
            widgets.create(args, properties);
    }
    void remove_toolbar_widget(const QString& toolbar, const QString& id) override
    {
        if (toolbar == QLatin1String("scripting"))
            widgets.remove(id);
    }
    void update_toolbar_widget(const QString& toolbar, const QString& id,
                               const QMap<QString, QString>& properties) override
    {
        if (toolbar == QLatin1String("scripting"))
            widgets.update(id, properties);
    }
    widget_property toolbar_widget_property(const QString& toolbar, const QString& id,
                                            const QString& property) const override
    {
        // Other toolbars have no widgets here, so a default property is the answer.
        if (toolbar != QLatin1String("scripting"))
            return {};
        return widgets.get_property(id, property);
    }
};

// Runs command lines and menu entries against a core whose windows are the toolbar_front_end
// below. The core is not started by the fixture itself, so start_windows comes first in each test.
class script_toolbar_test : public commands_test {
protected:
    void start_windows()
    {
        // The core has to be running before the next step, which takes the event handler from it.
        // The subscription is what lets a change typed into a widget reach a macro attached to
        // widget_changed.
        start(0, false, &windows);
        windows.widgets.subscribe({}, &c->commands().events());
    }

    // Describes the toolbar's contents in order: "separator", "text " followed by a line edit's
    // text, or the class name of another embedded widget. An action that is neither a separator
    // nor a widget wrapper is left out.
    QStringList shown() const
    {
        QStringList out;
        for (QAction* a : windows.bar.actions()) {
            auto* wrapper = qobject_cast<QWidgetAction*>(a);
            if (a->isSeparator())
                out.append(QStringLiteral("separator"));
            else if (wrapper != nullptr && qobject_cast<QLineEdit*>(wrapper->defaultWidget()))
                out.append(QStringLiteral("text ") + qobject_cast<QLineEdit*>(wrapper->defaultWidget())->text());
            else if (wrapper != nullptr)
                out.append(QString::fromLatin1(wrapper->defaultWidget()->metaObject()->className()));
        }
        return out;
    }

    void add_idle_devices(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Takes a fresh ident for each device, so that the flows stay apart.
            task_element e = task_element::with_new_ident();
            e.endpoint.host = QStringLiteral("127.0.0.%1").arg(5 + i);
            c->flows().add_task_element(e);
        }
    }

    // The menu "Actions" over actions_root, forwarded to the core as the main window does.
    std::unique_ptr<dynmenu::actions_menu> actions_menu()
    {
        auto menu = std::make_unique<dynmenu::actions_menu>(&actions_root, &c->start().settings());
        // Both steps come before any lookup, because the tests find entries by their visible text.
        menu->create();
        menu->retranslate();
        QObject::connect(menu.get(), &dynmenu::menu_prototype::menu_executed,
                         [this](const QVariant& cmd, const QVariantList& args, bool) {
                             // The command travels as a number inside the QVariant and is cast
                             // back here. The options menu sends a string instead, and there the
                             // checked state is passed on too.
                             c->menus().on_window_action_menu_executed(static_cast<scripting::commands>(cmd.toUInt()),
                                                                       args);
                         });
        // The caller has to keep the returned menu alive, even if it only reaches entries through
        // actions_root: destroying the sender also ends the connection to the core.
        return menu;
    }

    toolbar_front_end windows;
    QMenu actions_root;
    QMenu options_root;
};

}  // namespace

TEST_F(script_toolbar_test, command_lines_declare_change_read_and_remove_widgets)
{
    start_windows();
    // The last line addresses the toolbar "main". The front end does not pass it to the
    // controller, so "elsewhere" must not show up in the bar.
    run({"display.toolbar.scripting add name --type=text --value=first",
         "display.toolbar.scripting add gap --type=separator", "display.toolbar.main add elsewhere --type=text"});
    EXPECT_EQ(shown(), (QStringList{"text first", "separator"}));

    // The quotes keep the two words together as one value. The print reads the property back
    // through toolbar_widget_property, and its brackets show that nothing was added or cut off at
    // the ends.
    run({"display.toolbar.scripting edit name --value=\"second value\"", "print [${$widget/name/value}]"});
    EXPECT_EQ(shown(), (QStringList{"text second value", "separator"}));
    EXPECT_TRUE(plain().contains(QStringLiteral("[second value]"))) << plain().join('\n').toStdString();

    // Once the widget is gone its variable must be unknown, not empty, and the message must come
    // exactly once.
    run({"display.toolbar.scripting delete gap", "display.toolbar.scripting delete name",
         "print ${$widget/name/value}"});
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(plain().filter(QStringLiteral("Variable not found: widget/name/value")).size(), 1)
        << plain().join('\n').toStdString();
}

TEST_F(script_toolbar_test, a_users_edit_plays_the_macro_attached_to_widget_changed)
{
    start_windows();
    // The field is still empty while the macro is recorded. "typed:x" can therefore appear only if
    // the variable is read when the macro plays, not when its line is recorded.
    run({"display.toolbar.scripting add field --type=text", "macro.record typed", "print typed:${$widget/field/value}",
         "macro.stop", "events.attach widget_changed field value --macro=typed"});
    // Drops what the set-up commands printed, so that the check below sees just what follows the
    // typing.
    console.clear();
    auto* wrapper = qobject_cast<QWidgetAction*>(windows.bar.actions().first());
    type_text(wrapper->defaultWidget(), QStringLiteral("x"));
    // The macro does not have to be finished when the typing returns, so the output is waited for.
    EXPECT_TRUE(wait_until([this] { return plain().contains(QStringLiteral("typed:x")); }, 60000))
        << plain().join('\n').toStdString();
}

TEST_F(script_toolbar_test, actions_menu_entries_reach_the_core)
{
    start_windows();
    add_idle_devices(1);
    const auto menu = actions_menu();
    menu_probe::find(&actions_root, {"Add device..."})->trigger();
    // Comparing with a list of one entry also checks that the request reached the windows exactly
    // once.
    EXPECT_EQ(windows.of("task_editor"), QStringList{"task_editor"});
    menu_probe::find(&actions_root, {"Change port", "HTTP port"})->trigger();
    EXPECT_EQ(windows.of("ask_port"), QStringList{"ask_port Specify port value for HTTP|80|80"});
    menu_probe::find(&actions_root, {"Import configuration..."})->trigger();
    EXPECT_EQ(windows.of("choose_file"), QStringList{"choose_file Select configuration file|16"});
}

TEST_F(script_toolbar_test, one_address_for_several_devices_is_refused_with_a_message)
{
    start_windows();
    // The refusal depends on the number of devices: one address cannot serve two.
    add_idle_devices(2);
    const auto menu = actions_menu();
    menu_probe::find(&actions_root, {"Assign addresses:", "192.168.1.9"})->trigger();
    const QStringList messages = windows.of("message 1|Assign addresses|");
    ASSERT_EQ(messages.size(), 1) << windows.calls.join('\n').toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("192.168.1.9"))) << messages.first().toStdString();
    for (const QString& ident : c->flows().task_manager().flow_idents()) {
        // Works on a copy, so that advancing does not disturb the line held by the task manager.
        // If there is still no current task after one step, the refused entry has queued nothing
        // for this device.
        tasks::line copy = *c->flows().task_manager().flow(ident);
        copy.advance();
        EXPECT_FALSE(copy.has_current());
    }
}

TEST_F(script_toolbar_test, the_options_menu_shows_and_saves_the_cores_record)
{
    start_windows();
    // Builds the menu as a start of the program would: from the settings, over an emptied root.
    // Calling it again therefore shows what was really saved, not what the earlier menu object
    // remembered.
    const auto make_menu = [this] {
        // Without this the entries of the earlier menu would stay in the root, and a lookup by
        // text could find one of them.
        options_root.clear();
        auto menu = std::make_unique<dynmenu::options_menu>(&options_root, &c->start().settings());
        menu->create();
        menu->retranslate();
        QObject::connect(menu.get(), &dynmenu::menu_prototype::menu_executed,
                         [this](const QVariant& cmd, const QVariantList& args, bool checked) {
                             c->menus().on_window_option_menu_executed(cmd.toString(), args, checked);
                         });
        return menu;
    };
    auto menu = make_menu();
    menu_probe::find(&options_root, {"Preferred subnet mask:", "1. 255.255.0.0 (/16)"})->trigger();
    // Triggering a checked entry unchecks it. "Tasks" leaves the filter, and "core", shown in the
    // menu as "Main", is what remains.
    menu_probe::find(&options_root, {"Log filtering:", "Tasks"})->trigger();
    menu_probe::find(&options_root, {"Autorun tasks"})->trigger();
    EXPECT_EQ(c->menus().options().subnet_mask, QHostAddress(QStringLiteral("255.255.0.0")));
    EXPECT_EQ(c->menus().options().log_filter, QStringList{"core"});
    EXPECT_FALSE(c->menus().options().autorun_tasks);
    // The windows are told of the new filter as soon as it changes, not only at the next start.
    EXPECT_EQ(windows.of("log_filters").last(), "log_filters core");

    // The next start's menu shows what was saved.
    menu = make_menu();
    EXPECT_TRUE(menu_probe::find(&options_root, {"Preferred subnet mask:", "1. 255.255.0.0 (/16)"})->isChecked());
    EXPECT_FALSE(menu_probe::find(&options_root, {"Log filtering:", "Tasks"})->isChecked());
    EXPECT_TRUE(menu_probe::find(&options_root, {"Log filtering:", "Main"})->isChecked());
    EXPECT_FALSE(menu_probe::find(&options_root, {"Autorun tasks"})->isChecked());
}
