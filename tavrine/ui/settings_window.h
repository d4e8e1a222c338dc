// The settings window: the general options of the device flows, the task double click, the
// help browser, the quick actions with the scripting toolbar and the scripts run at start-up.
// It edits the core's settings store and quick actions store (both the core's): every showing
// reloads the pages from the store, OK and Apply leave it to the core to call store_settings
// (through accepted and applied) and re-read what it uses, Cancel stores nothing and drops the
// quick-action edits. Message boxes and file choosers go through the dialog seam. GUI thread
// only.
#pragma once

#include "model/program/program_folders.h"
#include "ui/dialogs.h"

#include <QDialog>
#include <QItemSelection>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>

class QAbstractItemModel;
class QAbstractItemView;
class QLabel;
class QModelIndex;
class settings_store;
class QSlider;
class QSortFilterProxyModel;
class QToolBar;
class edit_script;
class script_action;
class settings_groups_model;
class settings_script_autorun_model;

namespace Ui {
class settings;
}

namespace scripting {
class actions_db;
}

namespace settings {

class window : public QDialog {
    Q_OBJECT

public:
    // Both stores belong to the caller and outlive the window; folders: where the program lies,
    // for the autorun scripts beside it.
    window(settings_store* settings, scripting::actions_db* quick_actions, const program_folders& folders,
           const dialogs& modal);
    ~window() override;

    // The page tree (the caller's); it is refilled in the new language on a language change.
    void set_groups_model(settings_groups_model* model);
    // Writes every page to the settings store and the quick actions store to it.
    void store_settings();

    // Cancel: the quick actions go back to what is stored.
    void reject() override;

signals:
    void applied();

private slots:
    void on_groups_activated(const QModelIndex& index);
    void on_scripting_actions_activated(const QModelIndex& index);
    void on_scripting_toolbar_add_clicked();
    void on_scripting_toolbar_add_separator_clicked();
    void on_scripting_toolbar_remove_clicked();
    void on_scripting_toolbar_move_up_clicked();
    void on_scripting_toolbar_move_down_clicked();
    void on_script_autorun_add_btn_clicked();
    void on_script_autorun_edit_btn_clicked();
    void on_script_autorun_delete_btn_clicked();
    void on_script_autorun_enable_btn_clicked();
    void on_script_autorun_up_btn_clicked();
    void on_script_autorun_down_btn_clicked();
    void on_o_behavior_click_common_toggled(bool checked);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void on_applied();

    // General and Help pages (settings_window.cpp).
    void load_general();
    void store_general();
    void load_help();
    void store_help();
    void load_behavior();
    void store_behavior();
    // Refills the page tree, keeping the page shown and the branches open.
    void refill_groups();
    // Makes the page tree at least as wide as its titles in the language shown.
    void fit_groups();

    // Scripting page (settings_window_actions.cpp).
    void build_editing_toolbar();
    void retranslate_editing_toolbar();
    void set_up_action_views();
    void s_scripting_toolbar_add_action();
    void s_scripting_toolbar_edit_action();
    void s_scripting_toolbar_delete_action();
    void s_scripting_toolbar_slider_sliderMoved(int value);
    void w_script_action_done(const QVariant& tag, const QString& icon, const QString& title, int mode,
                              const QString& value);
    void edit_action(const QVariant& uuid);
    void set_icon_scale(int scale);
    void load_icon_scale();
    int selected_layout_row() const;
    QModelIndexList selected_source_indexes(const QAbstractItemView* view) const;
    void move_layout_entry(bool up);

    // Autorun page (settings_window_autorun.cpp).
    void set_up_autorun();
    void load_autorun();
    void store_autorun();
    void script_autorun_selection_changed(const QItemSelection& selected, const QItemSelection& deselected);
    void w_edit_script_done(const QString& name, const QString& contents);
    void set_enable_button_text(bool enabled);
    // The selected rows of the table, in ascending order.
    QList<int> selected_autorun_rows() const;
    // Moves the selected rows one place; a run of adjacent rows moves as one block, and a block
    // already at the end it moves towards stays where it is.
    void move_autorun_rows(bool up);

    std::unique_ptr<Ui::settings> ui_;
    settings_store* settings_;
    scripting::actions_db* quick_actions_;
    program_folders folders_;
    settings_groups_model* groups_ = nullptr;
    dialogs modal_;
    std::unique_ptr<settings_script_autorun_model> autorun_model_;
    std::unique_ptr<edit_script> script_editor_;
    std::unique_ptr<script_action> action_editor_;
    QPointer<QToolBar> editing_toolbar_;
    QSlider* icon_scale_slider_ = nullptr;
    QLabel* icon_scale_label_ = nullptr;
    QSortFilterProxyModel* actions_proxy_ = nullptr;
};

}  // namespace settings
