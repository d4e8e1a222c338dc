/*
 * Keeps a set of user-defined actions and an ordered toolbar layout that refers to them, stores
 * both as JSON text in the settings, and mirrors each in a list model. A loaded state reaches the
 * models only through refresh_models; later edits change the stored data and the matching model
 * rows together and then emit actions_altered. In the layout an empty string is a separator and
 * any other entry is the key of a known action. The layout model has one row more than the layout,
 * an end marker, and otherwise the same row numbers, on which the editing methods rely.
 */
#include "scripting/actions_db.h"

#include "model/items/generic_icons_list_model.h"
#include "model/json/outside_json.h"
#include "model/program/settings_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QUuid>

namespace scripting {

namespace {

const QString actions_group = QStringLiteral("QuickActions/Actions");
const QString layout_group = QStringLiteral("QuickActions");
const QString layout_key = QStringLiteral("layout");
// Identifies the closing row of the layout model. It is never put in the layout itself, so it is
// not saved.
const QString end_marker = QStringLiteral("/");
constexpr int icon_size = 48;

// The editor keeps an icon near the program relative to the program folder: it is found there
// whatever the current folder.
QString icon_path(const program_folders& folders, const QString& path)
{
    return path.isEmpty() ? QStringLiteral(":/svg/question") : folders.app_dir_file_path(path);
}

// Small images are blown up to 48 x 48 (aspect ratio ignored); larger ones stay as they are.
QIcon model_icon(const program_folders& folders, const QString& path)
{
    QPixmap pixmap(icon_path(folders, path));
    if (!pixmap.isNull() && (pixmap.width() < icon_size || pixmap.height() < icon_size)) {
        pixmap = pixmap.scaled(icon_size, icon_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return QIcon(pixmap);
}

// Keys carry braces in memory and none in the settings: "{ab}" becomes "ab". The first and last
// characters are cut unchecked, so the text must be braced.
QString unbraced(const QString& uuid)
{
    return uuid.mid(1, uuid.size() - 2);
}

}  // namespace

actions_db::actions_db(const program_folders& folders)
    : folders_(folders), actions_model_(std::make_unique<generic_icons_list_model>()),
      layout_model_(std::make_unique<generic_icons_list_model>())
{
}

// Defaulted here because the unique_ptr members need the complete model type to delete it.
actions_db::~actions_db() = default;

// The model stays owned by this object; callers must not delete it.
generic_icons_list_model* actions_db::actions_model() const
{
    return actions_model_.get();
}

generic_icons_list_model* actions_db::layout_model() const
{
    return layout_model_.get();
}

void actions_db::load(settings_store& settings)
{
    // Actions come first: load_layout drops entries whose action is not yet known.
    load_actions(settings);
    load_layout(settings);
}

void actions_db::load_actions(settings_store& settings)
{
    actions_.clear();
    settings.beginGroup(actions_group);
    for (const QString& key : settings.childKeys()) {
        const QJsonObject object = json::from_outside(settings.value(key).toString().toUtf8()).object();
        action entry;
        entry.icon = object.value(QStringLiteral("icon")).toString();
        entry.title = object.value(QStringLiteral("title")).toString();
        // A missing mode reads as 0, and missing texts read as empty.
        entry.mode = static_cast<action_mode>(object.value(QStringLiteral("mode")).toInt(0));
        entry.value = object.value(QStringLiteral("value")).toString();
        actions_.insert(QStringLiteral("{%1}").arg(key), entry);
    }
    settings.endGroup();
}

// Separators are kept, but an entry naming an unknown action is skipped, so the later ones move
// up. An element that is not a string also reads as empty and becomes a separator.
void actions_db::load_layout(settings_store& settings)
{
    layout_.clear();
    settings.beginGroup(layout_group);
    const QJsonArray stored = json::from_outside(settings.value(layout_key).toString().toUtf8()).array();
    settings.endGroup();
    for (const QJsonValue& value : stored) {
        const QString uuid = value.toString();
        if (uuid.isEmpty()) {
            layout_.append(QString());
        } else if (actions_.contains(QStringLiteral("{%1}").arg(uuid))) {
            layout_.append(QStringLiteral("{%1}").arg(uuid));
        }
    }
}

void actions_db::save(settings_store& settings)
{
    settings.beginGroup(actions_group);
    // Empties the actions group first, as QSettings does for an empty key; otherwise actions
    // removed since the last save would come back on the next load.
    settings.remove(QString());
    for (auto it = actions_.cbegin(); it != actions_.cend(); ++it) {
        const QJsonObject object{{QStringLiteral("icon"), it->icon},
                                 {QStringLiteral("mode"), static_cast<int>(it->mode)},
                                 {QStringLiteral("title"), it->title},
                                 {QStringLiteral("value"), it->value}};
        settings.setValue(unbraced(it.key()), QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
    settings.endGroup();

    // A separator is stored as an empty string: {a}, separator, {b} becomes ["a","","b"].
    QJsonArray stored;
    for (const QString& entry : layout_) {
        stored.append(entry.isEmpty() ? QString() : unbraced(entry));
    }
    settings.beginGroup(layout_group);
    settings.setValue(layout_key, QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    settings.endGroup();
}

void actions_db::refresh_models()
{
    actions_model_->clear(true);
    for (auto it = actions_.cbegin(); it != actions_.cend(); ++it) {
        actions_model_->insert_item({it.key(), it->title, model_icon(folders_, it->icon)}, -1);
    }
    refresh_layout_model();
}

void actions_db::refresh_layout_model()
{
    layout_model_->clear(true);
    for (const QString& entry : layout_) {
        if (entry.isEmpty()) {
            layout_model_->insert_item({QString(), tr("-- separator --"), std::nullopt}, -1);
        } else {
            // The lookup relies on every non-empty entry having its action: load_layout filters
            // unknown ones, insert_entry refuses them and remove_actions strips them from the
            // layout.
            const action& a = actions_[entry];
            layout_model_->insert_item({entry, a.title, model_icon(folders_, a.icon)}, -1);
        }
    }
    layout_model_->insert_item({end_marker, tr("-- end --"), std::nullopt}, -1);
}

// Rewrites only the rows with translated text, in place. The layout model must already be filled,
// since the end marker is looked for at the row just after the last entry.
void actions_db::retranslate_layout_markers()
{
    for (int row = 0; row < layout_.size(); ++row) {
        if (layout_.at(row).isEmpty())
            layout_model_->update_item(layout_model_->index(row), {QString(), tr("-- separator --"), std::nullopt},
                                       false);
    }
    layout_model_->update_item(layout_model_->index(layout_.size()), {end_marker, tr("-- end --"), std::nullopt},
                               false);
}

QList<actions_db::toolbar_entry> actions_db::toolbar_entries() const
{
    QList<toolbar_entry> entries;
    for (const QString& entry : layout_) {
        if (entry.isEmpty()) {
            entries.append({true, QString(), QString(), QString()});
            continue;
        }
        const action a = actions_.value(entry);
        QString title = a.title;
        // Qt takes a single & in an action's text as a shortcut mark, so "R&D" is passed on as
        // "R&&D". Only the copy changes.
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        entries.append({false, entry, title, icon_path(folders_, a.icon)});
    }
    return entries;
}

QVariant actions_db::add_action(const QString& icon, const QString& title, action_mode mode, const QString& value)
{
    // toString gives the braced form, the same as the keys built in load_actions.
    const QString uuid = QUuid::createUuid().toString();
    actions_.insert(uuid, {icon, title, mode, value});
    actions_model_->insert_item({uuid, title, model_icon(folders_, icon)}, -1);
    emit actions_altered();
    return uuid;
}

void actions_db::update_action(const QVariant& uuid, const QString& icon, const QString& title, action_mode mode,
                               const QString& value)
{
    const auto it = actions_.find(uuid.toString());
    if (it == actions_.end()) {
        return;
    }
    // Compared before the entry is overwritten. With an unchanged path the image is not read and
    // scaled again, even if the file's contents differ.
    const bool icon_changed = it->icon != icon;
    *it = {icon, title, mode, value};
    const QModelIndex row = actions_model_->index_of(uuid.toString());
    if (icon_changed) {
        actions_model_->update_item(row, {uuid.toString(), title, model_icon(folders_, icon)}, true);
    } else {
        actions_model_->update_item(row, {uuid.toString(), title, std::nullopt}, false);
    }
    emit actions_altered();
}

actions_db::action actions_db::find_action(const QVariant& uuid) const
{
    // An unknown key gives a default-constructed action.
    return actions_.value(uuid.toString());
}

void actions_db::remove_actions(const QStringList& uuids)
{
    for (const QString& uuid : uuids) {
        actions_.remove(uuid);
        const QModelIndex row = actions_model_->index_of(uuid);
        if (row.isValid()) {
            actions_model_->remove_item(row, true);
        }
        if (layout_.removeAll(uuid) > 0) {
            refresh_layout_model();
        }
    }
    // Sent once for the whole list, after both models are up to date.
    emit actions_altered();
}

void actions_db::insert_entry(const QString& data, int position)
{
    // -1 means after the last entry. With three entries the new one goes to row 3, where the end
    // marker stood, and the marker moves to row 4.
    const int p = position == -1 ? layout_.size() : position;
    if (p < 0 || p > layout_.size() || (!data.isEmpty() && !actions_.contains(data))) {
        return;
    }
    generic_icons_list_model::item entry{QString(), tr("-- separator --"), std::nullopt};
    if (!data.isEmpty()) {
        const action& a = actions_[data];
        entry = {data, a.title, model_icon(folders_, a.icon)};
    }
    layout_.insert(p, data);
    layout_model_->insert_item(entry, p);
    emit actions_altered();
}

void actions_db::insert_action(const QString& uuid, int position)
{
    if (!uuid.isEmpty()) {
        insert_entry(uuid, position);
    }
}

void actions_db::insert_separator(int position)
{
    insert_entry(QString(), position);
}

void actions_db::remove_layout_entry(int row)
{
    const QModelIndex index = layout_model_->index(row);
    if (!index.isValid() || index.data(Qt::UserRole).toString() == end_marker || row >= layout_.size()) {
        return;
    }
    layout_.removeAt(row);
    layout_model_->remove_item(index, true);
    emit actions_altered();
}

// Swaps two entries rather than shifting those between: with A B C D, moving 0 to 3 gives D B C A.
// Both rows must be layout entries, which keeps the end marker last; so moving the first entry up
// (to -1) or the last one down (to the marker's row) returns false and changes nothing.
bool actions_db::move(int row, int to)
{
    if (row < 0 || to < 0 || row >= layout_.size() || to >= layout_.size()) {
        return false;
    }
    layout_.swapItemsAt(row, to);
    layout_model_->swap_items(row, to);
    emit actions_altered();
    return true;
}

bool actions_db::move_up(int row)
{
    return move(row, row - 1);
}

bool actions_db::move_down(int row)
{
    return move(row, row + 1);
}

}  // namespace scripting
