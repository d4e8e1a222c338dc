// The parts that commands, the "Actions" and "Options" menus and the main window's slots act
// on, each through the interface of the part that owns it: the lines (devices), their runs
// (tasks) and the LAN scan, of the flow runner; the firmware packs, of the service link; the
// settings and folders, of the start-up; the log, of the tool's log; the windows and the
// program's switches, of the core. The core fills it once from its parts. The interfaces' own threading notes hold.
#pragma once

#include "core/device_lines.h"
#include "core/device_scanning.h"
#include "core/log_sink.h"
#include "core/pack_loader.h"
#include "core/task_runs.h"
#include "core/tool_output.h"
#include "core/tool_settings.h"

struct command_target {
    device_lines& lines;
    task_runs& runs;
    device_scanning& scanning;
    pack_loader& packs;
    tool_settings& settings;
    log_sink& log;
    tool_output& output;
};
