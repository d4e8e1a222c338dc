// The base of the main window's menus whose items are added by code ("Actions", "Options"):
// it builds the menu from the subclass's table of entries, registers every item, separator and
// submenu under a small id, gives them their texts in the subclass's translation context, keeps
// the pop-up's visibility under the subclass's settings key, and turns a triggered item into
// menu_executed with the item's command, its fixed arguments and its check state. What a
// command means is for the subclass and the core to say. GUI thread only.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class settings_store;

namespace dynmenu {

struct menu_options;

enum class entry_kind { item, exclusive_item, separator, submenu };

// One entry of a menu's table, in the order on screen. parent is the id of a submenu or -1 for
// the root; text is translated in the menu's own context unless literal, null for a separator.
// An item with a checked function is checkable and starts as that function reads the options;
// the exclusive items of a menu form one group in which one alone is checked.
struct menu_entry {
    qint32 id;
    entry_kind kind;
    qint32 parent;
    const char* text;
    bool literal;
    QVariant command;
    QVariantList args;
    bool (*checked)(const menu_options&) = nullptr;
};

// One registered entry. Separators and submenus carry the command 0 and no arguments; the
// action and the menu belong to the Qt menu they were added to.
struct menu_item {
    QVariant command;
    qint32 id = 0;
    bool separator = false;
    bool submenu = false;
    QAction* action = nullptr;
    QMenu* menu = nullptr;
    QVariantList args;
};

class menu_prototype : public QObject {
    Q_OBJECT

public:
    // The root menu belongs to the main window's form, the settings store to the core; both
    // outlive the menu. The table of entries lives as long as the program.
    menu_prototype(QMenu* menu, settings_store* settings, const std::vector<menu_entry>& entries,
                   const QString& visibility_key);
    ~menu_prototype() override;

    // Adds all entries, once; checkable items unchecked.
    virtual void create();
    // Sets the texts of all entries in the current language.
    void retranslate();
    // The visibility of the menu's pop-up, kept under the subclass's settings key.
    void restore_visibility();
    void save_visibility();

signals:
    void menu_executed(QVariant cmd, QVariantList args, bool checked);

protected:
    // Adds all entries, once; checkable items start as the options say (unchecked when null).
    void add_entries(const menu_options* options);
    settings_store* settings() const { return settings_; }

private slots:
    void menu_triggered();

private:
    // Appends an item (with an empty text) or a separator to the parent, or to the root menu
    // when the parent is null, and registers it under the id, replacing what was there.
    QAction* add_item(bool separator, qint32 id, const QVariant& command, const QVariantList& args, QMenu* parent);
    // Appends a submenu with an empty title and registers it under the id.
    QMenu* add_submenu(qint32 id, QMenu* parent);

    QMenu* menu_;
    settings_store* settings_;
    const std::vector<menu_entry>& entries_;
    const QString visibility_key_;
    QMap<qint32, menu_item> items_;
};

}  // namespace dynmenu
