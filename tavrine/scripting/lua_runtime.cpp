#include "scripting/lua_runtime.h"

#include <QCoreApplication>

#include <lua.hpp>

#include <cstring>
#include <exception>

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

QUrl arg_url(lua_State* L, int index)
{
    return QUrl(arg_text(L, index), QUrl::TolerantMode);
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
    lua_pushboolean(L, runtime.bindings.download_file(arg_url(L, 1), arg_text(L, 2)) ? 1 : 0);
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
    lua_pushinteger(L, static_cast<lua_Integer>(runtime.bindings.devices_import(arg_text(L, 1))));
    return 1;
}

int do_devices_export(lua_runtime& runtime, lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(runtime.bindings.devices_export(arg_text(L, 1), true)));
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

int rfn_log(lua_State* L) { return lua_function<rfn_log, do_log>(L); }
int rfn_caps(lua_State* L) { return lua_function<rfn_caps, do_caps>(L); }
int rfn_version(lua_State* L) { return lua_function<rfn_version, do_version>(L); }
int rfn_download_file(lua_State* L) { return lua_function<rfn_download_file, do_download_file>(L); }
int rfn_url_contents(lua_State* L) { return lua_function<rfn_url_contents, do_url_contents>(L); }
int rfn_pack_list(lua_State* L) { return lua_function<rfn_pack_list, do_pack_list>(L); }
int rfn_devices_scan(lua_State* L) { return lua_function<rfn_devices_scan, do_devices_scan>(L); }
int rfn_devices_import(lua_State* L) { return lua_function<rfn_devices_import, do_devices_import>(L); }
int rfn_devices_export(lua_State* L) { return lua_function<rfn_devices_export, do_devices_export>(L); }

const luaL_Reg root_functions[] = {{"log", rfn_log},
                                   {"caps", rfn_caps},
                                   {"version", rfn_version},
                                   {"download_file", rfn_download_file},
                                   {"url_contents", rfn_url_contents},
                                   {nullptr, nullptr}};
const luaL_Reg devices_functions[] = {{"scan", rfn_devices_scan},
                                      {"import", rfn_devices_import},
                                      {"export", rfn_devices_export},
                                      {nullptr, nullptr}};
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

// Installed from another thread to end a chunk that runs: raises a Lua error at the chunk's
// next instruction, call or return.
void stop_hook(lua_State* L, lua_Debug*)
{
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "Stopped");
}

}  // namespace

lua_runtime::lua_runtime() = default;

lua_runtime::~lua_runtime()
{
    // A script that never ends (or waits for ever) must not hold the program's end: it is
    // stopped at its next instruction. One that waits for the GUI thread is served meanwhile,
    // when the runtime dies on that thread.
    if (state_ != nullptr && isRunning()) {
        lua_sethook(state_, stop_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
        const bool on_gui_thread = QCoreApplication::instance() != nullptr &&
                                   QThread::currentThread() == QCoreApplication::instance()->thread();
        while (!wait(10)) {
            if (on_gui_thread) {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            }
        }
    }
    wait();
    if (state_ != nullptr) {
        lua_close(state_);
    }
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
    luaL_openlibs(L);
    make_table(L, "tavrine", root_functions, this);
    make_table(L, "tavrine::devices", devices_functions, this);
    lua_setfield(L, -2, "devices");
    make_table(L, "tavrine::pack", pack_functions, this);
    lua_setfield(L, -2, "pack");
    lua_setglobal(L, "tavrine");
    state_ = L;
    return true;
}

bool lua_runtime::finish_load(int status)
{
    loaded_ = status == LUA_OK;
    if (!loaded_) {
        // The message is not shown; the caller reports the failure in its own words.
        lua_settop(state_, 0);
    }
    return loaded_;
}

bool lua_runtime::load_file(const QString& path)
{
    if (state_ == nullptr || busy_.load()) {
        return false;
    }
    lua_settop(state_, 0);
    return finish_load(luaL_loadfilex(state_, path.toUtf8().constData(), "t"));
}

bool lua_runtime::load_string(const QString& code)
{
    if (state_ == nullptr || busy_.load()) {
        return false;
    }
    lua_settop(state_, 0);
    const QByteArray bytes = code.toUtf8();
    return finish_load(luaL_loadbufferx(state_, bytes.constData(), static_cast<std::size_t>(bytes.size()),
                                        bytes.constData(), "t"));
}

bool lua_runtime::start()
{
    if (state_ == nullptr || !loaded_ || busy_.exchange(true)) {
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
