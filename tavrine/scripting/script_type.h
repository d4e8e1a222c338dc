// The languages a line typed in the console or a script file may be written in. Any thread.
#pragma once

namespace scripting {

enum class script_type { command_language = 0, lua = 1 };

}  // namespace scripting
