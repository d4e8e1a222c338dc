// Plug-in, Lua, event, network and media commands: thin layers over the plug-in loader, the
// event handler and the scripting API.
#include "core/command_executor.h"
#include "core/command_target.h"
#include "model/program/languages.h"
#include "scripting/cmddb.h"
#include "scripting/event_handler.h"
#include "scripting/plugin_interface.h"
#include "scripting/plugin_loader.h"
#include "scripting/sapi.h"

#include <QUrl>

command_executor::result command_executor::cmd_list_plugins(const call& c)
{
    for (const plugins::loader::entry& e : plugins_->list(false))
        line(c,
             QStringLiteral("%1 [%2, %3]")
                 .arg(e.identifier.isEmpty() ? QStringLiteral("---") : e.identifier, e.file,
                      plugins::loader::status_text(e.status))
                 .toHtmlEscaped());
    return {true, QString()};
}

command_executor::result command_executor::cmd_plugin_load(const call& c)
{
    const QString& file = c.args.at(0);
    const QString ident = plugins_->load_file(file);
    if (ident.isEmpty())
        return fail(c, tr("Failed to load plugin %1.").arg(file));
    plugins::plugin_interface* plugin = plugins_->instance(ident);
    if (!c.params.contains(QStringLiteral("no-init"))) {
        // As at start-up: the language first, so that the help texts come in it.
        plugin->set_language(ui_language());
        if (!scripting::cmddb::integrate_plugin(plugin))
            return fail(c, tr("Failed to register plugin %1.").arg(file));
        scripting::cmddb::retranslate(plugin);
    }
    line(c, tr("Loaded plugin %1.").arg(file).toHtmlEscaped());
    return {true, file};
}

command_executor::result command_executor::cmd_plugin_unload(const call& c)
{
    const QString& name = c.args.at(0);
    const int status = plugins_->status(name);
    if (status == plugins::loader::unloaded)
        return fail(c, tr("No such plugin: %1.").arg(name));
    if (status == plugins::loader::ready && !scripting::cmddb::remove_plugin(plugins_->instance(name)))
        return fail(c, tr("Failed to unregister plugin %1.").arg(name));
    if (!plugins_->unload(name))
        return fail(c, tr("Failed to unload plugin %1.").arg(name));
    line(c, tr("Unloaded plugin %1.").arg(name).toHtmlEscaped());
    return {true, name};
}

command_executor::result command_executor::cmd_run_lua_script(const call& c)
{
    return run_lua(c, 0);
}

command_executor::result command_executor::cmd_runline_lua_script(const call& c)
{
    return run_lua(c, 1);
}

command_executor::result command_executor::run_lua(const call& c, int mode)
{
    QString failure;
    if (api_->run_lua(mode, c.args.at(0), &failure))
        return {true, c.args.at(0)};
    // The console has shown the refusal already; without it the command tells.
    if (windows() == nullptr)
        raw(c, failure.toHtmlEscaped());
    return {false, failure};
}

command_executor::result command_executor::cmd_attach_event(const call& c)
{
    if (c.params.isEmpty())
        return fail(c, tr("Event attachment command requires specifying a type of action"));
    const auto action = c.params.cbegin();
    if (action.key() != QLatin1String("macro"))
        return fail(c, tr("This event action is not supported"));
    const QStringList rest = c.args.mid(1);
    events_->attach(c.args.at(0), rest, QStringLiteral("macro"), action.value());
    if (processor_->echo_enabled())
        line(c,
             tr("Event handler attached for %1")
                 .arg(c.args.at(0) + QLatin1Char(' ') + rest.join(QLatin1Char(' ')))
                 .toHtmlEscaped());
    return {true, QString()};
}

command_executor::result command_executor::cmd_detach_event(const call& c)
{
    const QStringList rest = c.args.mid(1);
    if (!events_->detach(c.args.at(0), rest))
        return fail(c,
                    tr("Failed to detach event %1 with arguments %2.")
                        .arg(c.args.at(0), rest.isEmpty() ? QStringLiteral("<none>") : rest.join(QLatin1Char(' '))));
    return {true, QString()};
}

