// Task list and device task commands: fill and empty the list, put tasks on a flow, start,
// list and explain flows, set the concurrency limit and scan the local network.
#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/core_constants.h"
#include "device/sdk/prototype.h"
#include "model/csv/csv_task_file.h"
#include "model/tasks/task_manager.h"
#include "model/tasks/task_parameters.h"
#include "model/tasks/task_variables.h"
#include "scripting/sapi.h"

#include <QCoreApplication>
#include <QHostAddress>

namespace vars = tasks::vars;
namespace types = core_constants::task_types;

namespace {

// How many arguments a task type takes after the flow and the type; names serves only the error
// message.
struct task_argument_rule {
    qint64 min = 0;
    qint64 max = 0;
    QStringList names;
};

// Built anew on each call, so the argument names come out in the language in use at that moment.
QMap<QString, task_argument_rule> task_argument_rules()
{
    return {{types::await_device, {1, 1, {command_executor::tr("IP-address")}}},
            {types::change_ip, {1, 2, {command_executor::tr("IP-address"), command_executor::tr("Submask")}}},
            {types::change_port, {2, 2, {command_executor::tr("Port name"), command_executor::tr("Port value")}}}};
}

}  // namespace

// Turns what the script typed into a line's ident. An empty return means not found, and fail has
// then been called already; callers therefore build their failed result directly and do not call
// fail a second time.
QString command_executor::flow_of(const call& c, const QString& text)
{
    const QString ident = target_.lines.find_line(text);
    if (ident.isEmpty()) {
        fail(c, tr("Task not found"));
        return {};
    }
    return ident;
}

// Puts an identify task on the line ahead of t when the line's device record has no data yet, and
// makes it t's parent. The caller must add t afterwards, since only the identify task is added
// here. A line that is gone or has no device record is left as it is, and so is t.
void command_executor::identify_first(const QString& ident, tasks::task& t)
{
    const auto l = target_.lines.line_of(ident);
    if (l && l->params().contains(vars::device_record) && vars::device_of(*l).kind == device::no_data_kind) {
        const tasks::task identify(types::identify);
        target_.lines.add_task(ident, identify);
        t.set_parent(identify);
    }
}

bool command_executor::address_argument(const call& c, const QString& text, QHostAddress& out, result& failure)
{
    out = QHostAddress(text);
    // Only IPv4 is accepted: an IPv6 address parses but is refused here, just like text that is no
    // address. In both cases out has already been overwritten.
    if (out.protocol() == QAbstractSocket::IPv4Protocol)
        return true;
    failure = fail(c, tr("Invalid address: %1").arg(text));
    return false;
}

void command_executor::select_and_start(const QString& ident)
{
    target_.runs.start_line(ident);
}

// The arguments are positional, so a password can be given only after a port and a user. With the
// host alone, the line gets the default port, the user "admin" and an empty password.
command_executor::result command_executor::cmd_add_device(const call& c)
{
    task_element e = task_element::with_new_ident();
    e.endpoint.host = c.args.at(0);
    e.endpoint.port = c.args.size() > 1 ? c.args.at(1).toUShort() : endpoint::default_port;
    e.endpoint.user = c.args.size() > 2 ? c.args.at(2) : QStringLiteral("admin");
    e.endpoint.password = c.args.size() > 3 ? c.args.at(3) : QString();
    // Built from the endpoint, so it must come after the endpoint's fields are filled.
    e.device = endpoint::to_device(e.endpoint);
    target_.lines.add_task_element(e);
    return {true, QString()};
}

std::uint64_t command_executor::export_selected(const QString& file)
{
    return api_->sapi_devices_export(file, false);
}

command_executor::result command_executor::cmd_export_devices(const call& c)
{
    const QString& file = c.args.at(0);
    // Nothing selected is no failure: nothing is written and the count says so.
    const bool any = !target_.lines.selected_idents().isEmpty();
    QString failure;
    // Calls export_devices rather than export_selected because the latter gives back only a count
    // and no reason for a failure.
    const quint64 written = api_->export_devices(file, true, &failure);
    if (any && !failure.isEmpty())
        return fail(c, tr("Unable to export to %1: %2").arg(file, failure));
    line(
        c,
        QStringLiteral("<div>%1: <span style='color: blue;'>%2</span></div>").arg(tr("Devices exported")).arg(written));
    return {true, QString::number(written)};
}

