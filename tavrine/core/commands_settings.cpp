// Settings and window commands: read and change "tq.config" from a script, and arrange the
// windows (console, log pane, menus, columns, script toolbar, video and pictures) through the
// core's front end. Without windows the window commands are refused before they get here
// (command_executor::refuse_without_windows).
#include "core/command_executor.h"
#include "core/command_target.h"
#include "core/front_end.h"
#include "core/url_from_input.h"
#include "model/program/settings_store.h"
#include "scripting/sapi.h"

#include <QUrl>

// Carries out the script commands that read or change a setting and arrange the front end's
// windows. A method takes its values from the call's positional args and named params and returns
// a success flag with a text, going through fail when it refuses. Mandatory arguments are read
// with at() and no size check, so the call must already hold them. Commands with an on/off word
// pass it through bool_argument before they touch a window.
command_executor::result command_executor::cmd_settings_get(const call& c)
{
    const QString& key = c.args.at(0);
    QString value;
    // A stored value wins over the script's second argument, which is only a fallback and is not
    // saved. For an unset key, a fallback of "4" prints 4; without one the command fails.
    if (target_.settings.has_setting(key))
        value = target_.settings.setting(key).toString();
    else if (c.args.size() > 1)
        value = c.args.at(1);
    else
        return fail(c, tr("Unknown setting: %1").arg(key));
    // Both texts go in through one arg() call, so a "%2" inside the key is not taken for a
    // placeholder.
    line(c, QStringLiteral("<span style='color: blue;'>%1</span>: %2").arg(key.toHtmlEscaped(), value.toHtmlEscaped()));
    return {true, QString()};
}

command_executor::result command_executor::cmd_settings_set(const call& c)
{
    target_.settings.change_setting(c.args.at(0), c.args.at(1));
    // Has to follow the change: core::apply_settings rebuilds the script toolbar, if there are
    // windows, and has the flow runner apply the settings.
    target_.output.apply_settings();
    return {true, QString()};
}

bool command_executor::bool_argument(const call& c, const QString& word, bool& out, result& failure)
{
    try {
        // parse_bool throws before the assignment, so an unreadable word leaves out as the caller
        // set it and only failure is filled.
        out = sapi::parse_bool(word);
        return true;
    } catch (const sapi::unsupported_value_exception& e) {
        failure = fail(c, QString::fromStdString(e.what()));
        return false;
    }
}

command_executor::result command_executor::cmd_clear(const call&)
{
    windows()->console_clear();
    return {true, QString()};
}

command_executor::result command_executor::cmd_clear_log(const call&)
{
    windows()->clear_log();
    return {true, QString()};
}

command_executor::result command_executor::cmd_console_mono_font(const call& c)
{
    bool mono = false;
    result refused;
    if (!bool_argument(c, c.args.at(0), mono, refused))
        return refused;
    windows()->console_set_mono_font(mono);
    return {true, QString()};
}

command_executor::result command_executor::cmd_toggle_log_display(const call& c)
{
    bool visible = false;
    result refused;
    if (!bool_argument(c, c.args.at(0), visible, refused))
        return refused;
    windows()->set_log_visible(visible);
    return {true, QString()};
}

command_executor::result command_executor::cmd_toggle_menu(const call& c)
{
    const QString menu = c.args.at(0).toLower();
    // The menu is checked before the on/off word, so when both are wrong the menu is the one
    // reported. Past this test, anything but "actions" is "options".
    if (menu != QLatin1String("actions") && menu != QLatin1String("options"))
        return fail(c, tr("Unknown menu: %1").arg(c.args.at(0)));
    bool visible = false;
    result refused;
    if (!bool_argument(c, c.args.at(1), visible, refused))
        return refused;
    if (menu == QLatin1String("actions"))
        windows()->set_actions_menu_visible(visible);
    else
        windows()->set_options_menu_visible(visible);
    return {true, QString()};
}

command_executor::result command_executor::cmd_display_columns(const call& c)
{
    windows()->show_columns(c.args);
    return {true, QString()};
}

command_executor::result command_executor::cmd_reset_columns(const call&)
{
    windows()->reset_columns();
    return {true, QString()};
}

command_executor::result command_executor::cmd_log_filters(const call& c)
{
    line(c, windows()->log_filters().join(QStringLiteral(", ")).toHtmlEscaped());
    return {true, QString()};
}

command_executor::result command_executor::cmd_set_log_filters(const call& c)
{
    windows()->set_log_filters(c.args);
    return {true, QString()};
}

command_executor::result command_executor::cmd_toolbar(const call& c)
{
    // The first two arguments are passed singly and the rest as a list, which is empty when there
    // are just two.
    api_->sapi_widget(c.args.at(0), c.args.at(1), c.args.mid(2), c.params);
    return {true, QString()};
}

command_executor::result command_executor::cmd_play_video(const call& c)
{
    const QUrl url = url_from_input(c.args.at(0));
    // Tests the converted URL, the same one the player would get, not the typed text.
    if (names_a_media_pipeline(url))
        return fail(c, media_pipeline_refusal(c.args.at(0)));
    api_->sapi_play_video(url, c.params);
    return {true, c.args.at(0)};
}

command_executor::result command_executor::cmd_view_image(const call& c)
{
    api_->sapi_view_image(url_from_input(c.args.at(0)));
    return {true, QString()};
}
