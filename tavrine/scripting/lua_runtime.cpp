#include "scripting/lua_runtime.h"

#include "model/program/regular_file.h"
#include "model/program/system_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

// Held around each call of a binding on the runtime's thread: refused once the runtime is
// abandoned, and while held the owner waits before it abandons the runtime.
class lua_binding_call {
public:
    explicit lua_binding_call(lua_runtime& runtime) : runtime_(runtime)
    {
        QMutexLocker lock(&runtime_.gate_mutex_);
        open_ = !runtime_.abandoned_;
        runtime_.in_binding_ = open_;
    }
    ~lua_binding_call()
    {
        QMutexLocker lock(&runtime_.gate_mutex_);
        runtime_.in_binding_ = false;
    }
    lua_binding_call(const lua_binding_call&) = delete;
    lua_binding_call& operator=(const lua_binding_call&) = delete;
    bool open() const { return open_; }

private:
    lua_runtime& runtime_;
    bool open_ = false;
};

namespace {

// Lua unwinds with longjmp, which must never pass a C++ frame, and a C++ exception must never
// pass Lua's C frames. So each C function below does its C++ work in guarded(), which catches
// everything and hands back an error text in a plain buffer; only then, with no C++ object
// alive in the frame, is the Lua error raised.
struct error_text {
    char text[512];
};

void set_error(error_text& out, const QByteArray& text)
{
    const auto n = std::min<qsizetype>(text.size(), sizeof out.text - 1);
    std::memcpy(out.text, text.constData(), static_cast<std::size_t>(n));
    out.text[n] = '\0';
}

// An argument as text: strings and numbers as Lua writes them, anything else or a missing
// argument as the empty text.
QString arg_text(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TSTRING && lua_type(L, index) != LUA_TNUMBER) {
        return {};
    }
    std::size_t length = 0;
    const char* data = lua_tolstring(L, index, &length);
    return QString::fromUtf8(data, static_cast<int>(length));
}

