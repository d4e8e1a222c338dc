// The dialog in which the user adds devices to the task list (one, or a run of consecutive IPv4
// addresses) or changes the address and credentials of one line. A stored password is never
// shown: it is kept until the user types a new one. GUI thread only.
#pragma once

#include "model/records/endpoint.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

struct dialogs;
namespace Ui {
class task_edit;
}

class task_edit : public QDialog {
    Q_OBJECT

public:
    // modal: the message boxes of a refused run; it outlives the dialog.
    explicit task_edit(const dialogs& modal);
    ~task_edit() override;

    // Empties the form for a new device: port 34567, no password kept.
    void reset();
    // Fills the form with a line's endpoint to edit it.
    void set_endpoint(const QString& ident, const endpoint& e);
    // "Add task" (adding) or "Edit task"; prepares the form and shows the dialog.
    void set_mode(bool adding);

signals:
    // OK in "Add task" mode: the new endpoints, in address order.
    void added(QList<endpoint> data);
    // OK in "Edit task" mode: the line and its changed endpoint.
    void edited(QString ident, endpoint e);

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void on_buttonBox_accepted();
    void on_f_address_textEdited(const QString& text);
    void on_f_num_devices_valueChanged(int value);
    void on_f_password_textEdited(const QString& text);
    void on_o_add_single_clicked(bool checked);
    void on_o_add_multi_clicked(bool checked);

private:
    void set_title();
    void set_multiple(bool on);
    void update_range();
    // Why the run asked for cannot be added; empty when it can.
    QString run_refusal() const;
    QList<endpoint> collect_endpoints() const;
    endpoint make_endpoint(const QString& host) const;
    // Italic with the placeholder that says what is kept while the stored password stays.
    void show_kept_password(bool kept);

    std::unique_ptr<Ui::task_edit> ui_;
    const dialogs& modal_;
    // The edited line's password as stored, kept until the field is edited.
    bool keep_password_ = false;
    bool password_encrypted_ = false;
    QString stored_password_;
    bool multiple_ = false;
    bool adding_ = true;
    QString edited_ident_;
    // The edited line's endpoint: what the form does not show (MAC, device kind) stays.
    endpoint edited_;
    QString range_first_;
    QString range_last_;
    unsigned range_count_ = 0;
};
