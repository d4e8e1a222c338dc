/*
 * Moves the options between the settings store and the form's widgets through paired load and
 * store functions, and puts together the parts the form lacks. Quick actions take another path:
 * their page edits the quick actions store directly, so that store is loaded from the settings on
 * showing and on cancelling, and saved back in store_settings. The page tree picks the page
 * through the number each entry holds under Qt::UserRole. On a language change the form's own
 * texts come first, then those set from code, and last the sizes that depend on them.
 */
#include "ui/settings_window.h"

#include "core/core_constants.h"
#include "model/items/settings_groups_model.h"
#include "model/items/settings_script_autorun_model.h"
#include "model/program/settings_store.h"
#include "scripting/actions_db.h"
#include "ui/edit_script.h"
#include "ui/group_box_style.h"
#include "ui/script_action.h"

#include "ui_settings_window.h"

#include <QPushButton>

namespace settings {

namespace {

namespace keys = core_constants::keys;

// Both load_behavior and store_behavior use these names; a changed name loses the choices already
// stored.
const QString behavior_group = QStringLiteral("Behavior/taskclick");
const QString key_common = QStringLiteral("common_settings");
const QString key_row = QStringLiteral("row");
const QString key_address = QStringLiteral("address");
const QString key_status = QStringLiteral("status");

// Every index of a tree's first column, parents before their children.
QModelIndexList every_index(const QAbstractItemModel& model, const QModelIndex& parent = {})
{
    // Depth first: a tree with A (children A1 and A2) and B gives A, A1, A2, B.
    QModelIndexList out;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        out.append(index);
        out.append(every_index(model, index));
    }
    return out;
}

}  // namespace

window::window(settings_store* settings, scripting::actions_db* quick_actions, const program_folders& folders,
               const dialogs& modal)
    : ui_(std::make_unique<Ui::settings>()), settings_(settings), quick_actions_(quick_actions), folders_(folders),
      modal_(modal)
{
    // Also connects the on_..._... slots to the form's widgets by object name, so renaming a
    // widget or such a slot breaks the connection without a compile error.
    ui_->setupUi(this);
    group_box_style::apply(*this);
    connect(ui_->buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &window::on_applied);
    ui_->fields->setCurrentIndex(0);

    set_up_autorun();
    // Creates the slider and the label that set_icon_scale uses a few lines below, so it has to
    // come before it.
    build_editing_toolbar();
    load_behavior();
    set_icon_scale(icon_scale_slider_->value());
    // Both editors are made once and used again for each edit; their results come back through
    // done, not as a return value.
    script_editor_ = std::make_unique<edit_script>();
    connect(script_editor_.get(), &edit_script::done, this, &window::w_edit_script_done);
    action_editor_ = std::make_unique<script_action>(folders_, modal_);
    connect(action_editor_.get(), &script_action::done, this, &window::w_script_action_done);
    set_up_action_views();

    // The text is for the user, the data is the locale that gets stored. This entry has to stay
    // first, because changeEvent renews its text by position 0.
    ui_->f_help_language->addItem(tr("Default"), QString(QLatin1String("")));
    ui_->f_help_language->addItem(QStringLiteral("English"), QStringLiteral("en_US"));
    ui_->f_help_language->addItem(QStringLiteral("Русский"), QStringLiteral("ru_RU"));
}

window::~window() = default;

void window::set_groups_model(settings_groups_model* model)
{
    // The model may not be null here: fit_groups walks it at once. refill_groups, by contrast, may
    // run before a model is set and then does nothing.
    groups_ = model;
    ui_->groups->setModel(model);
    fit_groups();
}

void window::fit_groups()
{
    QTreeView* tree = ui_->groups;
    // Measured with every branch open, so that opening one later cuts no title short.
    QModelIndexList closed;
    for (const QModelIndex& index : every_index(*groups_)) {
        // Only branches found closed are noted, so those the user had open are not collapsed
        // afterwards.
        if (groups_->hasChildren(index) && !tree->isExpanded(index)) {
            closed.append(index);
            tree->expand(index);
        }
    }
    // QTreeView keeps its measure protected; its base offers it.
    const int titles = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0);
    for (const QModelIndex& index : closed)
        tree->collapse(index);
    // The frame takes room on both sides: titles 180 wide with a frame of 1 need 182.
    tree->setMinimumWidth(titles + 2 * tree->frameWidth());
}