void push_text(lua_State* L, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    lua_pushlstring(L, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A file name for one of the table's functions, refused as io.open refuses it.
QString arg_file(lua_State* L, int index)
{
    const QString path = arg_text(L, index);
    if (const char* reason = system_files::path_refusal(QFile::encodeName(path).constData())) {
        throw QStringLiteral("%1: %2").arg(path, QCoreApplication::translate("system_files", reason));
    }
    return path;
}

// A URL; a file URL names a file that a script may read.
QUrl arg_url(lua_State* L, int index)
{
    const QUrl url(arg_text(L, index), QUrl::TolerantMode);
    if (url.isLocalFile()) {
        if (const char* reason = system_files::path_refusal(QFile::encodeName(url.toLocalFile()).constData())) {
            throw QStringLiteral("%1: %2").arg(url.toString(), QCoreApplication::translate("system_files", reason));
        }
    }
    return url;
}

using body = int (*)(lua_runtime& runtime, lua_State* L);

// The C++ side of a function: finds its runtime, checks the argument count and runs the body.
// The number of results, or -1 with the error text set.
int guarded(lua_State* L, lua_CFunction self, body work, error_text& failure) noexcept
{
    try {
        const auto& table = lua_runtime::function_table();
        const auto entry = table.find(reinterpret_cast<const void*>(self));
        const QString name = entry == table.end() ? QString() : entry->name;
        auto* runtime = static_cast<lua_runtime*>(lua_touserdata(L, lua_upvalueindex(1)));
        if (runtime == nullptr) {
            throw QStringLiteral("%1 instance is null").arg(name);
        }
        if (entry != table.end() && lua_gettop(L) < entry->min_args) {
            emit runtime->error(QCoreApplication::translate("lua_runtime", "Not enough parameters."));
            throw QStringLiteral("Not enough parameters.");
        }
        const lua_binding_call call(*runtime);
        if (!call.open() || runtime->stop_requested()) {
            throw QStringLiteral("Stopped");
        }
        return work(*runtime, L);
    } catch (const QString& text) {
        set_error(failure, text.toUtf8());
    } catch (const std::exception& e) {
        set_error(failure, e.what());
    } catch (...) {
        set_error(failure, "Unknown failure");
    }
    return -1;
}

template <lua_CFunction self, body work>
int lua_function(lua_State* L)
{
    error_text failure;
    const int results = guarded(L, self, work, failure);
    if (results < 0) {
        lua_pushstring(L, failure.text);
        return lua_error(L);
    }
    return results;
}

int do_log(lua_runtime& runtime, lua_State* L)
{
    emit runtime.log(arg_text(L, 1));
    return 0;
}

int do_caps(lua_runtime& runtime, lua_State* L)
{
    const QMap<QString, QVariant> caps = runtime.bindings.caps();
    lua_createtable(L, 0, caps.size());
    for (auto it = caps.cbegin(); it != caps.cend(); ++it) {
        if (it.value().userType() == QMetaType::Bool) {
            lua_pushboolean(L, it.value().toBool() ? 1 : 0);
        } else {
            push_text(L, it.value().toString());
        }
        lua_setfield(L, -2, it.key().toUtf8().constData());
    }
    return 1;
}

int do_version(lua_runtime& runtime, lua_State* L)
{
    push_text(L, runtime.bindings.version());
    return 1;
}

int do_download_file(lua_runtime& runtime, lua_State* L)
{
    lua_pushboolean(L, runtime.bindings.download_file(arg_url(L, 1), arg_file(L, 2)) ? 1 : 0);
    return 1;
}

int do_url_contents(lua_runtime& runtime, lua_State* L)
{
    push_text(L, runtime.bindings.url_text(arg_url(L, 1)));
    return 1;
}

int do_pack_list(lua_runtime& runtime, lua_State* L)
{
    const QStringList packs = runtime.bindings.pack_list();
    lua_createtable(L, packs.size(), 0);
    // Keys count from 0, as scripts written for the tool expect.
    for (int i = 0; i < packs.size(); ++i) {
        push_text(L, packs[i]);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

int do_devices_scan(lua_runtime& runtime, lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(runtime.bindings.devices_scan()));
    return 1;
}

int do_devices_import(lua_runtime& runtime, lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(runtime.bindings.devices_import(arg_file(L, 1))));
    return 1;
}

int do_devices_export(lua_runtime& runtime, lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(runtime.bindings.devices_export(arg_file(L, 1), true)));
    return 1;
}

int rfn_log(lua_State* L);
int rfn_caps(lua_State* L);
int rfn_version(lua_State* L);
int rfn_download_file(lua_State* L);
int rfn_url_contents(lua_State* L);
int rfn_pack_list(lua_State* L);
int rfn_devices_scan(lua_State* L);
int rfn_devices_import(lua_State* L);
int rfn_devices_export(lua_State* L);

int rfn_log(lua_State* L)
{
    return lua_function<rfn_log, do_log>(L);
}
int rfn_caps(lua_State* L)
{
    return lua_function<rfn_caps, do_caps>(L);
}
int rfn_version(lua_State* L)
{
    return lua_function<rfn_version, do_version>(L);
}
int rfn_download_file(lua_State* L)
{
    return lua_function<rfn_download_file, do_download_file>(L);
}
int rfn_url_contents(lua_State* L)
{
    return lua_function<rfn_url_contents, do_url_contents>(L);
}
int rfn_pack_list(lua_State* L)
{
    return lua_function<rfn_pack_list, do_pack_list>(L);
}
int rfn_devices_scan(lua_State* L)
{
    return lua_function<rfn_devices_scan, do_devices_scan>(L);
}
int rfn_devices_import(lua_State* L)
{
    return lua_function<rfn_devices_import, do_devices_import>(L);
}
int rfn_devices_export(lua_State* L)
{
    return lua_function<rfn_devices_export, do_devices_export>(L);
}

const luaL_Reg root_functions[] = {{"log", rfn_log},
                                   {"caps", rfn_caps},
                                   {"version", rfn_version},
                                   {"download_file", rfn_download_file},
                                   {"url_contents", rfn_url_contents},
                                   {nullptr, nullptr}};
const luaL_Reg devices_functions[] = {
    {"scan", rfn_devices_scan}, {"import", rfn_devices_import}, {"export", rfn_devices_export}, {nullptr, nullptr}};
const luaL_Reg pack_functions[] = {{"list", rfn_pack_list}, {nullptr, nullptr}};

// A table registered under the name, holding the functions with the runtime as first upvalue.
void make_table(lua_State* L, const char* registry_name, const luaL_Reg* functions, lua_runtime* runtime)
{
    luaL_newmetatable(L, registry_name);
    lua_pushlightuserdata(L, runtime);
    luaL_setfuncs(L, functions, 1);
}

// The text of an error object without calling its metamethods (which could raise again
// outside any protected call).
QString error_object_text(lua_State* L)
{
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        return QString::fromUtf8(lua_tostring(L, -1));
    }
    return QStringLiteral("(error object is a %1 value)").arg(QString::fromUtf8(luaL_typename(L, -1)));
}

}  // namespace