command_executor::result command_executor::cmd_import_devices(const call& c)
{
    const QString& file = c.args.at(0);
    const quint64 added = api_->sapi_devices_import(file);
    if (added == 0) {
        // An empty list imports nothing and succeeds; a file that does not read is a failure
        // with the importer's reason, which the count alone would hide.
        const csv_import_result readable = import_csv(file);
        // This second read serves only to tell a broken file from an empty one; the rows it yields
        // are not used.
        if (readable.failed)
            return fail(c, tr("Unable to import %1: %2").arg(file, readable.error));
    }
    line(c,
         QStringLiteral("<div>%1: <span style='color: blue;'>%2</span></div>").arg(tr("Devices imported")).arg(added));
    return {true, QString::number(added)};
}

// Checks the whole request before touching the line: first the flow, then the argument count, then
// the addresses. A refused command thus leaves no half of its work behind, such as an identify
// task without the address change that needed it.
command_executor::result command_executor::cmd_add_task(const call& c)
{
    const QString ident = flow_of(c, c.args.at(0));
    if (ident.isEmpty())
        return {false, tr("Task not found")};
    const QString type = c.args.at(1);
    // The flow and the type take the first two places. For change_port with only a port name, args
    // holds 3 entries and given is 1, below the minimum of 2, so the command fails and asks for
    // "2-2".
    const qint64 given = c.args.size() - 2;
    const auto rules = task_argument_rules();
    // Only the minimum is enforced; max appears just in the message. A type without a rule passes
    // unchecked and is added below with no parameters.
    if (rules.contains(type) && rules.value(type).min > given) {
        // value() returns a temporary, which the const reference keeps alive until the message is
        // built.
        const task_argument_rule& s = rules.value(type);
        return fail(c,
                    tr("Unsufficient arguments, expected %1-%2: %3")
                        .arg(QString::number(s.min), QString::number(s.max), s.names.join(QStringLiteral(", "))));
    }
    QHostAddress address;
    QHostAddress subnet;
    result refused;
    // The fourth argument is parsed as an address for change_ip only, where it is the subnet; for
    // await_device the same place holds the timeout.
    if ((type == types::await_device || type == types::change_ip) &&
        (!address_argument(c, c.args.at(2), address, refused) ||
         (type == types::change_ip && c.args.size() > 3 && !address_argument(c, c.args.at(3), subnet, refused))))
        return refused;
    tasks::task t(type);
    if (type == types::await_device) {
        t.set_param(tasks::params::address, QVariant::fromValue(address));
        if (c.args.size() > 3)
            t.set_param(tasks::params::timeout, c.args.at(3).toFloat());
    } else if (type == types::change_ip) {
        // Must run before t is added at the end, so that the identify task stands ahead of it on
        // the line.
        identify_first(ident, t);
        t.set_param(tasks::params::address, QVariant::fromValue(address));
        if (c.args.size() > 3)
            t.set_param(tasks::params::subnet, QVariant::fromValue(subnet));
    } else if (type == types::change_port) {
        t.set_param(tasks::params::port_type, c.args.at(2));
        t.set_param(tasks::params::port_value, c.args.at(3));
    }
    target_.lines.add_task(ident, t);
    return {true, ident};
}

command_executor::result command_executor::cmd_change_device_ip(const call& c)
{
    const QString ident = flow_of(c, c.args.at(0));
    if (ident.isEmpty())
        return {false, tr("Task not found")};
    QHostAddress address;
    QHostAddress subnet;
    result refused;
    // Both addresses are parsed before a task exists, so a bad one neither changes the line nor
    // starts it.
    if (!address_argument(c, c.args.at(1), address, refused) ||
        (c.args.size() > 2 && !address_argument(c, c.args.at(2), subnet, refused)))
        return refused;
    tasks::task t(types::change_ip);
    t.set_param(tasks::params::address, QVariant::fromValue(address));
    if (c.args.size() > 2)
        t.set_param(tasks::params::subnet, QVariant::fromValue(subnet));
    target_.lines.add_task(ident, t);
    select_and_start(ident);
    return {true, ident};
}

command_executor::result command_executor::cmd_clear_devices(const call& c)
{
    // Counted before the clearing, as the result reports how many lines were removed.
    const int count = target_.lines.line_count();
    if (!target_.lines.clear_devices())
        return fail(c, tr("Unable to clear task list: some tasks are still running"));
    return {true, QString::number(count)};
}

// Prints the line's variables, one row each. The line is looked up again by ident, and one that no
// longer exists is skipped silently. Names, values and types are escaped because the rows are
// HTML.
void command_executor::explain_flow(const QString& ident)
{
    const auto l = target_.lines.line_of(ident);
    if (!l)
        return;
    QString name = target_.lines.short_ident(ident);
    if (name.isEmpty())
        name = ident;
    print(QStringLiteral("<div style='color: navyblue;'>%1</div>")
              .arg(tr("Explaining %1 ...").arg(name.toHtmlEscaped())));
    // describe_params shows an endpoint's password only as a mask; no other variable holds one.
    const auto rows = l->describe_params();
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        // Values not marked plain are shown as a fixed red word instead of their text.
        const QString value = it->plain ? QStringLiteral("%1 (<span style='color: green;'>%2</span>)")
                                              .arg(it->value.toHtmlEscaped(), it->type.toHtmlEscaped())
                                        : QStringLiteral("<span style='color: red;'>-complex-</span>");
        print(
            QStringLiteral("<div><span style='color: blue;'>%1</span>: %2</div>").arg(it.key().toHtmlEscaped(), value));
    }
}