command_executor::result command_executor::cmd_list_attached_events(const call& c)
{
    const event::handler::listing all = events_->attached_events();
    for (auto event = all.cbegin(); event != all.cend(); ++event) {
        raw(c, QStringLiteral("<span style='color: blue;'>%1</span>:").arg(event.key().toHtmlEscaped()));
        for (auto group = event->cbegin(); group != event->cend(); ++group) {
            raw(c,
                QStringLiteral("<div style='margin-left: 20px; color: blue;'>%1</div>:")
                    .arg(group.key().toHtmlEscaped()));
            for (const QString& a : group.value())
                raw(c, QStringLiteral("<div style='margin-left: 40px;'>%1</div>").arg(a.toHtmlEscaped()));
        }
    }
    return {true, QString()};
}

command_executor::result command_executor::cmd_download_file(const call& c)
{
    const QUrl url(c.args.at(0), QUrl::TolerantMode);
    const QString failure = api_->download(url, c.args.at(1));
    if (!failure.isEmpty())
        return fail(c, tr("Unable to download from %1").arg(c.args.at(0)) + QStringLiteral(": ") + failure);
    line(c, tr("File %1 successfully downloaded as %2").arg(c.args.at(0), c.args.at(1)).toHtmlEscaped());
    return {true, c.args.at(1)};
}

bool command_executor::fetch_argument(const call& c, QByteArray& body, result& failure)
{
    const sapi::fetch_result got = api_->http_get(QUrl(c.args.at(0), QUrl::TolerantMode));
    if (got.refused()) {
        failure = fail(c, got.error);
        return false;
    }
    body = got.body;
    return true;
}

command_executor::result command_executor::cmd_network_get(const call& c)
{
    QByteArray body;
    result failure;
    if (!fetch_argument(c, body, failure))
        return failure;
    QMap<QString, QString> reply = sapi::flat_json_map(body);
    if (reply.isEmpty() && !body.isEmpty())
        reply.insert(QStringLiteral("-raw-"), QString::fromUtf8(body));
    for (auto it = reply.cbegin(); it != reply.cend(); ++it)
        line(c, QStringLiteral("%1 = %2").arg(it.key(), it.value()).toHtmlEscaped());
    return {true, QString()};
}

command_executor::result command_executor::cmd_network_post(const call& c)
{
    const QByteArray body = c.args.size() > 1 ? c.args.at(1).toUtf8() : QByteArray();
    const sapi::fetch_result got = api_->http_post(QUrl(c.args.at(0), QUrl::TolerantMode), body);
    if (got.refused())
        return fail(c, got.error);
    const QMap<QString, QString> reply = sapi::flat_json_map(got.body);
    for (auto it = reply.cbegin(); it != reply.cend(); ++it)
        line(c, QStringLiteral("%1 = %2").arg(it.key(), it.value()).toHtmlEscaped());
    return {true, QString()};
}

command_executor::result command_executor::cmd_url_contents(const call& c)
{
    QByteArray body;
    result failure;
    if (!fetch_argument(c, body, failure))
        return failure;
    QStringList pieces;
    for (const QString& piece : QString::fromUtf8(body).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        pieces.append(piece.toHtmlEscaped());
    line(c, pieces.join(QStringLiteral("<br>\n")));
    return {true, QString()};
}

command_executor::result command_executor::cmd_notify_beep(const call& c)
{
    if (c.args.size() % 2 != 0)
        return fail(c, tr("Sound queue should be set in pairs."));
    QList<QPair<float, float>> tones;
    for (int i = 0; i + 1 < c.args.size(); i += 2)
        tones.append({sapi::parse_frequency(c.args.at(i)), sapi::parse_duration(c.args.at(i + 1))});
    api_->sapi_play_beep(tones);
    return {true, QString()};
}

command_executor::result command_executor::cmd_notify_sound(const call& c)
{
    api_->sapi_play_sound(c.args.at(0), c.params.contains(QStringLiteral("background")));
    return {true, c.args.at(0)};
}