const QMap<const void*, lua_runtime::function_entry>& lua_runtime::function_table()
{
    static const QMap<const void*, function_entry> table = {
        {reinterpret_cast<const void*>(&rfn_log), {QStringLiteral("rfn_log"), 1}},
        {reinterpret_cast<const void*>(&rfn_caps), {QStringLiteral("rfn_caps"), 0}},
        {reinterpret_cast<const void*>(&rfn_version), {QStringLiteral("rfn_version"), 0}},
        {reinterpret_cast<const void*>(&rfn_download_file), {QStringLiteral("rfn_download_file"), 2}},
        {reinterpret_cast<const void*>(&rfn_url_contents), {QStringLiteral("rfn_url_contents"), 1}},
        {reinterpret_cast<const void*>(&rfn_pack_list), {QStringLiteral("rfn_pack_list"), 0}},
        {reinterpret_cast<const void*>(&rfn_devices_scan), {QStringLiteral("rfn_devices_scan"), 0}},
        {reinterpret_cast<const void*>(&rfn_devices_import), {QStringLiteral("rfn_devices_import"), 1}},
        {reinterpret_cast<const void*>(&rfn_devices_export), {QStringLiteral("rfn_devices_export"), 1}},
    };
    return table;
}

namespace {

// Looks at the stop request every stop_check_instructions instructions of every Lua thread
// (coroutines inherit the hook and the runtime in the extra space). Once stopped, every
// instruction raises, so a script that catches the error cannot go on: the next instruction
// outside the protected call raises again.
void watch_hook(lua_State* L, lua_Debug*)
{
    const lua_runtime* runtime = *static_cast<lua_runtime* const*>(lua_getextraspace(L));
    if (runtime == nullptr || !runtime->stop_requested()) {
        return;
    }
    lua_sethook(L, watch_hook, LUA_MASKCOUNT, 1);
    luaL_error(L, "Stopped");
}

// Reads a script file for a text chunk: a regular file, bounded in size, with a leading byte
// order mark and a first line starting with "#" taken out as Lua itself does (the line feed
// stays, so that line numbers hold). False with the reason in failure. Never throws.
bool read_source(const char* path, QByteArray& source, error_text& failure) noexcept
{
    try {
        // A file of the running system (/proc/self/environ) is regular too: it is never parsed.
        // Judged as opened, not by its name, which a swapped link may lead elsewhere meanwhile.
        regular_file_content content =
            read_regular_file(QString::fromUtf8(path), max_script_bytes, system_files::descriptor_refusal);
        if (!content.ok) {
            set_error(failure,
                      QCoreApplication::translate("lua_runtime", "cannot read %1: %2")
                          .arg(QString::fromUtf8(path), content.error)
                          .toUtf8());
            return false;
        }
        source = std::move(content.data);
        if (source.startsWith("\xEF\xBB\xBF")) {
            source.remove(0, 3);
        }
        if (source.startsWith('#')) {
            const int end = source.indexOf('\n');
            source.remove(0, end < 0 ? source.size() : end);
        }
        return true;
    } catch (...) {
        set_error(failure, "not enough memory");
        return false;
    }
}

// Loads a script file as a text chunk named "@path": the chunk, or the error message, on the
// stack. Never raises.
int load_text_file(lua_State* L, const char* path)
{
    error_text failure;
    int status = LUA_ERRFILE;
    {
        QByteArray source;
        if (read_source(path, source, failure)) {
            char name[600];
            std::snprintf(name, sizeof name, "@%s", path);
            // lua_load runs protected: it reports, it never raises past this frame.
            status = luaL_loadbufferx(L, source.constData(), static_cast<std::size_t>(source.size()), name, "t");
        }
    }
    if (status == LUA_ERRFILE) {
        lua_pushstring(L, failure.text);
    }
    return status;
}

// The base library's load with the mode always "t": a string or reader giving byte code is
// refused.
int text_load(lua_State* L)
{
    if (lua_gettop(L) < 3) {
        lua_settop(L, 3);
    }
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// loadfile (name [, mode [, env]]): a text chunk of a regular file; the mode is ignored.
int text_loadfile(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const int env = lua_isnone(L, 3) ? 0 : 3;
    if (load_text_file(L, path) != LUA_OK) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (env != 0) {
        lua_pushvalue(L, env);
        if (lua_setupvalue(L, -2, 1) == nullptr) {
            lua_pop(L, 1);
        }
    }
    return 1;
}

// dofile (name): runs a text chunk of a regular file and gives its results.
int text_dofile(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    if (load_text_file(L, path) != LUA_OK) {
        return lua_error(L);
    }
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

// The searcher of require for Lua modules: package.searchpath over package.path, then a text
// chunk as load_text_file reads it. Upvalues: the package table and the original searchpath.
int search_text_module(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    if (lua_type(L, -1) != LUA_TSTRING) {
        return luaL_error(L, "'package.path' must be a string");
    }
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, -3);
    lua_call(L, 2, 2);
    if (lua_isnil(L, -2)) {
        return 1;
    }
    const char* file = lua_tostring(L, -2);
    if (load_text_file(L, file) != LUA_OK) {
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file, lua_tostring(L, -1));
    }
    lua_pushstring(L, file);
    return 2;
}

// Sets t[field] = nil for the table on top of the stack, in place, so that package.loaded
// (which holds the same table) loses the function too.
void remove_fields(lua_State* L, std::initializer_list<const char*> fields)
{
    for (const char* field : fields) {
        lua_pushnil(L);
        lua_setfield(L, -2, field);
    }
}

// The module path without entries that start in the working folder ("./"), whose content is
// whatever folder the program was started in.
QByteArray path_without_working_folder(const char* path)
{
    QList<QByteArray> kept;
    for (const QByteArray& entry : QByteArray(path).split(';')) {
        if (!entry.startsWith("./") && !entry.isEmpty()) {
            kept.append(entry);
        }
    }
    return kept.join(';');
}

// A text of ours in the interface's language, as UTF-8 in `out` for a Lua function to push: no
// Qt object is left once it returns, so that a Lua error raised afterwards skips no destructor;
// a translation that cannot be made (no memory) or does not fit leaves the text as written.
template <std::size_t N>
const char* translated(const char* context, const char* text, char (&out)[N]) noexcept
{
    try {
        const QByteArray bytes = QCoreApplication::translate(context, text).toUtf8();
        if (static_cast<std::size_t>(bytes.size()) < N) {
            std::memcpy(out, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
            return out;
        }
    } catch (...) {
    }
    return text;
}

// The files of the running system (system_files) are out of a script's reach: a name is
// judged before anything is opened, and what was opened is judged again, whatever link led
// there meanwhile. Pushes nil and "path: reason"; the number of values pushed.
int push_refusal(lua_State* L, const char* path, const char* reason)
{
    char text[256];
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", path, translated("system_files", reason, text));
    return 2;
}

// Closes a file that checked_open made, as the io library closes its own.
int close_judged_file(lua_State* L)
{
    auto* stream = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    const int result = std::fclose(stream->f);
    return luaL_fileresult(L, result == 0, nullptr);
}

// io.open (name [, mode]) for the files a script may use: the file is opened here, judged as
// opened, and only then handed to the script; a new file is never made through a link into a
// folder of the running system.
int checked_open(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    // The io library's own modes: r, w or a, an optional "+", any number of "b".
    const char* rest = mode;
    const bool valid = *rest != '\0' && std::strchr("rwa", *rest++) != nullptr && (*rest != '+' || ++rest) &&
        std::strspn(rest, "b") == std::strlen(rest);
    luaL_argcheck(L, valid, 2, "invalid mode");
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (mode[0] == 'w')
        flags |= O_CREAT | O_TRUNC;
    else if (mode[0] == 'a')
        flags |= O_CREAT | O_APPEND;
    // Made before the file is opened, so that a failed allocation leaves no descriptor behind.
    auto* stream = static_cast<luaL_Stream*>(lua_newuserdata(L, sizeof(luaL_Stream)));
    stream->f = nullptr;
    stream->closef = nullptr;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    const char* reason = nullptr;
    const int fd = system_files::open_judged(path, flags, reason);
    if (reason != nullptr)
        return push_refusal(L, path, reason);
    if (fd < 0)
        return luaL_fileresult(L, 0, path);
    stream->f = ::fdopen(fd, mode);
    if (stream->f == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return luaL_fileresult(L, 0, path);
    }
    stream->closef = close_judged_file;
    return 1;
}

// Opens the name at the index through checked_open (upvalue 2 of the caller) and puts the
// file in its place; raises as the library does when the file cannot be opened.
void open_in_place(lua_State* L, int index, const char* mode)
{
    const char* path = luaL_checkstring(L, index);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushvalue(L, index);
    lua_pushstring(L, mode);
    lua_call(L, 2, 2);
    if (lua_isnil(L, -2)) {
        luaL_error(L, "cannot open file '%s' (%s)", path, lua_tostring(L, -1));
    }
    lua_pop(L, 1);
    lua_replace(L, index);
}

// io.input ([file]) and io.output ([file]) with a name opened through checked_open. Upvalues:
// the library's function, checked_open and the mode.
int checked_default_file(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING) {
        open_in_place(L, 1, lua_tostring(L, lua_upvalueindex(3)));
    }
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, LUA_MULTRET);
    return lua_gettop(L);
}

