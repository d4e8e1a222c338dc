#include "ui/menu_prototype.h"

#include "model/program/settings_store.h"

#include <QAction>
#include <QMenu>

namespace dynmenu {

menu_prototype::menu_prototype(QMenu* menu, settings_store* settings) : menu_(menu), settings_(settings) { }

menu_prototype::~menu_prototype() = default;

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

void menu_prototype::apply_texts(const QMap<qint32, QString>& texts)
{
    for (const menu_item& record : qAsConst(items_)) {
        const auto text = texts.constFind(record.id);
        if (text == texts.cend())
            continue;
        if (record.submenu)
            record.menu->setTitle(*text);
        else if (record.action != nullptr)
            record.action->setText(*text);
    }
}

void menu_prototype::restore_visibility_of(const QString& key)
{
    const bool visible = settings_->value(key, false).toBool();
    if (visible != menu_->isVisible())
        menu_->setVisible(visible);
}

void menu_prototype::save_visibility_of(const QString& key)
{
    if (menu_->isVisible())
        settings_->setValue(key, true);
    else
        settings_->remove(key);
}

void menu_prototype::menu_triggered()
{
    const QAction* action = qobject_cast<const QAction*>(sender());
    if (action == nullptr)
        return;
    const menu_item record = items_.value(static_cast<qint32>(action->data().toUInt()));
    emit menu_executed(record.command, record.args, action->isChecked());
}

}  // namespace dynmenu
