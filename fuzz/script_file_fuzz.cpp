// Feeds arbitrary bytes as a script file to both of the tool's script readers. The command
// language's reader must take the file and give lines without a line feed; the Lua runtime
// must load source text only: a chunk that is byte code (after the byte order mark and the
// "#" first line that Lua skips) is never loaded.
#include "scripting/cmd_processor.h"
#include "scripting/lua_runtime.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

bool is_byte_code(QByteArray source)
{
    if (source.startsWith("\xEF\xBB\xBF")) {
        source.remove(0, 3);
    }
    if (source.startsWith('#')) {
        const int end = source.indexOf('\n');
        source.remove(0, end < 0 ? source.size() : end);
    }
    return source.startsWith("\x1bLua");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static lua_runtime lua;
    static const bool lua_ready = lua.init();
    if (!dir.isValid() || !lua_ready) {
        __builtin_trap();
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString path = dir.filePath(QStringLiteral("script"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            __builtin_trap();
        }
    }

    const cmd_processor::script_file script = cmd_processor::read_script_lines(path);
    if (!script.ok) {
        __builtin_trap();
    }
    for (const QString& line : script.lines) {
        if (line.contains(QLatin1Char('\n'))) {
            __builtin_trap();
        }
    }

    if (lua.load_file(path) && is_byte_code(bytes)) {
        __builtin_trap();
    }
    return 0;
}