// The iterator of io.lines (name): the file's own, closing the file at its end as the library
// does. Upvalues: the file's iterator and the file.
int closing_lines(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_call(L, 0, LUA_MULTRET);
    const auto* stream = static_cast<const luaL_Stream*>(luaL_testudata(L, lua_upvalueindex(2), LUA_FILEHANDLE));
    if (lua_isnil(L, 1) && stream != nullptr && stream->closef != nullptr) {
        lua_getfield(L, lua_upvalueindex(2), "close");
        lua_pushvalue(L, lua_upvalueindex(2));
        lua_call(L, 1, 0);
    }
    return lua_gettop(L);
}

// io.lines ([name, ...]) with a name opened through checked_open. Upvalues: the library's
// io.lines and checked_open.
int checked_lines(lua_State* L)
{
    if (lua_isnoneornil(L, 1)) {
        const int args = lua_gettop(L);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, args, LUA_MULTRET);
        return lua_gettop(L);
    }
    open_in_place(L, 1, "r");
    const int args = lua_gettop(L);
    lua_getfield(L, 1, "lines");
    for (int i = 1; i <= args; ++i) {
        lua_pushvalue(L, i);
    }
    lua_call(L, args, 1);
    lua_pushvalue(L, 1);
    lua_pushcclosure(L, closing_lines, 2);
    return 1;
}

