// The main window's menu "Options": checkable switches of dynmenu::menu_options (reboots after
// changes, the preferred subnet mask, registration, log filters, running tasks at once). It
// shows the stored record when it is built and afterwards only follows the user's clicks; the
// core keeps and saves the record. GUI thread only.
#pragma once

#include "ui/menu_prototype.h"

namespace dynmenu {

class options_menu : public menu_prototype {
    Q_OBJECT

public:
    options_menu(QMenu* menu, settings_store* settings);

    // Reads the record from the settings store and adds the switches checked as stored.
    void create() override;
};

}  // namespace dynmenu
