// The Scripting page of the settings window: the quick actions as icons with the editing
// toolbar, and the scripting toolbar's layout. Every edit goes straight to the quick actions
// store; the store reaches the settings file when the window stores.
#include "ui/settings_window.h"

#include "model/items/generic_icons_list_model.h"
#include "model/program/settings_store.h"
#include "scripting/actions_db.h"
#include "ui/long_entry_tooltips.h"
#include "ui/script_action.h"

#include "ui_settings_window.h"

#include <QAction>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSortFilterProxyModel>
#include <QToolBar>
#include <QVBoxLayout>

namespace settings {

namespace {

const QString actions_group = QStringLiteral("QuickActions");
const QString key_icon_scale = QStringLiteral("icon_scale");
// Pixels per slider step: the positions 1, 2 and 3 give icons of 16, 32 and 48.
constexpr int icon_step = 16;

}  // namespace

// Runs once, from the constructor, after setupUi has made the area it fills. setupUi has already
// connected slots by name at that point, so everything created here is connected by hand.
void window::build_editing_toolbar()
{
    auto* area = new QVBoxLayout(ui_->scripting_editing_toolbar_area);
    area->setContentsMargins(0, 0, 0, 0);
    editing_toolbar_ = new QToolBar(this);
    editing_toolbar_->setObjectName(QStringLiteral("scripting_editing_toolbar"));
    area->addWidget(editing_toolbar_);

    // Created without a text; retranslate_editing_toolbar sets it, now and after each language
    // change. It goes by position, so these three actions must stay first on the toolbar and in
    // this order.
    QAction* add = editing_toolbar_->addAction(QIcon(QStringLiteral(":/svg/add_file")), QString());
    add->setObjectName(QStringLiteral("scripting_action_add"));
    connect(add, &QAction::triggered, this, &window::s_scripting_toolbar_add_action);
    QAction* edit = editing_toolbar_->addAction(QIcon(QStringLiteral(":/svg/edit_file")), QString());
    edit->setObjectName(QStringLiteral("scripting_action_edit"));
    connect(edit, &QAction::triggered, this, &window::s_scripting_toolbar_edit_action);
    QAction* remove = editing_toolbar_->addAction(QIcon(QStringLiteral(":/svg/delete_file")), QString());
    remove->setObjectName(QStringLiteral("scripting_action_delete"));
    connect(remove, &QAction::triggered, this, &window::s_scripting_toolbar_delete_action);
    retranslate_editing_toolbar();
    editing_toolbar_->addSeparator();

    // Slider and label sit at the right end.
    auto* spacer = new QWidget(editing_toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    editing_toolbar_->addWidget(spacer);
    icon_scale_slider_ = new QSlider(Qt::Horizontal, editing_toolbar_);
    icon_scale_slider_->setObjectName(QStringLiteral("scripting_icon_scale"));
    icon_scale_slider_->setRange(1, 3);
    icon_scale_slider_->setTickPosition(QSlider::TicksAbove);
    editing_toolbar_->addWidget(icon_scale_slider_);
    icon_scale_label_ = new QLabel(editing_toolbar_);
    icon_scale_label_->setObjectName(QStringLiteral("scripting_icon_scale_label"));
    icon_scale_label_->setContentsMargins(10, 0, 0, 0);
    editing_toolbar_->addWidget(icon_scale_label_);
    // Every change of the value, by mouse, keys or a click beside the handle, resizes the icons;
    // loading the stored scale blocks it.
    connect(icon_scale_slider_, &QSlider::valueChanged, this, &window::s_scripting_toolbar_slider_sliderMoved);
}

void window::retranslate_editing_toolbar()
{
    // A language change can call this at a time when there is no toolbar; the guarded pointer is
    // null then.
    if (!editing_toolbar_)
        return;
    // The list also holds the separator and the entries of the embedded widgets, seven in all once
    // the toolbar is complete. The loop ends after the three texts, so only the leading actions
    // are touched.
    const QList<QAction*> actions = editing_toolbar_->actions();
    const QStringList texts{tr("New action..."), tr("Edit action..."), tr("Delete action...")};
    for (int i = 0; i < texts.size() && i < actions.size(); ++i)
        actions.at(i)->setText(texts.at(i));
}

void window::set_up_action_views()
{
    // One sorted proxy serves both views of the actions, so a row in a view is not the row in the
    // store's model; selected_source_indexes translates between them. Each view still has a
    // selection of its own.
    actions_proxy_ = new QSortFilterProxyModel(this);
    actions_proxy_->setSourceModel(quick_actions_->actions_model());
    actions_proxy_->setSortCaseSensitivity(Qt::CaseInsensitive);
    actions_proxy_->sort(0, Qt::AscendingOrder);
    for (QAbstractItemView* view :
         std::initializer_list<QAbstractItemView*>{ui_->scripting_actions, ui_->scripting_toolbar_available}) {
        view->setModel(actions_proxy_);
        view->viewport()->installEventFilter(new long_entry_tooltips(view));
    }
    // Set without a proxy, as the order here is the toolbar's own. Rows selected in this view can
    // therefore be passed to the quick actions store unchanged.
    ui_->scripting_toolbar_layout->setModel(quick_actions_->layout_model());
}

void window::set_icon_scale(int scale)
{
    // The label shows the size in pixels, not the slider's position: scale 2 shows 32.
    const int size = icon_step * scale;
    icon_scale_label_->setText(QString::number(size));
    ui_->scripting_actions->setIconSize(QSize(size, size));
}

void window::load_icon_scale()
{
    settings_->beginGroup(actions_group);
    // With nothing stored the slider's lowest position is used, which gives the smallest icons.
    const int scale = settings_->value(key_icon_scale, icon_scale_slider_->minimum()).toInt();
    settings_->endGroup();
    // Without the blocker, setValue would run the slider's slot and write the scale back while it
    // is only being loaded. As the slot stays silent, the icons are resized by the call below.
    const QSignalBlocker blocker(icon_scale_slider_);
    icon_scale_slider_->setValue(scale);
    // The slider keeps a stored scale within its range; the icons follow the slider.
    set_icon_scale(icon_scale_slider_->value());
}

// Written at once: the icon scale does not wait for OK or Apply.
void window::s_scripting_toolbar_slider_sliderMoved(int value)
{
    set_icon_scale(value);
    settings_->beginGroup(actions_group);
    settings_->setValue(key_icon_scale, value);
    settings_->endGroup();
}

QModelIndexList window::selected_source_indexes(const QAbstractItemView* view) const
{
    QModelIndexList out;
    // The indexes keep the order of the view's selection, which need not be the order on screen.
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes())
        out.append(actions_proxy_->mapToSource(index));
    return out;
}

void window::s_scripting_toolbar_add_action()
{
    // The title goes first because add shows the editor. The call does not wait for the user: the
    // result arrives later in w_script_action_done.
    action_editor_->setWindowTitle(tr("Add action"));
    action_editor_->add();
}

void window::s_scripting_toolbar_edit_action()
{
    const QModelIndexList selected = selected_source_indexes(ui_->scripting_actions);
    // The editor holds one action at a time, so none or several selected end in a message and
    // nothing is opened.
    if (selected.isEmpty()) {
        modal_.message(this, front_end::box::warning, tr("Can't edit"), tr("Select action to edit."));
        return;
    }
    if (selected.size() > 1) {
        modal_.message(this, front_end::box::warning, tr("Can't edit"), tr("Select only one action before edit."));
        return;
    }
    edit_action(selected.first().data(Qt::UserRole));
}

void window::on_scripting_actions_activated(const QModelIndex& index)
{
    // This index belongs to the proxy, which passes data through from its source, so the uuid can
    // be read without mapping.
    edit_action(index.data(Qt::UserRole));
}

void window::edit_action(const QVariant& uuid)
{
    // The uuid travels through the editor as the tag and comes back in w_script_action_done, where
    // it names the action to update.
    const scripting::actions_db::action a = quick_actions_->find_action(uuid);
    action_editor_->setWindowTitle(tr("Edit action"));
    action_editor_->edit(uuid, a.icon, a.title, static_cast<int>(a.mode), a.value);
}

void window::w_script_action_done(const QVariant& tag, const QString& icon, const QString& title, int mode,
                                  const QString& value)
{
    // An action without a title is not stored, neither as a new one nor as a change to an old one.
    if (title.isEmpty())
        return;
    const auto action_mode = static_cast<scripting::actions_db::action_mode>(mode);
    // add leaves the tag invalid and edit sets it to the uuid, so its validity alone tells a
    // change from a new action.
    if (tag.isValid())
        quick_actions_->update_action(tag, icon, title, action_mode, value);
    else
        quick_actions_->add_action(icon, title, action_mode, value);
}

void window::s_scripting_toolbar_delete_action()
{
    // The uuids are gathered before anything is removed; unlike rows, they do not shift as entries
    // go.
    QStringList uuids;
    for (const QModelIndex& index : selected_source_indexes(ui_->scripting_actions))
        uuids.append(index.data(Qt::UserRole).toString());
    const QString title = tr("Delete actions");
    if (uuids.isEmpty()) {
        modal_.message(this, front_end::box::warning, title, tr("Nothing is selected"));
        return;
    }
    // Only an explicit yes removes the actions; any other answer leaves them all in place.
    if (modal_.ask(this, title, tr("Delete this actions (%1)?").arg(uuids.size()), QString(), false,
                   front_end::answer::yes) == front_end::answer::yes)
        quick_actions_->remove_actions(uuids);
}

int window::selected_layout_row() const
{
    const QModelIndexList selected = ui_->scripting_toolbar_layout->selectionModel()->selectedIndexes();
    // Gives -1 when nothing is selected. The insert calls pass that on to the store, while
    // removing and moving stop at it.
    return selected.isEmpty() ? -1 : selected.first().row();
}

void window::on_scripting_toolbar_add_clicked()
{
    const QModelIndexList selected = selected_source_indexes(ui_->scripting_toolbar_available);
    if (selected.isEmpty())
        return;
    // Only the first selected action is inserted, even when several are selected.
    quick_actions_->insert_action(selected.first().data(Qt::UserRole).toString(), selected_layout_row());
}

void window::on_scripting_toolbar_add_separator_clicked()
{
    quick_actions_->insert_separator(selected_layout_row());
}

void window::on_scripting_toolbar_remove_clicked()
{
    const int row = selected_layout_row();
    // Removing needs a real row; with nothing selected the click does nothing.
    if (row >= 0)
        quick_actions_->remove_layout_entry(row);
}

void window::on_scripting_toolbar_move_up_clicked()
{
    move_layout_entry(true);
}

void window::on_scripting_toolbar_move_down_clicked()
{
    move_layout_entry(false);
}

// The moved entry stays selected.
void window::move_layout_entry(bool up)
{
    const int row = selected_layout_row();
    if (row < 0)
        return;
    const bool moved = up ? quick_actions_->move_up(row) : quick_actions_->move_down(row);
    // When the store reports that nothing moved, the selection must stay too, or it would go to a
    // neighbouring entry.
    if (!moved)
        return;
    // The index is taken after the move, at the entry's new place: row 3 moved up is found at row
    // 2. Selecting it lets repeated clicks carry the same entry further.
    const QModelIndex target = quick_actions_->layout_model()->index(up ? row - 1 : row + 1, 0);
    ui_->scripting_toolbar_layout->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
}

}  // namespace settings