// os.remove (name) and os.rename (old, new) for names in folders a script may use; they act on
// the name, so a link is judged by its own folder. Upvalue: the library's function.
int checked_names(lua_State* L)
{
    const int args = lua_gettop(L);
    for (int i = 1; i <= args; ++i) {
        const char* path = luaL_checkstring(L, i);
        if (const char* reason = system_files::entry_refusal(path)) {
            return push_refusal(L, path, reason);
        }
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, LUA_MULTRET);
    return lua_gettop(L);
}

// Lua runs finalizers (__gc) with the hooks off, so a looping one could never be stopped: a
// script sets no metatable that has one. Upvalue: the library's setmetatable.
int checked_setmetatable(lua_State* L)
{
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        const bool finalizer = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (finalizer) {
            char text[256];
            return luaL_error(
                L, "%s",
                translated("lua_runtime",
                           QT_TRANSLATE_NOOP("lua_runtime", "a metatable with __gc is not available to scripts"),
                           text));
        }
    }
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, LUA_MULTRET);
    return lua_gettop(L);
}

// The message handler of a script's xpcall. When the stop raises its error from the hook, Lua
// calls the handler with the hooks still off, so the script's own handler is not called once
// the runtime stops: the error goes on as it is. Upvalue: the script's handler.
int stop_aware_handler(lua_State* L)
{
    const lua_runtime* runtime = *static_cast<lua_runtime* const*>(lua_getextraspace(L));
    if (runtime != nullptr && runtime->stop_requested()) {
        lua_settop(L, 1);
        return 1;
    }
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, 1);
    return 1;
}

