// The dialog in which a command-language script is edited in the code editor: edit shows it
// with the script's name and text without waiting, and OK hands back both through done. It
// reads and writes no file itself. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class edit_script;
}

class edit_script : public QDialog {
    Q_OBJECT

public:
    edit_script();
    ~edit_script() override;

    // Replaces title, name and text of any script shown before; the zoom stays.
    void edit(const QString& name, const QString& contents);

signals:
    void done(const QString& name, const QString& contents);

private slots:
    void on_buttonBox_accepted();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::edit_script> ui_;
};
