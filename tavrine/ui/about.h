// The "About" dialog: the tool's name, version, build stamp and platform, a table of its
// capabilities and one of the plug-ins with their files and states. Its link opens through the
// dialogs' open_url. GUI thread only.
#pragma once

#include "model/program/program_folders.h"

#include <QDialog>

#include <memory>

struct dialogs;
namespace plugins {
class sapi_interface;
}
namespace Ui {
class about;
}

class about : public QDialog {
    Q_OBJECT

public:
    // api lists the plug-ins and modal opens links; both outlive the dialog. folders: whether the
    // plug-ins' paths are shown whole.
    about(plugins::sapi_interface* api, const program_folders& folders, const dialogs& modal);
    ~about() override;

    // Sets every text and refills both tables with the capabilities and plug-ins of now.
    void fill();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::about> ui_;
    plugins::sapi_interface* api_;
    program_folders folders_;
    const dialogs& modal_;
};