// xpcall (f, msgh, ...) with the handler behind stop_aware_handler. Upvalue: the library's
// xpcall.
int checked_xpcall(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, stop_aware_handler, 1);
    lua_replace(L, 2);
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, LUA_MULTRET);
    return lua_gettop(L);
}

// Replaces the library function t[field] of the table on top of the stack with a closure of
// the function over the original and the given number of further upvalues, which the caller
// pushed.
void wrap_field(lua_State* L, const char* field, lua_CFunction function, int more_upvalues)
{
    const int table = lua_absindex(L, -1 - more_upvalues);
    lua_getfield(L, table, field);
    lua_insert(L, -1 - more_upvalues);
    lua_pushcclosure(L, function, 1 + more_upvalues);
    lua_setfield(L, table, field);
}

// The files' metatable is the index of its own methods, so a script could reach it through any
// file (io.stdout.__index) and give every file a finalizer of its own: the methods get a table
// of their own, and the metatable is hidden from getmetatable.
void seal_file_metatable(lua_State* L)
{
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_newtable(L);
    lua_pushnil(L);
    while (lua_next(L, -3) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && std::strncmp(lua_tostring(L, -2), "__", 2) != 0) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_settable(L, -4);
        } else {
            lua_pop(L, 1);
        }
    }
    lua_setfield(L, -2, "__index");
    lua_pushliteral(L, LUA_FILEHANDLE);
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
}

// The functions of the io and os libraries that take a file name go through checked_open and
// the name check; the finalizer and stop guards above replace setmetatable and xpcall.
void guard_files_and_stop(lua_State* L)
{
    seal_file_metatable(L);
    lua_getglobal(L, "io");
    lua_pushcfunction(L, checked_open);
    lua_setfield(L, -2, "open");
    lua_getfield(L, -1, "open");
    wrap_field(L, "lines", checked_lines, 1);
    lua_getfield(L, -1, "open");
    lua_pushliteral(L, "r");
    wrap_field(L, "input", checked_default_file, 2);
    lua_getfield(L, -1, "open");
    lua_pushliteral(L, "w");
    wrap_field(L, "output", checked_default_file, 2);
    lua_pop(L, 1);
    lua_getglobal(L, "os");
    wrap_field(L, "remove", checked_names, 0);
    wrap_field(L, "rename", checked_names, 0);
    lua_pop(L, 1);
    lua_pushglobaltable(L);
    wrap_field(L, "setmetatable", checked_setmetatable, 0);
    wrap_field(L, "xpcall", checked_xpcall, 0);
    lua_pop(L, 1);
}

// Takes out of the standard libraries what a script must not do: run programs (os.execute,
// io.popen), load native code (C modules, package.loadlib) or byte code (string.dump; load,
// loadfile, dofile and require take text only), read the environment, which may hold the
// installation's key (os.getenv), end or reconfigure the whole process (os.exit,
// os.setlocale), or reach the interpreter's inside (the debug library, which could also
// remove the stop hook; only debug.traceback stays).
void restrict_libraries(lua_State* L)
{
    lua_getglobal(L, "load");
    lua_pushcclosure(L, text_load, 1);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, text_loadfile);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, text_dofile);
    lua_setglobal(L, "dofile");

    lua_getglobal(L, "string");
    remove_fields(L, {"dump"});
    lua_pop(L, 1);
    lua_getglobal(L, "os");
    remove_fields(L, {"execute", "exit", "getenv", "setlocale"});
    lua_pop(L, 1);
    lua_getglobal(L, "io");
    remove_fields(L, {"popen"});
    lua_pop(L, 1);

    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    lua_createtable(L, 0, 1);
    lua_insert(L, -2);
    lua_setfield(L, -2, "traceback");
    lua_setglobal(L, "debug");
    lua_pop(L, 1);

    lua_getglobal(L, "package");
    remove_fields(L, {"loadlib"});
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_getfield(L, -1, "path");
    {
        const QByteArray path = path_without_working_folder(lua_tostring(L, -1));
        lua_pushlstring(L, path.constData(), static_cast<std::size_t>(path.size()));
    }
    lua_setfield(L, -3, "path");
    lua_pop(L, 1);
    lua_getfield(L, -1, "loaded");
    remove_fields(L, {"debug"});
    lua_pop(L, 1);
    // Searchers: the preloaded modules, then Lua modules as text; no C modules.
    lua_createtable(L, 2, 0);
    lua_getfield(L, -2, "searchers");
    lua_rawgeti(L, -1, 1);
    lua_rawseti(L, -3, 1);
    lua_pop(L, 1);
    lua_pushvalue(L, -2);
    lua_getfield(L, -1, "searchpath");
    lua_pushcclosure(L, search_text_module, 2);
    lua_rawseti(L, -2, 2);
    lua_setfield(L, -2, "searchers");
    lua_pop(L, 1);
    guard_files_and_stop(L);
}

}  // namespace

