/*
 * Supplies the table of the options menu and builds the menu with the check marks taken from the
 * stored options. Each item pairs a command, in some cases with a fixed argument, with a small
 * function that reads its state from the options record. The base class calls these functions
 * once, while create() runs, and later sends the command, argument and new check state when the
 * user clicks. The items have no text until retranslate() is called.
 */
#include "ui/options_menu.h"

#include "scripting/menu_options.h"

#include <vector>

namespace dynmenu {

namespace {

const QString options_visibility_key = QStringLiteral("Window/mv/mo");

bool third_octet_zero(const menu_options& o)
{
    return (o.subnet_mask.toIPv4Address() & 0xff00u) == 0;
}

// The entries in the order on screen; every item is checkable and the two subnet masks (literal
// texts) are exclusive.
const std::vector<menu_entry>& option_entries()
{
    // The ids are lookup keys and say nothing about position, so they need not ascend, but a
    // submenu must come before its children: 8 stands before 9, 10 and 11. QT_TRANSLATE_NOOP only
    // marks a text for translation; its context has to match the class name that retranslate()
    // looks up. Items may share a command and differ in the argument, as the two log filters do
    // with "core" and "tasks".
    static const std::vector<menu_entry> table = {
        {15,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Reset only network settings"),
         false,
         QStringLiteral("reset_only_network_settings"),
         {},
         [](const menu_options& o) { return o.reset_only_network; }},
        {8, entry_kind::submenu, -1, QT_TRANSLATE_NOOP("dynmenu::options_menu", "Reboot after:"), false, {}, {}},
        {9,
         entry_kind::item,
         8,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Transfer policy changed"),
         false,
         QStringLiteral("reboot_after_transfer_policy"),
         {},
         [](const menu_options& o) { return o.reboot_after.transfer_policy; }},
        {10,
         entry_kind::item,
         8,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Language changed"),
         false,
         QStringLiteral("reboot_after_language"),
         {},
         [](const menu_options& o) { return o.reboot_after.language; }},
        {11,
         entry_kind::item,
         8,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Configuration import"),
         false,
         QStringLiteral("reboot_after_configuration_import"),
         {},
         [](const menu_options& o) { return o.reboot_after.config; }},
        {16, entry_kind::separator, 8, nullptr, false, {}, {}},
        {12,
         entry_kind::item,
         8,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Wait for device after reboot"),
         false,
         QStringLiteral("wait_after_reboot"),
         {},
         [](const menu_options& o) { return o.wait_after_reboot; }},
        {4,
         entry_kind::submenu,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Preferred subnet mask:"),
         false,
         {},
         {}},
        {5,
         entry_kind::exclusive_item,
         4,
         "1. 255.255.0.0 (/16)",
         true,
         QStringLiteral("preferred_subnet"),
         {16},
         third_octet_zero},
        {6,
         entry_kind::exclusive_item,
         4,
         "2. 255.255.255.0 (/24)",
         true,
         QStringLiteral("preferred_subnet"),
         {24},
         [](const menu_options& o) { return !third_octet_zero(o); }},
        {17, entry_kind::separator, 4, nullptr, false, {}, {}},
        {7,
         entry_kind::item,
         4,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Check after changing IP-address"),
         false,
         QStringLiteral("check_subnet_on_ip_change"),
         {},
         [](const menu_options& o) { return o.check_mask; }},
        {18, entry_kind::separator, -1, nullptr, false, {}, {}},
        {13,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Register devices"),
         false,
         QStringLiteral("register_devices"),
         {},
         [](const menu_options& o) { return o.register_devices; }},
        {14,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Register MAC-addresses"),
         false,
         QStringLiteral("register_macs"),
         {},
         [](const menu_options& o) { return o.register_macs; }},
        {19, entry_kind::separator, -1, nullptr, false, {}, {}},
        {1, entry_kind::submenu, -1, QT_TRANSLATE_NOOP("dynmenu::options_menu", "Log filtering:"), false, {}, {}},
        {2,
         entry_kind::item,
         1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Main"),
         false,
         QStringLiteral("log_filter"),
         {QStringLiteral("core")},
         [](const menu_options& o) { return o.log_filter.contains(QStringLiteral("core"), Qt::CaseSensitive); }},
        {3,
         entry_kind::item,
         1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Tasks"),
         false,
         QStringLiteral("log_filter"),
         {QStringLiteral("tasks")},
         [](const menu_options& o) { return o.log_filter.contains(QStringLiteral("tasks"), Qt::CaseSensitive); }},
        {0,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Autorun tasks"),
         false,
         QStringLiteral("autorun_tasks"),
         {},
         [](const menu_options& o) { return o.autorun_tasks; }},
    };
    // The table is built on the first call and stays in place until the program ends. The base
    // class keeps a reference to it, not a copy, so a table local to the call would leave that
    // reference dangling.
    return table;
}

}  // namespace

options_menu::options_menu(QMenu* menu, settings_store* settings)
    : menu_prototype(menu, settings, option_entries(), options_visibility_key)
{
}

// The record is read here and not in the constructor, so the check marks show what is stored at
// the time of this call. The local record is enough, as add_entries() uses the pointer only while
// it runs.
void options_menu::create()
{
    const menu_options options = load_options(*settings());
    add_entries(&options);
}

}  // namespace dynmenu
