/*
 * Turns message ids and result codes into log texts by a linear search of two constant tables.
 * Numbers that a table lacks come back inside a marker text, so a lookup always yields something
 * printable.
 */
#include "device/netip/messages.h"

namespace netip {

namespace {

// A named message and, when the tool also sees one, its reply (the next id), which is
// always logged with " response".
struct message_entry {
    std::uint16_t id;
    const char* base;
    bool request_suffix;
    bool has_reply;
};

// Upgrade progress has no reply, and its next id, 1525, belongs to the upgrade info request.
// Setting has_reply there would name 1525 a progress response, since the earlier entry wins.
constexpr message_entry message_table[] = {
    {message::login_request, "Login", true, true},
    {message::system_info_request, "System info", true, true},
    {message::config_set_request, "Config set", true, true},
    {message::config_get_request, "Config get", true, true},
    {message::system_manager_request, "System manager", true, true},
    {message::modify_password_request, "Modify password", true, false},
    {message::upgrade_request, "Upgrade", true, true},
    {message::upgrade_data, "Upgrade data", false, true},
    {message::upgrade_progress, "Upgrade progress", false, false},
    {message::upgrade_info_request, "Upgrade info", true, true},
    {message::config_import_request, "Config import", true, true},
};

struct ret_entry {
    std::uint16_t code;
    const char* text;
};

// Codes left out here, such as ret::upgrade_done and ret::missing, are printed by number: the
// latter as "-unknown[65534]-".
constexpr ret_entry ret_table[] = {
    {ret::ok, "OK"},
    {ret::incorrect_password, "Incorrect password"},
    {ret::user_locked, "User is locked"},
    {ret::user_blacklisted, "User blacklisted"},
    {ret::upgrade_not_started, "Did not start the upgrade"},
    {ret::level_failure, "l level failure"},
    {ret::need_reboot, "Need to reboot the system"},
    {ret::config_missing, "Configuration does not exist"},
    {ret::config_parse_error, "Configuration parsing error"},
};

QString unknown(std::uint16_t value)
{
    return QStringLiteral("-unknown[%1]-").arg(value);
}

}  // namespace

QString message_name(std::uint16_t id)
{
    for (const auto& e : message_table) {
        if (id == e.id)
            return e.request_suffix ? QString::fromLatin1(e.base) + QLatin1String(" request")
                                    : QString::fromLatin1(e.base);
        // Id 1001 matches the login entry as 1000 + 1 and becomes "Login response". Without
        // has_reply the search goes on, so 1489 ends as "-unknown[1489]-".
        if (e.has_reply && id == e.id + 1)
            return QString::fromLatin1(e.base) + QLatin1String(" response");
    }
    return unknown(id);
}

// Searches the same table as ret_code_text, so a new entry there changes both answers together.
bool ret_code_known(std::uint16_t code)
{
    for (const auto& e : ret_table)
        if (e.code == code)
            return true;
    return false;
}

QString ret_code_text(std::uint16_t code)
{
    for (const auto& e : ret_table) {
        if (e.code == code)
            return QString::fromLatin1(e.text);
    }
    return unknown(code);
}

}  // namespace netip
