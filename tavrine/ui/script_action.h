// The quick-action editor: the title, icon and what one action of the scripting toolbar runs
// (a command of the help catalogue, command-language lines, or a script file). add starts a
// new action, edit loads one; confirming (OK or Ctrl+Return) hands the fields back through
// done, and the caller stores them: the editor stores nothing. File choosers and the resource
// viewer go through the dialog seam. GUI thread only.
#pragma once

#include "model/items/generic_icons_list_model.h"
#include "model/program/program_folders.h"
#include "ui/dialogs.h"

#include <QDialog>
#include <QString>
#include <QVariant>

#include <memory>

class resource_viewer;

namespace Ui {
class script_action;
}

class script_action : public QDialog {
    Q_OBJECT

public:
    // The modes of an action, numbered as stored and as the form's pages.
    enum mode : int { mode_action = 0, mode_macro = 1, mode_script = 2 };

    // folders: where an icon near the program is kept relative to.
    script_action(const program_folders& folders, const dialogs& modal);
    ~script_action() override;

    // An empty action; the caller sets the window title first.
    void add();
    // The action under tag (its uuid); mode is 0 to 2.
    void edit(const QVariant& tag, const QString& icon, const QString& title, int mode, const QString& value);

signals:
    void done(const QVariant& tag, const QString& icon, const QString& title, int mode, const QString& value);

private slots:
    void on_buttonBox_accepted();
    void on_icon_file_btn_clicked();
    void on_icon_res_btn_clicked();
    void on_uuid_btn_clicked();
    void on_btn_select_script_clicked();
    void on_r_action_clicked();
    void on_r_macro_clicked();
    void on_r_script_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void reset();
    void fill_actions();
    void retranslate_actions();
    void set_icon(const QString& path);
    void emit_done();

    std::unique_ptr<Ui::script_action> ui_;
    program_folders folders_;
    dialogs modal_;
    QVariant tag_;
    QString icon_;
    std::unique_ptr<resource_viewer> viewer_;
    generic_icons_list_model actions_;
};
