/*
 * Turns the main window's menu actions into tasks on the selected lines, and its menu options into
 * stored settings. An action passes through one switch, which checks its argument, may ask through
 * the windows, and then adds tasks or plays a macro. The options are loaded once at construction
 * and saved after an option command; actions read them to decide on reboots, the subnet mask and
 * whether tasks start at once. use_macros has to be called before an action that plays a macro,
 * and without windows the actions that must ask something are turned away.
 */
#include "core/menus.h"

#include "core/core_constants.h"
#include "core/front_end.h"
#include "core/macro_player.h"
#include "device/sdk/prototype.h"
#include "model/log/log_sources.h"
#include "model/program/file_filters.h"
#include "model/program/settings_store.h"
#include "model/tasks/task_parameters.h"

namespace types = core_constants::task_types;
using scripting::commands;

// Loads the options from the same settings store that on_window_option_menu_executed later saves
// them to. macros_ is still null after this; use_macros sets it.
core_menus::core_menus(const command_target& target)
    : target_(target), options_(dynmenu::load_options(target.settings.settings()))
{
}

void core_menus::log(const QString& text)
{
    target_.log.log_line(core_constants::core_prefix, text, log_sources::core_tags);
}

// The last argument of add_task_to_selected is the reverse of the option: with autorun_tasks on it
// is false and the tasks start at once, with it off it is true and they are held.
void core_menus::request_line_tasks(const QString& type, const QVariantMap& params, bool reboot_after)
{
    std::function<tasks::task(const QString&, const tasks::task&)> follow_up;
    // An empty follow_up means no second task. The reboot cannot be built here, because it is made
    // from the first task, which the callback receives as its argument.
    if (reboot_after)
        follow_up = [](const QString&, const tasks::task& first) {
            return tasks::task::task_after(types::reboot, first);
        };
    target_.lines.add_task_to_selected(type, params, follow_up, !options_.autorun_tasks);
}

// Matches the name exactly, case included, against the table below. "SSL", for example, offers
// port 8443 and puts "ssl" into the task; "ssl" as the name would be logged as unknown. The
// windows must exist, which the caller checks first.
void core_menus::ask_port_change(const QString& name)
{
    struct port_kind {
        const char* name;
        const char* type;
        quint16 default_port;
    };
    // One row for each kind: the name the menu sends, the type written into the task, and the port
    // offered in the question. A new kind needs just a row here, as long as the menu sends the
    // same name.
    static const port_kind kinds[] = {{"NETIP TCP", "netip_tcp", 34567},
                                      {"NETIP UDP", "netip_udp", 34568},
                                      {"SSL", "ssl", 8443},
                                      {"HTTP", "http", 80}};
    for (const port_kind& k : kinds) {
        if (name != QLatin1String(k.name))
            continue;
        const std::optional<quint16> port = target_.output.windows()->ask_port(
            QObject::tr("Specify port value for %1").arg(name), k.default_port, k.default_port);
        // No value means the question was dismissed, and no task is added. The closing false
        // starts the task at once, whatever autorun_tasks says, which is why this does not go
        // through request_line_tasks.
        if (port)
            target_.lines.add_task_to_selected(
                types::change_port,
                {{tasks::params::port_type, QString::fromLatin1(k.type)}, {tasks::params::port_value, *port}}, {},
                false);
        return;
    }
    log(QObject::tr("Unknown port type: %1").arg(name));
}

