// The main window's menu "Actions": device operations on the devices selected in the table.
// Each item carries a built-in command (scripting::commands) and fixed arguments; none is
// checkable. GUI thread only.
#pragma once

#include "ui/menu_prototype.h"

namespace dynmenu {

class actions_menu : public menu_prototype {
    Q_OBJECT

public:
    actions_menu(QMenu* menu, settings_store* settings);
};

}  // namespace dynmenu
