/*
 * Builds a Qt menu in one pass over a table of entries and keeps a record of each in items_ under
 * its id. That id links the later steps: retranslate() walks the same table again to set the
 * texts, and a triggered action carries its id back to find its command. Ids must therefore be
 * unique within a table, and the entries must be added before retranslate() has anything to label.
 */
#include "ui/menu_prototype.h"

#include "model/program/settings_store.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>

namespace dynmenu {

// Only stores its arguments. The menu is built by a separate call to create(), because a virtual
// call made here would not reach the subclass's version.
menu_prototype::menu_prototype(QMenu* menu, settings_store* settings, const std::vector<menu_entry>& entries,
                               const QString& visibility_key)
    : menu_(menu), settings_(settings), entries_(entries), visibility_key_(visibility_key)
{
}

menu_prototype::~menu_prototype() = default;

void menu_prototype::create()
{
    add_entries(nullptr);
}

// A submenu has to stand in the table before the entries that name it as parent. An id not found
// in submenus gives null, which means the root menu; -1 gets there the same way.
void menu_prototype::add_entries(const menu_options* options)
{
    QActionGroup* exclusive = nullptr;
    QMap<qint32, QMenu*> submenus;
    for (const menu_entry& e : entries_) {
        QMenu* parent = submenus.value(e.parent);
        if (e.kind == entry_kind::submenu) {
            submenus.insert(e.id, add_submenu(e.id, parent));
            continue;
        }
        if (e.kind == entry_kind::separator) {
            add_item(true, e.id, QVariant(), {}, parent);
            continue;
        }
        QAction* action = add_item(false, e.id, e.command, e.args, parent);
        if (e.checked != nullptr) {
            action->setCheckable(true);
            // setChecked() does not emit triggered, so setting the initial state sends no
            // menu_executed.
            action->setChecked(options != nullptr && e.checked(*options));
        }
        if (e.kind == entry_kind::exclusive_item) {
            // The group is made at the first exclusive item and shared by all later ones in the
            // table.
            if (exclusive == nullptr) {
                exclusive = new QActionGroup(this);
                exclusive->setExclusive(true);
            }
            exclusive->addAction(action);
        }
    }
}

void menu_prototype::retranslate()
{
    // The texts belong to the subclass's translation context, as its tr() would look them up.
    const char* context = metaObject()->className();
    for (const menu_entry& e : entries_) {
        if (e.text == nullptr)
            continue;
        // The context is the subclass's full class name, so the table's texts must be marked for
        // translation under exactly that name.
        const QString text = e.literal ? QString::fromLatin1(e.text) : QCoreApplication::translate(context, e.text);
        const menu_item record = items_.value(e.id);
        if (record.submenu)
            record.menu->setTitle(text);
        else if (record.action != nullptr)
            record.action->setText(text);
    }
}

QAction* menu_prototype::add_item(bool separator, qint32 id, const QVariant& command, const QVariantList& args,
                                  QMenu* parent)
{
    QMenu* target = parent != nullptr ? parent : menu_;
    menu_item record;
    record.id = id;
    if (separator) {
        record.command = QVariant(0);
        record.separator = true;
        record.action = target->addSeparator();
    } else {
        record.command = command;
        record.args = args;
        record.action = target->addAction(QString());
        // The id travels in the action's data, which lets one slot serve every item.
        record.action->setData(QVariant(static_cast<uint>(id)));
        connect(record.action, &QAction::triggered, this, &menu_prototype::menu_triggered);
    }
    items_.insert(id, record);
    return record.action;
}

QMenu* menu_prototype::add_submenu(qint32 id, QMenu* parent)
{
    QMenu* target = parent != nullptr ? parent : menu_;
    menu_item record;
    record.command = QVariant(0);
    record.id = id;
    record.submenu = true;
    record.menu = target->addMenu(QString());
    items_.insert(id, record);
    return record.menu;
}

void menu_prototype::restore_visibility()
{
    const bool visible = settings_->value(visibility_key_, false).toBool();
    if (visible != menu_->isVisible())
        menu_->setVisible(visible);
}

// A hidden menu leaves no key behind; restore_visibility() reads a missing key as hidden.
void menu_prototype::save_visibility()
{
    if (menu_->isVisible())
        settings_->setValue(visibility_key_, true);
    else
        settings_->remove(visibility_key_);
}

// Works only as a slot, since sender() is null on a direct call. Qt switches a checkable action
// before it emits triggered, so isChecked() is already the new state.
void menu_prototype::menu_triggered()
{
    const QAction* action = qobject_cast<const QAction*>(sender());
    if (action == nullptr)
        return;
    const menu_item record = items_.value(static_cast<qint32>(action->data().toUInt()));
    emit menu_executed(record.command, record.args, action->isChecked());
}

}  // namespace dynmenu