void window::refill_groups()
{
    if (groups_ == nullptr)
        return;
    // Filling the model again makes the old indexes useless, so the current entry and the open
    // branches are remembered by their ids and looked up afterwards.
    const QVariant current = ui_->groups->currentIndex().data(Qt::UserRole);
    QVariantList expanded;
    for (const QModelIndex& index : every_index(*groups_))
        if (ui_->groups->isExpanded(index))
            expanded.append(index.data(Qt::UserRole));
    groups_->fill();
    for (const QModelIndex& index : every_index(*groups_)) {
        const QVariant id = index.data(Qt::UserRole);
        if (expanded.contains(id))
            ui_->groups->setExpanded(index, true);
        // Setting the current index does not emit activated, so the page on display is not
        // switched by this.
        if (current.isValid() && id == current)
            ui_->groups->setCurrentIndex(index);
    }
    fit_groups();
}

void window::on_groups_activated(const QModelIndex& index)
{
    // The entry's id is the page's position in the stack; the tree's ids and the order of the
    // form's pages have to change together.
    ui_->fields->setCurrentIndex(static_cast<int>(index.data(Qt::UserRole).toUInt()));
}

void window::showEvent(QShowEvent* event)
{
    load_general();
    load_help();
    load_icon_scale();
    // Unsaved quick-action edits of an earlier showing go.
    quick_actions_->load(*settings_);
    quick_actions_->refresh_models();
    load_autorun();
    QDialog::showEvent(event);
}

void window::store_settings()
{
    store_general();
    // No widgets are read for this part, since the page's edits are in the quick actions store
    // already.
    quick_actions_->save(*settings_);
    store_autorun();
    store_behavior();
    store_help();
}

// The store's models are what the page showed; the toolbar shows what is stored.
void window::reject()
{
    // Escape and closing the window by its frame also end here, as QDialog turns both into reject.
    quick_actions_->load(*settings_);
    quick_actions_->refresh_models();
    QDialog::reject();
}

void window::on_applied()
{
    emit applied();
}

void window::load_general()
{
    ui_->f_use_hardware_revisions->setChecked(settings_->value(keys::use_hardware_revisions, false).toBool());
    // Kept as the item's text, not its number: reordering the items does no harm, but a renamed
    // item no longer matches what was stored.
    const QString kind = settings_->value(keys::firmware_pack_functionality, QStringLiteral("legacy")).toString();
    // A kind that names no item leaves the choice as it was.
    const int kind_index = ui_->f_firmware_pack_functionality->findText(kind);
    if (kind_index >= 0)
        ui_->f_firmware_pack_functionality->setCurrentIndex(kind_index);
    ui_->f_device_address_display->setChecked(settings_->value(keys::short_device_address_display, false).toBool());
    ui_->f_encrypt_passwords_on_export->setChecked(settings_->value(keys::encrypt_passwords_on_export, true).toBool());
    const quint32 limit = settings_->value(keys::limit_concurrent_tasks, 0).toUInt();
    // Limited while still unsigned, so a number too big for int cannot turn negative in the cast:
    // 250 becomes 100.
    ui_->f_limit_concurrent_tasks->setValue(static_cast<int>(qMin<quint32>(limit, 100)));
    // Kept as the item's position. With three items, a stored 3 is ignored and the choice stays as
    // it was.
    const quint32 policy = settings_->value(keys::functionality_change_policy, 1).toUInt();
    if (policy < static_cast<quint32>(ui_->f_functionality_switch->count()))
        ui_->f_functionality_switch->setCurrentIndex(static_cast<int>(policy));
}

void window::store_general()
{
    settings_->setValue(keys::use_hardware_revisions, ui_->f_use_hardware_revisions->isChecked());
    settings_->setValue(keys::firmware_pack_functionality, ui_->f_firmware_pack_functionality->currentText());
    settings_->setValue(keys::short_device_address_display, ui_->f_device_address_display->isChecked());
    settings_->setValue(keys::encrypt_passwords_on_export, ui_->f_encrypt_passwords_on_export->isChecked());
    settings_->setValue(keys::limit_concurrent_tasks, ui_->f_limit_concurrent_tasks->value());
    settings_->setValue(keys::functionality_change_policy, ui_->f_functionality_switch->currentIndex());
}