lua_runtime::lua_runtime() = default;

lua_runtime::~lua_runtime()
{
    stop(std::numeric_limits<int>::max());
    wait();
    if (state_ != nullptr) {
        lua_close(state_);
    }
}

bool lua_runtime::stop(int wait_ms)
{
    request_stop();
    // A script waiting for the GUI thread is served meanwhile, when the runtime stops on it.
    const bool on_gui_thread =
        QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread();
    const auto serve = [on_gui_thread] {
        if (on_gui_thread) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    };
    const QDeadlineTimer deadline(wait_ms);
    while (!wait(10)) {
        if (deadline.hasExpired()) {
            // Blocked in a C function (a read that never ends): leave the thread, but only
            // once no binding runs, so that none runs after the owner has gone. The tool's
            // own operations end on the stop request.
            for (;;) {
                {
                    QMutexLocker lock(&gate_mutex_);
                    if (!in_binding_) {
                        abandoned_ = true;
                        return false;
                    }
                }
                serve();
                if (wait(10)) {
                    return true;
                }
            }
        }
        serve();
    }
    return true;
}

bool lua_runtime::init()
{
    if (state_ != nullptr) {
        return true;
    }
    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        return false;
    }
    *static_cast<lua_runtime**>(lua_getextraspace(L)) = this;
    luaL_openlibs(L);
    restrict_libraries(L);
    make_table(L, "tavrine", root_functions, this);
    make_table(L, "tavrine::devices", devices_functions, this);
    lua_setfield(L, -2, "devices");
    make_table(L, "tavrine::pack", pack_functions, this);
    lua_setfield(L, -2, "pack");
    lua_setglobal(L, "tavrine");
    lua_sethook(L, watch_hook, LUA_MASKCOUNT, stop_check_instructions);
    state_ = L;
    return true;
}

bool lua_runtime::finish_load(int status)
{
    loaded_ = status == LUA_OK;
    load_error_.clear();
    if (!loaded_) {
        // The caller reports the failure in its own words, with this as the cause.
        load_error_ = error_object_text(state_);
        lua_settop(state_, 0);
    }
    return loaded_;
}

bool lua_runtime::load_file(const QString& path)
{
    if (state_ == nullptr || busy_.load()) {
        load_error_ = state_ == nullptr ? tr("no Lua state") : tr("another script is still running");
        return false;
    }
    lua_settop(state_, 0);
    return finish_load(load_text_file(state_, path.toUtf8().constData()));
}

bool lua_runtime::load_string(const QString& code)
{
    if (state_ == nullptr || busy_.load()) {
        load_error_ = state_ == nullptr ? tr("no Lua state") : tr("another script is still running");
        return false;
    }
    lua_settop(state_, 0);
    const QByteArray bytes = code.toUtf8();
    return finish_load(
        luaL_loadbufferx(state_, bytes.constData(), static_cast<std::size_t>(bytes.size()), bytes.constData(), "t"));
}

bool lua_runtime::start()
{
    if (state_ == nullptr || !loaded_ || stop_requested() || busy_.exchange(true)) {
        return false;
    }
    // The previous run has emitted its last signal but its thread may not have ended yet.
    wait();
    loaded_ = false;
    QThread::start(QThread::InheritPriority);
    return true;
}

void lua_runtime::run()
{
    emit started();
    const int status = lua_pcallk(state_, 0, LUA_MULTRET, 0, 0, nullptr);
    if (status != LUA_OK) {
        emit error(error_object_text(state_));
    }
    lua_settop(state_, 0);
    busy_.store(false);
    emit completed(status == LUA_OK);
}
