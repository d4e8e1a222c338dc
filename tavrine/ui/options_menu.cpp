#include "ui/options_menu.h"

#include "scripting/menu_options.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <vector>

namespace dynmenu {

namespace {

const QString options_visibility_key = QStringLiteral("Window/mv/mo");

enum class option_kind { item, exclusive_item, separator, submenu };

bool third_octet_zero(const menu_options& o)
{
    return (o.subnet_mask.toIPv4Address() & 0xff00u) == 0;
}

// One entry of the menu, in the order on screen. parent is the id of a submenu or -1 for the
// root; text is translated unless literal (the masks); checked tells the item's state in the
// record. Items in the exclusive group are the two subnet masks.
struct option_entry {
    qint32 id;
    option_kind kind;
    qint32 parent;
    const char* text;
    bool literal;
    const char* command;
    QVariantList args;
    bool (*checked)(const menu_options&);
};

const std::vector<option_entry>& option_entries()
{
    static const std::vector<option_entry> table = {
        {15,
         option_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Reset only network settings"),
         false,
         "reset_only_network_settings",
         {},
         [](const menu_options& o) { return o.reset_only_network; }},
        {8,
         option_kind::submenu,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Reboot after:"),
         false,
         nullptr,
         {},
         nullptr},
        {9,
         option_kind::item,
         8,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Transfer policy changed"),
         false,
         "reboot_after_transfer_policy",
         {},
         [](const menu_options& o) { return o.reboot_after.transfer_policy; }},
        {10,
         option_kind::item,
         8,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Language changed"),
         false,
         "reboot_after_language",
         {},
         [](const menu_options& o) { return o.reboot_after.language; }},
        {11,
         option_kind::item,
         8,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Configuration import"),
         false,
         "reboot_after_configuration_import",
         {},
         [](const menu_options& o) { return o.reboot_after.config; }},
        {16, option_kind::separator, 8, nullptr, false, nullptr, {}, nullptr},
        {12,
         option_kind::item,
         8,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Wait for device after reboot"),
         false,
         "wait_after_reboot",
         {},
         [](const menu_options& o) { return o.wait_after_reboot; }},
        {4,
         option_kind::submenu,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Preferred subnet mask:"),
         false,
         nullptr,
         {},
         nullptr},
        {5, option_kind::exclusive_item, 4, "1. 255.255.0.0 (/16)", true, "preferred_subnet", {16}, third_octet_zero},
        {6,
         option_kind::exclusive_item,
         4,
         "2. 255.255.255.0 (/24)",
         true,
         "preferred_subnet",
         {24},
         [](const menu_options& o) { return !third_octet_zero(o); }},
        {17, option_kind::separator, 4, nullptr, false, nullptr, {}, nullptr},
        {7,
         option_kind::item,
         4,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Check after changing IP-address"),
         false,
         "check_subnet_on_ip_change",
         {},
         [](const menu_options& o) { return o.check_mask; }},
        {18, option_kind::separator, -1, nullptr, false, nullptr, {}, nullptr},
        {13,
         option_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Register devices"),
         false,
         "register_devices",
         {},
         [](const menu_options& o) { return o.register_devices; }},
        {14,
         option_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Register MAC-addresses"),
         false,
         "register_macs",
         {},
         [](const menu_options& o) { return o.register_macs; }},
        {19, option_kind::separator, -1, nullptr, false, nullptr, {}, nullptr},
        {1,
         option_kind::submenu,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Log filtering:"),
         false,
         nullptr,
         {},
         nullptr},
        {2,
         option_kind::item,
         1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Main"),
         false,
         "log_filter",
         {QStringLiteral("core")},
         [](const menu_options& o) { return o.log_filter.contains(QStringLiteral("core"), Qt::CaseSensitive); }},
        {3,
         option_kind::item,
         1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Tasks"),
         false,
         "log_filter",
         {QStringLiteral("tasks")},
         [](const menu_options& o) { return o.log_filter.contains(QStringLiteral("tasks"), Qt::CaseSensitive); }},
        {0,
         option_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::options_menu", "Autorun tasks"),
         false,
         "autorun_tasks",
         {},
         [](const menu_options& o) { return o.autorun_tasks; }},
    };
    return table;
}

}  // namespace

options_menu::options_menu(QMenu* menu, settings_store* settings) : menu_prototype(menu, settings) { }

void options_menu::create()
{
    const menu_options options = load_options(*settings());
    QActionGroup* subnets = new QActionGroup(this);
    subnets->setExclusive(true);
    QMap<qint32, QMenu*> submenus;
    for (const option_entry& e : option_entries()) {
        QMenu* parent = submenus.value(e.parent);
        if (e.kind == option_kind::submenu) {
            submenus.insert(e.id, add_submenu(e.id, parent));
            continue;
        }
        if (e.kind == option_kind::separator) {
            add_item(true, e.id, QVariant(), {}, parent);
            continue;
        }
        QAction* action = add_item(false, e.id, QVariant(QString::fromLatin1(e.command)), e.args, parent);
        action->setCheckable(true);
        action->setChecked(e.checked(options));
        if (e.kind == option_kind::exclusive_item)
            subnets->addAction(action);
    }
}

void options_menu::retranslate()
{
    QMap<qint32, QString> texts;
    for (const option_entry& e : option_entries())
        if (e.text != nullptr)
            texts.insert(e.id, e.literal ? QString::fromLatin1(e.text) : tr(e.text));
    apply_texts(texts);
}

void options_menu::restore_visibility()
{
    restore_visibility_of(options_visibility_key);
}

void options_menu::save_visibility()
{
    save_visibility_of(options_visibility_key);
}

}  // namespace dynmenu