void window::load_help()
{
    // Begin and end have to stay paired: the general options use their keys with no group open.
    settings_->beginGroup(keys::help_group);
    ui_->f_help_execute_commands->setChecked(settings_->value(keys::execute_commands, false).toBool());
    // No stored choice, or one that names no item, shows none.
    const QVariant locale = settings_->value(keys::locale_override);
    ui_->f_help_language->setCurrentIndex(locale.isValid() ? ui_->f_help_language->findData(locale.toString()) : -1);
    settings_->endGroup();
}

void window::store_help()
{
    settings_->beginGroup(keys::help_group);
    settings_->setValue(keys::execute_commands, ui_->f_help_execute_commands->isChecked());
    // Stores the locale, not the label: choosing English writes en_US.
    settings_->setValue(keys::locale_override, ui_->f_help_language->currentData().toString());
    settings_->endGroup();
}

void window::load_behavior()
{
    // An action's place in this list is its stored code, so new ones belong at the end; one put in
    // the middle would change the meaning of stored choices.
    const QStringList actions{tr("None"), tr("Edit"), tr("Run task"), tr("Check updates")};
    for (QComboBox* combo : {ui_->f_behavior_click_address, ui_->f_behavior_click_row, ui_->f_behavior_click_status}) {
        // Clearing also drops the combo's choice, which is why the stored values are set only
        // after all three are filled.
        combo->clear();
        for (int code = 0; code < actions.size(); ++code)
            combo->addItem(actions.at(code), code);
    }
    settings_->beginGroup(behavior_group);
    const bool common = settings_->value(key_common, true).toBool();
    const quint32 row = settings_->value(key_row, 0).toUInt();
    const quint32 address = settings_->value(key_address, 0).toUInt();
    const quint32 status = settings_->value(key_status, 0).toUInt();
    settings_->endGroup();
    if (common)
        ui_->o_behavior_click_common->setChecked(true);
    else
        ui_->o_behavior_click_individual->setChecked(true);
    // A stored 2 selects "Run task"; with nothing stored, 0 selects "None".
    ui_->f_behavior_click_row->setCurrentIndex(static_cast<int>(row));
    ui_->f_behavior_click_address->setCurrentIndex(static_cast<int>(address));
    ui_->f_behavior_click_status->setCurrentIndex(static_cast<int>(status));
    // The button emits toggled only when its state changes, so the combos are enabled here
    // directly in case it was already as stored.
    on_o_behavior_click_common_toggled(common);
}

void window::store_behavior()
{
    settings_->beginGroup(behavior_group);
    // The three choices are written whichever button is checked, so those out of use are still
    // there when the user switches back.
    settings_->setValue(key_common, ui_->o_behavior_click_common->isChecked());
    settings_->setValue(key_row, ui_->f_behavior_click_row->currentIndex());
    settings_->setValue(key_address, ui_->f_behavior_click_address->currentIndex());
    settings_->setValue(key_status, ui_->f_behavior_click_status->currentIndex());
    settings_->endGroup();
}

void window::on_o_behavior_click_common_toggled(bool checked)
{
    // In common mode the row's combo is the one in use; otherwise it is disabled and the address
    // and status have their own.
    ui_->f_behavior_click_row->setEnabled(checked);
    ui_->f_behavior_click_address->setEnabled(!checked);
    ui_->f_behavior_click_status->setEnabled(!checked);
}

void window::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui_->retranslateUi(this);
        // The action names in these combos are added from code, so retranslateUi does not reach
        // them and they are built again.
        load_behavior();
        retranslate_editing_toolbar();
        if (quick_actions_)
            quick_actions_->retranslate_layout_markers();
        ui_->f_help_language->setItemText(0, tr("Default"));
        refill_groups();
        // Another language's texts may need more room than the window has: it grows to show them
        // whole, and may not be made smaller than they need.
        layout()->invalidate();
        layout()->activate();
        // Each side grows on its own and neither shrinks: 800 by 600 with a minimum of 900 by 500
        // becomes 900 by 600.
        resize(size().expandedTo(minimumSizeHint()));
    }
    QDialog::changeEvent(event);
}

}  // namespace settings
