// The base of the main window's menus whose items are added by code ("Actions", "Options"):
// it registers every item, separator and submenu under a small id and turns a triggered item
// into menu_executed with the item's command, its fixed arguments and its check state. What a
// command means is for the subclass and the core to say. GUI thread only.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

class QAction;
class QMenu;
class settings_store;

namespace dynmenu {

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
    // outlive the menu.
    menu_prototype(QMenu* menu, settings_store* settings);
    ~menu_prototype() override;

    // Adds all items, once.
    virtual void create() = 0;
    // Sets the texts of all items in the current language.
    virtual void retranslate() = 0;
    // The visibility of the menu's pop-up, kept under the subclass's own settings key.
    virtual void restore_visibility() = 0;
    virtual void save_visibility() = 0;

signals:
    void menu_executed(QVariant cmd, QVariantList args, bool checked);

protected:
    // Appends an item (with an empty text) or a separator to the parent, or to the root menu
    // when the parent is null, and registers it under the id, replacing what was there.
    QAction* add_item(bool separator, qint32 id, const QVariant& command, const QVariantList& args, QMenu* parent);
    // Appends a submenu with an empty title and registers it under the id.
    QMenu* add_submenu(qint32 id, QMenu* parent);
    // Walks the items in ascending id order and gives each item its text, each submenu its
    // title, by id; ids without a text are passed over.
    void apply_texts(const QMap<qint32, QString>& texts);
    void restore_visibility_of(const QString& key);
    void save_visibility_of(const QString& key);
    settings_store* settings() const { return settings_; }

private slots:
    void menu_triggered();

private:
    QMenu* menu_;
    settings_store* settings_;
    QMap<qint32, menu_item> items_;
};

}  // namespace dynmenu
