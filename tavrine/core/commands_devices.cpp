// Address assignment (consecutive 192.168.a.b addresses for the selected devices, one device
// at a time) and the cloud registration of the selected devices' MAC addresses.
#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/core_constants.h"
#include "core/front_end.h"
#include "core/menu_choices.h"
#include "device/sdk/prototype.h"
#include "model/tasks/task_manager.h"
#include "model/tasks/task_parameters.h"
#include "model/tasks/task_variables.h"
#include "scripting/sapi.h"

#include <QHostAddress>

namespace types = core_constants::task_types;

command_executor::result command_executor::cmd_assign_addresses(const call& c)
{
    constexpr uint max_devices = 254;
    const uint third = c.args.at(0).toUInt();
    uint start = c.args.at(1).toUInt();
    const QStringList idents = target_.lines.selected_idents();
    const uint n = static_cast<uint>(idents.size());
    front_end* w = windows();
    if (n > max_devices) {
        if (!w)
            return fail(c, tr("Too many devices, reduce the number of selected devices by %1.").arg(n - max_devices));
        w->show_message(front_end::box::warning, tr("Too many devices"),
                        tr("Reduce the number of selected devices by %1.").arg(n - max_devices));
        return {false, dummy_result};
    }
    // The window offers a lower start; batch mode has nobody to ask.
    if (n > 0 && start + n - 1 > max_devices) {
        if (!w)
            return fail(c, tr("Start address is out of range."));
        const uint lowered = max_devices + 1 - n;
        if (w->ask(tr("Out of range"),
                   tr("Unable to assign addresses for %1 devices from the specified address range.\nLower the start "
                      "address to %2?")
                       .arg(n)
                       .arg(QStringLiteral("192.168.%1.%2").arg(third).arg(lowered)),
                   QString(), false, front_end::answer::yes) != front_end::answer::yes)
            return {false, dummy_result};
        w->update_toolbar_widget(QStringLiteral("scripting"), QStringLiteral("subnet2"),
                                 {{QStringLiteral("value"), QString::number(lowered)}});
        start = lowered;
    }

    // A third octet above 255 makes no address; the devices would be sent 0.0.0.0.
    QHostAddress first;
    result refused;
    if (n > 0 && !address_argument(c, QStringLiteral("192.168.%1.%2").arg(third).arg(start), first, refused))
        return refused;

    const dynmenu::menu_options& options = menus_.options();
    for (uint i = 0; i < n; ++i) {
        const QString& ident = idents.at(static_cast<int>(i));
        const QHostAddress address(QStringLiteral("192.168.%1.%2").arg(third).arg(start + i));
        tasks::task change(types::change_ip);
        change.set_param(tasks::params::address, QVariant::fromValue(address));
        if (options.check_mask)
            change.set_param(tasks::params::subnet, QVariant::fromValue(options.subnet_mask));
        identify_first(ident, change);
        tasks::task await = tasks::task::task_after(types::await_device, change);
        await.set_param(tasks::params::address, QVariant::fromValue(address));
        target_.lines.add_task(ident, change);
        target_.lines.add_task(ident, await);
    }
    target_.runs.launch(true, false, false, true, 1, {});
    return {true, QString()};
}

command_executor::result command_executor::cmd_register_devices(const call& c)
{
    const QString type = c.params.value(QStringLiteral("type"), QStringLiteral("all")).toLower();
    const bool macs = type == QLatin1String("all") || type == QLatin1String("mac");
    const bool devices = type == QLatin1String("all") || type == QLatin1String("devices");
    if (!macs && !devices)
        return fail(c, tr("Unknown registration type: %1").arg(type));
    if (!macs) {
        line(c, tr("Device registration is disabled.").toHtmlEscaped());
        return {false, tr("Device registration is disabled.")};
    }
    const QHostAddress own_address = api_->sapi_interface_ipv4(QString());
    const QString own_mac = api_->sapi_interface_mac(QString());
    if (own_address.isNull() || own_mac.isEmpty())
        return fail(c, tr("Unable get IP- or MAC-address: IP %1, MAC %2.").arg(own_address.toString(), own_mac));
    for (const QString& ident : target_.lines.selected_idents()) {
        const auto l = target_.lines.line_of(ident);
        if (!l || !l->params().contains(tasks::vars::endpoint_record))
            continue;
        const endpoint e = tasks::vars::endpoint_of(*l);
        if (e.mac.isEmpty())
            continue;
        if (!api_->sapi_register_cloud_mac(e.mac, e.mtype, own_mac, own_address).result) {
            raw(c, tr("Registration error for %1").arg(e.mac).toHtmlEscaped());
            return {false, tr("Registration error for %1").arg(e.mac)};
        }
    }
    return {true, QString()};
}
