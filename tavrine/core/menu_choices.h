// The choices of the "Actions" and "Options" menus that commands follow as well (the preferred
// subnet mask, the reboots after a change, ...). The core's menus (menus.h) implement it. GUI
// thread.
#pragma once

#include "scripting/menu_options.h"

class menu_choices {
public:
    virtual const dynmenu::menu_options& options() const = 0;

protected:
    ~menu_choices() = default;
};