// Actions that need an argument return silently when there is none; an action the switch does not
// know is logged by its number.
void core_menus::on_window_action_menu_executed(commands cmd, const QVariantList& args)
{
    const bool has_a0 = !args.isEmpty();
    // value(0) gives an invalid QVariant for an empty list, so reading it before the check of
    // has_a0 does no harm.
    const QVariant a0 = args.value(0);
    front_end* windows = target_.output.windows();
    // "Add device...", "Change port" and "Import configuration..." ask through the windows.
    if (windows == nullptr &&
        (cmd == commands::add_device || cmd == commands::change_port || cmd == commands::import_configuration)) {
        log(QObject::tr("Unknown action menu ident: %1").arg(static_cast<int>(cmd)));
        return;
    }
    switch (cmd) {
    case commands::add_device:
        windows->open_task_editor();
        return;
    case commands::change_port:
        if (has_a0)
            ask_port_change(a0.toString());
        return;
    case commands::import_configuration: {
        const QString file = windows->choose_file(QObject::tr("Select configuration file"), filter_configuration);
        // An empty name means that no file was chosen, and then nothing is added.
        if (!file.isEmpty())
            request_line_tasks(types::import_configuration, {{tasks::params::file, file}},
                               options_.reboot_after.config);
        return;
    }
    case commands::assign_addresses:
        if (!has_a0)
            return;
        // The argument is either the word "seq", which leaves the assignment to a macro, or the
        // address itself.
        if (a0.toString() == QLatin1String("seq")) {
            macros_->play_macro_of(
                core_constants::seq_assign_macro,
                QObject::tr("Variable %1, containing name of the address assignment macro, required"));
            return;
        }
        // One address on several devices would put them all on the same address.
        if (target_.lines.selected_idents().size() > 1) {
            const QString text = QObject::tr("Unable to assign the address %1 to %2 devices at once: select one "
                                             "device, or assign addresses in sequence.")
                                     .arg(a0.toString(), QString::number(target_.lines.selected_idents().size()));
            log(text);
            if (windows != nullptr)
                windows->show_message(front_end::box::warning, QObject::tr("Assign addresses"), text);
            return;
        }
        {
            QVariantMap params{{tasks::params::address, QVariant::fromValue(QHostAddress(a0.toString()))}};
            // With check_mask on, the task carries the preferred mask along with the address;
            // otherwise it has no subnet parameter.
            if (options_.check_mask)
                params.insert(tasks::params::subnet, QVariant::fromValue(options_.subnet_mask));
            request_line_tasks(types::change_ip, params, false);
        }
        return;
    case commands::change_transfer_policy:
        if (has_a0)
            request_line_tasks(types::change_transfer_policy, {{tasks::params::policy, a0.toString()}},
                               options_.reboot_after.transfer_policy);
        return;
    case commands::clear_devices:
        target_.lines.clear_devices();
        return;
    case commands::reboot_device:
        request_line_tasks(types::reboot, {}, false);
        return;
    case commands::reset_device_configuration:
        // The option's value is copied into the task here, so changing it later does not alter
        // tasks already added.
        request_line_tasks(types::reset_configuration, {{tasks::params::network_only, options_.reset_only_network}},
                           false);
        return;
    // Adds no task itself: what is scanned is up to the macro that the processor variable names.
    case commands::scan_devices:
        macros_->play_macro_of(core_constants::continuous_scan_macro,
                               QObject::tr("Variable %1, containing name of the continuous scan macro, requied"));
        return;
    case commands::set_device_language:
        if (has_a0)
            request_line_tasks(types::set_language, {{tasks::params::language, a0.toString()}},
                               options_.reboot_after.language);
        return;
    case commands::set_dhcp:
        // QVariant::toBool takes the texts "false", "0" and the empty text as false and other
        // texts as true, so such an argument switches DHCP off.
        if (has_a0)
            request_line_tasks(types::dhcp, {{tasks::params::enable, a0.toBool()}}, false);
        return;
    case commands::set_subnet:
        // An unknown mask chosen in the options leaves none; sending 0.0.0.0 would cut the
        // devices off their network.
        if (options_.subnet_mask.isNull()) {
            log(QObject::tr("No subnet mask is chosen; the subnet mask is not changed"));
            return;
        }
        request_line_tasks(types::change_subnet, {{tasks::params::subnet, QVariant::fromValue(options_.subnet_mask)}},
                           false);
        return;
    default:
        log(QObject::tr("Unknown action menu ident: %1").arg(static_cast<int>(cmd)));
        return;
    }
}

// checked matters to the on/off options and to the log filter; the preferred mask takes its value
// from args alone.
void core_menus::on_window_option_menu_executed(const QString& ident, const QVariantList& args, bool checked)
{
    dynmenu::menu_options& o = options_;
    // The pointers lead into options_ itself, so writing through one changes the live option. A
    // new on/off option needs a row here, and load_options and save_options must know it too if it
    // is to last.
    const QMap<QString, bool*> flags{{QStringLiteral("autorun_tasks"), &o.autorun_tasks},
                                     {QStringLiteral("reset_only_network_settings"), &o.reset_only_network},
                                     {QStringLiteral("reboot_after_transfer_policy"), &o.reboot_after.transfer_policy},
                                     {QStringLiteral("reboot_after_language"), &o.reboot_after.language},
                                     {QStringLiteral("reboot_after_configuration_import"), &o.reboot_after.config},
                                     {QStringLiteral("wait_after_reboot"), &o.wait_after_reboot},
                                     {QStringLiteral("check_subnet_on_ip_change"), &o.check_mask},
                                     {QStringLiteral("register_devices"), &o.register_devices},
                                     {QStringLiteral("register_macs"), &o.register_macs}};
    // value() gives a null pointer for an identifier that is not in the map, which sends the
    // options with arguments to the branches below.
    if (bool* flag = flags.value(ident)) {
        *flag = checked;
    } else if (ident == QLatin1String("preferred_subnet")) {
        if (!args.isEmpty()) {
            const uint bits = args.at(0).toUInt();
            if (bits == 16)
                o.subnet_mask = QHostAddress(QStringLiteral("255.255.0.0"));
            else if (bits == 24)
                o.subnet_mask = QHostAddress(QStringLiteral("255.255.255.0"));
            else
                // The mask that was set stays: an empty one would be saved and read back as
                // invalid at the next start.
                log(QObject::tr("Unknown subnet mask in application settings: %1").arg(bits));
        }
    } else if (ident == QLatin1String("log_filter")) {
        if (!args.isEmpty()) {
            const QString filter = args.at(0).toString();
            // A filter is added just once, however often it is checked; unchecking removes each
            // copy, so a list loaded with duplicates is cleared as well.
            if (checked && !o.log_filter.contains(filter))
                o.log_filter.append(filter);
            else if (!checked)
                o.log_filter.removeAll(filter);
            if (front_end* windows = target_.output.windows())
                windows->set_log_filters(o.log_filter);
        }
    } else {
        log(QObject::tr("Unknown menu option ident: %1").arg(ident));
    }
    // Reached from each branch, also after an unknown identifier or a missing argument; then the
    // unchanged options are written again.
    dynmenu::save_options(target_.settings.settings(), options_);
}