command_executor::result command_executor::cmd_dump_task(const call& c)
{
    // Tested before the lookup, so "all" is never searched for as a line. The result text is then
    // empty, whereas a single flow returns its ident.
    if (c.args.at(0) == QLatin1String("all")) {
        for (const QString& ident : target_.lines.line_idents())
            explain_flow(ident);
        return {true, QString()};
    }
    const QString ident = flow_of(c, c.args.at(0));
    if (ident.isEmpty())
        return {false, tr("Task not found")};
    explain_flow(ident);
    return {true, ident};
}

command_executor::result command_executor::cmd_limit_tasks(const call& c)
{
    target_.runs.set_limit(c.args.at(0).toUInt());
    return {true, c.args.at(0)};
}

command_executor::result command_executor::cmd_list_tasks(const call& c)
{
    const QStringList idents = target_.lines.line_idents();
    line(c, tr("Total tasks: %1").arg(idents.size()));
    for (const QString& ident : idents) {
        const QString s = target_.lines.short_ident(ident);
        line(c, (s.isEmpty() ? ident : s).toHtmlEscaped());
    }
    return {true, QString::number(idents.size())};
}

command_executor::result command_executor::cmd_reset_device_configuration(const call& c)
{
    const QString ident = flow_of(c, c.args.at(0));
    if (ident.isEmpty())
        return {false, tr("Task not found")};
    target_.lines.add_task(ident, tasks::task(types::reset_configuration));
    // Starting comes after adding, so the reset is already on the line when it starts.
    select_and_start(ident);
    return {true, QString()};
}

command_executor::result command_executor::cmd_run_task(const call& c)
{
    const QString ident = flow_of(c, c.args.at(0));
    if (ident.isEmpty())
        return {false, tr("Task not found")};
    select_and_start(ident);
    return {true, ident};
}

// Without arguments this runs a basic scan and blocks until it ends; "start" and "stop" control a
// continuous scan and return at once. The result text is the line count for the basic scan and
// empty for the other two.
command_executor::result command_executor::cmd_scan_devices(const call& c)
{
    if (c.args.isEmpty()) {
        // The basic scan is refused while any flow runs; "start" makes no such check.
        if (target_.runs.running_count() > 0)
            return fail(c, tr("The queue is busy, unable to scan"));
        target_.scanning.start_scan(false, 0);
        // The found devices arrive as queued scanner signals, so events run while waiting.
        device_scanning& s = target_.scanning;
        console_wait([&s] { return s.scan_running(); }, tr("Scanning..."), true, scripting::animation::scanning);
        // One more round of events delivers signals still queued when the scan reported its end,
        // so their devices are in the list before it is counted.
        QCoreApplication::processEvents();
        const int found = target_.lines.line_count();
        line(c, QStringLiteral("%1: <span style='color: blue;'>%2</span>").arg(tr("Devices found")).arg(found));
        return {true, QString::number(found)};
    }
    const QString word = c.args.at(0).toLower();
    if (word != QLatin1String("start") && word != QLatin1String("stop"))
        return fail(c, tr("Unknown search command: %1").arg(c.args.at(0)));
    const bool start = word == QLatin1String("start");
    if (target_.scanning.scan_running()) {
        if (start)
            return fail(c, tr("Already scanning"));
        // Only a scan begun with "start" can be stopped; the basic one has to run to its end.
        if (!target_.scanning.scan_continuous())
            return fail(c, tr("Basic scanning is impossible to stop"));
        target_.scanning.interrupt_scan();
        return {true, QString()};
    }
    if (start) {
        // The "targets" parameter sets the second value: targets=4 passes 4, and leaving it out
        // passes 16.
        target_.scanning.start_scan(true,
                                    c.params.contains(QStringLiteral("targets"))
                                        ? c.params.value(QStringLiteral("targets")).toULongLong()
                                        : 16);
        return {true, QString()};
    }
    // Reached only by "stop" with no scan running. "force" still yields a failed result, but with
    // no text and without calling fail.
    if (c.params.contains(QStringLiteral("force")))
        return {false, QString()};
    return fail(c, tr("Already stopped"));
}
