/*
 * Builds a menu from one static table, read in two passes. The first pass, create, adds items,
 * separators and submenus by id and gives them no text; the second, retranslate, hands the base
 * class a text for each id that has one, so a change of language needs only the second pass again.
 * The table's order is the order of creation, and the ids alone tie a row to its submenu and to
 * its text. Saving and restoring the visibility share one key.
 */
#include "ui/actions_menu.h"

#include "scripting/commands.h"

#include <QMenu>

#include <vector>

namespace dynmenu {

namespace {

using scripting::commands;

// Both save_visibility and restore_visibility pass this key. Changing the string would part the
// program from what users have already saved under it.
const QString visibility_key = QStringLiteral("Window/mv/ma");

// Tells create which call a row needs. Only an item hands on its command and arguments; separator
// and submenu rows hold no_command and an empty list as fillers.
enum class entry_kind { item, separator, submenu };

// One entry of the menu, in the order on screen. parent is the id of a submenu or -1 for the
// root; text is translated unless literal (the addresses).
struct entry {
    // Unique over the whole table, across all kinds and levels, since retranslate puts the texts
    // of items and submenus in one map by id: a duplicate would overwrite the earlier text. The
    // numbers need not rise; the first row is 16 and the second 0.
    qint32 id;
    entry_kind kind;
    qint32 parent;
    // Null for a separator, which retranslate therefore skips. Otherwise the untranslated source
    // text, which is also the key for looking up the translation.
    const char* text;
    bool literal;
    commands command;
    // What tells apart rows that share a command: assign_addresses is used with "seq" and with two
    // fixed addresses, set_dhcp with true and with false. The type of the value is part of the
    // row, a string in the one case and a bool in the other.
    QVariantList args;
};

// The rows, with each submenu ahead of its own items, because create can find a parent only after
// adding it.
const std::vector<entry>& entries()
{
    // Built once, on the first call. QT_TRANSLATE_NOOP only marks the texts for the translation
    // tools and leaves the literals as they are, so the table doesn't freeze the language in use
    // at that moment. Its context must stay the class's qualified name, under which tr looks the
    // texts up.
    static const std::vector<entry> table = {
        {16,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Find devices"),
         false,
         commands::scan_devices,
         {}},
        {0,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Add device..."),
         false,
         commands::add_device,
         {}},
        {4,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Assign addresses"),
         false,
         commands::assign_addresses,
         {QStringLiteral("seq")}},
        {19,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Reset configuration"),
         false,
         commands::reset_device_configuration,
         {}},
        {20, entry_kind::separator, -1, nullptr, false, commands::no_command, {}},
        {12,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Clear"),
         false,
         commands::clear_devices,
         {}},
        {21, entry_kind::separator, -1, nullptr, false, commands::no_command, {}},
        {1,
         entry_kind::submenu,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Assign addresses:"),
         false,
         commands::no_command,
         {}},
        {2, entry_kind::item, 1, "192.168.1.9", true, commands::assign_addresses, {QStringLiteral("192.168.1.9")}},
        {3, entry_kind::item, 1, "192.168.1.10", true, commands::assign_addresses, {QStringLiteral("192.168.1.10")}},
        {10,
         entry_kind::submenu,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Set transfer policy"),
         false,
         commands::no_command,
         {}},
        {11,
         entry_kind::item,
         10,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Quality"),
         false,
         commands::change_transfer_policy,
         {QStringLiteral("quality")}},
        {23,
         entry_kind::submenu,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Set language to:"),
         false,
         commands::no_command,
         {}},
        {25,
         entry_kind::item,
         23,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "1. Russian"),
         false,
         commands::set_device_language,
         {QStringLiteral("ru/RU")}},
        {24,
         entry_kind::item,
         23,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "2. English"),
         false,
         commands::set_device_language,
         {QStringLiteral("en/US")}},
        {26,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Set subnet mask"),
         false,
         commands::set_subnet,
         {}},
        {5,
         entry_kind::submenu,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Change port"),
         false,
         commands::no_command,
         {}},
        {7,
         entry_kind::item,
         5,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "NETIP TCP port"),
         false,
         commands::change_port,
         {QStringLiteral("NETIP TCP")}},
        {8,
         entry_kind::item,
         5,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "NETIP UDP port"),
         false,
         commands::change_port,
         {QStringLiteral("NETIP UDP")}},
        {9,
         entry_kind::item,
         5,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "SSL port"),
         false,
         commands::change_port,
         {QStringLiteral("SSL")}},
        {6,
         entry_kind::item,
         5,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "HTTP port"),
         false,
         commands::change_port,
         {QStringLiteral("HTTP")}},
        {13,
         entry_kind::submenu,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "DHCP management"),
         false,
         commands::no_command,
         {}},
        {15,
         entry_kind::item,
         13,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Enable"),
         false,
         commands::set_dhcp,
         {true}},
        {14,
         entry_kind::item,
         13,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Disable"),
         false,
         commands::set_dhcp,
         {false}},
        {18,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Reboot"),
         false,
         commands::reboot_device,
         {}},
        {22, entry_kind::separator, -1, nullptr, false, commands::no_command, {}},
        {17,
         entry_kind::item,
         -1,
         QT_TRANSLATE_NOOP("dynmenu::actions_menu", "Import configuration..."),
         false,
         commands::import_configuration,
         {}},
    };
    return table;
}

}  // namespace

actions_menu::actions_menu(QMenu* menu, settings_store* settings) : menu_prototype(menu, settings)
{
    // Makes the enum known to Qt's meta-type system by its qualified name, the form in which a
    // queued signal or a lookup by name would ask for it.
    qRegisterMetaType<scripting::commands>("scripting::commands");
}

// One pass is enough because parents come first. For example, row 10 adds a submenu and stores it
// under 10; row 11 has parent 10 and so lands inside it.
void actions_menu::create()
{
    QMap<qint32, QMenu*> submenus;
    for (const entry& e : entries()) {
        // Null for -1, which is never a submenu's id, and null stands for the root. A row placed
        // before its submenu would get null as well and end up in the root without any error.
        QMenu* parent = submenus.value(e.parent);
        switch (e.kind) {
        case entry_kind::item:
            add_item(false, e.id, QVariant::fromValue(e.command), e.args, parent);
            break;
        case entry_kind::separator:
            // The leading true marks a separator; it gets an invalid QVariant in place of a
            // command.
            add_item(true, e.id, QVariant(), {}, parent);
            break;
        case entry_kind::submenu:
            submenus.insert(e.id, add_submenu(e.id, parent));
            break;
        }
    }
}

// Collects all texts first and applies them in one call, translating anew on each run from the
// unchanged source texts.
void actions_menu::retranslate()
{
    QMap<qint32, QString> texts;
    for (const entry& e : entries())
        if (e.text != nullptr)
            texts.insert(e.id, e.literal ? QString::fromLatin1(e.text) : tr(e.text));
    apply_texts(texts);
}

void actions_menu::restore_visibility()
{
    restore_visibility_of(visibility_key);
}

void actions_menu::save_visibility()
{
    save_visibility_of(visibility_key);
}

}  // namespace dynmenu
