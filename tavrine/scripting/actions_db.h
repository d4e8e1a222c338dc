// The quick actions (buttons of the scripting toolbar) by uuid and the toolbar layout, loaded
// from and saved to the settings group "QuickActions"; two item models for the settings page
// and the toolbar's entries, from which the window makes its buttons. Every change made through
// it emits actions_altered. GUI thread only.
#pragma once

#include "model/program/program_folders.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class settings_store;
class generic_icons_list_model;

namespace scripting {

class actions_db : public QObject {
    Q_OBJECT

public:
    // What an action's value is: an action's text form (a help-catalogue key), command lines
    // separated by line feeds, or the path of a script file. Stored as its number.
    enum class action_mode : int { text_form = 0, command_lines = 1, script_file = 2 };

    struct action {
        QString icon;
        QString title;
        action_mode mode = action_mode::text_form;
        QString value;
    };

    // One entry of the toolbar, in layout order: a separator, or the button of an action.
    struct toolbar_entry {
        bool separator = false;
        QString uuid;  // braced
        QString text;  // the title with "&" doubled, so that no letter becomes a shortcut
        QString icon;  // the icon's file, or the built-in question mark for an action without one
    };

    // folders: where an icon kept relative to the program folder is found.
    explicit actions_db(const program_folders& folders);
    ~actions_db() override;

    // Replaces the actions, then the layout, with the stored ones; the models are not refreshed.
    void load(settings_store& settings);
    void refresh_models();
    // The layout's separators and end marker read in the language installed now.
    void retranslate_layout_markers();
    void save(settings_store& settings);
    QList<toolbar_entry> toolbar_entries() const;

    generic_icons_list_model* actions_model() const;
    generic_icons_list_model* layout_model() const;

    // The braced uuid of the new action, as text in a QVariant.
    QVariant add_action(const QString& icon, const QString& title, action_mode mode, const QString& value);
    void update_action(const QVariant& uuid, const QString& icon, const QString& title, action_mode mode,
                       const QString& value);
    // An empty action for a uuid that names none.
    action find_action(const QVariant& uuid) const;
    void remove_actions(const QStringList& uuids);
    // Position -1 appends (just above the end marker); other positions outside the layout are
    // ignored.
    void insert_action(const QString& uuid, int position);
    void insert_separator(int position);
    void remove_layout_entry(int row);
    bool move_up(int row);
    bool move_down(int row);

    QStringList layout() const { return layout_; }
    QStringList uuids() const { return actions_.keys(); }

signals:
    void actions_altered();

private:
    void load_actions(settings_store& settings);
    void load_layout(settings_store& settings);
    void refresh_layout_model();
    void insert_entry(const QString& data, int position);
    bool move(int row, int to);

    program_folders folders_;
    std::unique_ptr<generic_icons_list_model> actions_model_;
    std::unique_ptr<generic_icons_list_model> layout_model_;
    QMap<QString, action> actions_;
    QStringList layout_;  // braced uuids; an empty entry is a separator
};

}  // namespace scripting
