// The Lua runtime on its own thread: the table "tavrine", argument errors, failures of the bound
// operations, text-only chunks and one state for every chunk.
#include "scripting/lua_runtime.h"

#include "command_receiver.h"
#include "model/program/regular_file.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <lua.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What one chunk reported through the runtime's signals, in order.
struct run_record {
    QStringList events;  // "started", "log:<text>", "error:<text>", "completed:<0|1>"
    bool done = false;
};

// Gives each test an initialised runtime whose signals are written to one record in the order they
// arrive. run() covers the usual path of load, start and wait; tests that need to act in the
// middle of a chunk do these steps themselves.
class lua_runtime_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.init());
        // The context object belongs to the test's thread, so signals emitted on the runtime's
        // thread are queued to it. The record is then touched by one thread and needs no lock.
        QObject::connect(&runtime, &lua_runtime::started, &context, [this] { record.events.append("started"); });
        QObject::connect(&runtime, &lua_runtime::log, &context,
                         [this](const QString& t) { record.events.append("log:" + t); });
        QObject::connect(&runtime, &lua_runtime::error, &context,
                         [this](const QString& t) { record.events.append("error:" + t); });
        QObject::connect(&runtime, &lua_runtime::completed, &context, [this](bool ok) {
            record.events.append(QStringLiteral("completed:%1").arg(ok ? 1 : 0));
            // Set with the last signal of a chunk, so whoever waits for it finds the events
            // complete.
            record.done = true;
        });
    }

    // Loads and runs the code; the events it reported.
    QStringList run(const QString& code)
    {
        // Cleared before the start, or the events of the previous chunk would be compared as well.
        record = {};
        EXPECT_TRUE(runtime.load_string(code)) << code.toStdString();
        EXPECT_TRUE(runtime.start());
        // The wait processes this thread's events, which is what delivers the queued signals.
        EXPECT_TRUE(command_receiver::wait_for([this] { return record.done; }));
        return record.events;
    }

    // Declared before the runtime and so destroyed after it: the receiver of the signals exists as
    // long as the runtime can emit them.
    QObject context;
    lua_runtime runtime;
    run_record record;
};

}  // namespace

TEST_F(lua_runtime_test, log_and_missing_arguments)
{
    // Lua turns the number into text when it joins the two, so the log shows "hello 1".
    EXPECT_EQ(run("tavrine.log('hello ' .. 1)"), QStringList({"started", "log:hello 1", "completed:1"}));
    // A missing argument is reported as two error events with the same text, and the chunk counts
    // as failed.
    EXPECT_EQ(run("tavrine.log()"),
              QStringList({"started", "error:Not enough parameters.", "error:Not enough parameters.", "completed:0"}));
    // An argument that is no text is the empty text.
    EXPECT_EQ(run("tavrine.log({})"), QStringList({"started", "log:", "completed:1"}));
}

TEST_F(lua_runtime_test, every_function_of_the_table_reaches_its_binding)
{
    QStringList calls;
    // A boolean value stays a boolean in the Lua table, while other values become strings: the
    // number 3 is seen by the script as type "string".
    runtime.bindings.caps = [] {
        return QMap<QString, QVariant>{{"ci_support", true}, {"pack_diag", false}, {"md5", "ab"}, {"n", 3}};
    };
    runtime.bindings.version = [] { return QStringLiteral("0.5, build #1964"); };
    runtime.bindings.download_file = [&](const QUrl& url, const QString& file) {
        calls.append("download " + url.toString() + " " + file);
        return true;
    };
    runtime.bindings.url_text = [&](const QUrl& url) {
        calls.append("url " + url.toString());
        return QString::fromUtf8("b\u00f6dy");
    };
    // The list reaches Lua counted from 0: p[0] is "/p/a" and p[1] is "/p/b". Lua's length
    // operator counts from 1, so #p gives 1 for two entries.
    runtime.bindings.pack_list = [] { return QStringList{"/p/a", "/p/b"}; };
    // The count arrives as a Lua integer, not a float, so the script's math.type line logs
    // "integer7".
    runtime.bindings.devices_scan = [] { return std::uint64_t{7}; };
    runtime.bindings.devices_import = [&](const QString& file) {
        calls.append("import " + file);
        return std::uint64_t{2};
    };
    // The script below passes the file name alone; quiet is then true, which the recorded call
    // shows as 1.
    runtime.bindings.devices_export = [&](const QString& file, bool quiet) {
        calls.append(QStringLiteral("export %1 %2").arg(file).arg(quiet));
        return std::uint64_t{0};
    };
    const QString code = R"(
        local c = tavrine.caps()
        local p = tavrine.pack.list()
        tavrine.log(table.concat({type(c.ci_support), tostring(c.ci_support), tostring(c.pack_diag), c.md5,
                                  type(c.n), c.n}, ","))
        tavrine.log(tavrine.version())
        tavrine.log(tostring(tavrine.download_file("http://127.0.0.1/a b", "f.bin")))
        tavrine.log(tavrine.url_contents("http://127.0.0.1/x"))
        tavrine.log(p[0] .. "," .. p[1] .. "," .. #p)
        tavrine.log(math.type(tavrine.devices.scan()) .. tavrine.devices.scan())
        tavrine.log(tavrine.devices.import("in.csv") + tavrine.devices.export("out.csv"))
    )";
    // The sum of 2 imported and 0 exported is logged as "2"; floats would have given "2.0".
    EXPECT_EQ(
        run(code),
        QStringList({"started", "log:boolean,true,false,ab,string,3", "log:0.5, build #1964", "log:true",
                     QString::fromUtf8("log:b\u00f6dy"), "log:/p/a,/p/b,1", "log:integer7", "log:2", "completed:1"}));
    EXPECT_EQ(calls,
              QStringList({"download http://127.0.0.1/a b f.bin", "url http://127.0.0.1/x", "import in.csv",
                           "export out.csv 1"}));
}

TEST_F(lua_runtime_test, failures_of_bound_operations_end_the_chunk_as_lua_errors)
{
    // The three bindings throw the three kinds the runtime tells apart: a QString gives its own
    // text, a standard exception its what(), and anything else a fixed message.
    runtime.bindings.devices_scan = []() -> std::uint64_t {
        throw QStringLiteral("The queue is busy, unable to scan");
    };
    runtime.bindings.devices_import = [](const QString&) -> std::uint64_t { throw std::runtime_error("disk gone"); };
    runtime.bindings.pack_list = []() -> QStringList { throw 42; };
    // The C++ exception has become a Lua error, so the second statement of the chunk is not run.
    EXPECT_EQ(run("tavrine.devices.scan() tavrine.log('not reached')"),
              QStringList({"started", "error:The queue is busy, unable to scan", "completed:0"}));
    // A script may catch them like any Lua error, and the state stays usable.
    EXPECT_EQ(run("local ok, e = pcall(tavrine.devices.import, 'x') tavrine.log(tostring(ok) .. ' ' .. e)"),
              QStringList({"started", "log:false disk gone", "completed:1"}));
    // A thrown int carries no text, hence the general message.
    EXPECT_EQ(run("tavrine.pack.list()"), QStringList({"started", "error:Unknown failure", "completed:0"}));
    // A binding the core never set.
    EXPECT_EQ(run("tavrine.version()").value(1).left(6), "error:");
}

TEST_F(lua_runtime_test, lua_errors_and_odd_error_objects)
{
    // Level 0 keeps Lua from putting the chunk's name and line in front of the message.
    EXPECT_EQ(run("error('boom', 0)"), QStringList({"started", "error:boom", "completed:0"}));
    // The error object's own conversion to text fails in turn; the runtime then names the object's
    // type instead of failing while it reports the error.
    EXPECT_EQ(run("error(setmetatable({}, {__tostring = function() error('again') end}))"),
              QStringList({"started", "error:(error object is a table value)", "completed:0"}));
}

TEST_F(lua_runtime_test, globals_persist_from_one_chunk_to_the_next)
{
    // Assigned without "local", so the value lives in the state's globals and the second chunk can
    // count it up from 41 to 42.
    run("counter = 41");
    EXPECT_EQ(run("counter = counter + 1 tavrine.log(counter)"), QStringList({"started", "log:42", "completed:1"}));
}

TEST_F(lua_runtime_test, precompiled_chunks_are_refused)
{
    // Byte code made by the same Lua version: the runtime must still take source text only.
    lua_State* L = luaL_newstate();
    // Leaves the compiled function on top of the stack, where lua_dump takes it from.
    ASSERT_EQ(luaL_loadstring(L, "x = 1"), LUA_OK);
    QByteArray bytecode;
    lua_dump(
        L,
        [](lua_State*, const void* p, size_t size, void* out) {
            // lua_dump hands over the byte code piece by piece; returning 0 tells it to go on.
            static_cast<QByteArray*>(out)->append(static_cast<const char*>(p), static_cast<int>(size));
            return 0;
        },
        &bytecode, 0);
    lua_close(L);
    // Makes sure the test really holds byte code: Lua's binary chunks begin with these four bytes,
    // and without them the refusals below would prove nothing.
    ASSERT_TRUE(bytecode.startsWith("\x1bLua"));

    // Latin-1 gives each byte one character, so the signature is still at the front of the string
    // the runtime receives.
    EXPECT_FALSE(runtime.load_string(QString::fromLatin1(bytecode)));
    QTemporaryDir dir;
    QFile file(dir.filePath("chunk.luac"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytecode);
    file.close();
    EXPECT_FALSE(runtime.load_file(file.fileName()));
    // Neither refused load left a chunk behind that could be started.
    EXPECT_FALSE(runtime.start());  // nothing loaded

    // The counterpart in source text from the same folder: it loads and runs, so the refusal above
    // was due to the content and not to the place.
    QFile source(dir.filePath("chunk.lua"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("tavrine.log('from file')");
    source.close();
    ASSERT_TRUE(runtime.load_file(source.fileName()));
    record = {};
    ASSERT_TRUE(runtime.start());
    ASSERT_TRUE(command_receiver::wait_for([this] { return record.done; }));
    EXPECT_EQ(record.events, QStringList({"started", "log:from file", "completed:1"}));
}

TEST_F(lua_runtime_test, nothing_is_loaded_or_started_while_a_chunk_runs)
{
    // Set by the test's thread and read by the runtime's, hence atomic.
    std::atomic<bool> release{false};
    // Keeps the chunk inside this call until the test releases it, so the checks in between cannot
    // race with its end.
    runtime.bindings.version = [&] {
        while (!release.load()) {
            QThread::msleep(1);
        }
        return QStringLiteral("v");
    };
    ASSERT_TRUE(runtime.load_string("tavrine.log(tavrine.version())"));
    ASSERT_TRUE(runtime.start());
    ASSERT_TRUE(command_receiver::wait_for([this] { return record.events.contains("started"); }));
    EXPECT_TRUE(runtime.is_running());
    // Both are refused while the chunk is held, and the record further down shows that the attempt
    // did not disturb it.
    EXPECT_FALSE(runtime.load_string("x = 1"));
    EXPECT_FALSE(runtime.start());
    // Must follow the refusals above: from here on the chunk may end at any moment.
    release = true;
    ASSERT_TRUE(command_receiver::wait_for([this] { return record.done; }));
    EXPECT_EQ(record.events, QStringList({"started", "log:v", "completed:1"}));
    // The runtime must no longer count as running once "completed" has been delivered, so that a
    // handler of that signal can start the next chunk.
    EXPECT_FALSE(runtime.is_running());
    EXPECT_EQ(run("tavrine.log('next')"), QStringList({"started", "log:next", "completed:1"}));
}

TEST(lua_runtime_plain, without_a_state_nothing_loads_or_starts)
{
    lua_runtime runtime;
    // init() is left out on purpose: each of the following calls has to fail cleanly without a Lua
    // state.
    EXPECT_FALSE(runtime.is_initialized());
    EXPECT_FALSE(runtime.load_string("x = 1"));
    EXPECT_FALSE(runtime.load_file("/nonexistent.lua"));
    EXPECT_FALSE(runtime.start());
    // The list of functions needs no state. The nine are log, caps, version, download_file,
    // url_contents, pack.list and the three of devices: scan, import and export.
    EXPECT_EQ(lua_runtime::function_table().size(), 9);
    ASSERT_TRUE(runtime.init());
    // A syntax error is found at loading, so there is nothing for start() to run.
    EXPECT_FALSE(runtime.load_string("x = = 1"));
    EXPECT_FALSE(runtime.start());
}

TEST(lua_runtime_plain, a_script_that_never_ends_is_stopped_when_the_runtime_goes)
{
    // Held by pointer so that the test can destroy the runtime at a chosen moment, while the
    // script is still looping.
    auto runtime = std::make_unique<lua_runtime>();
    ASSERT_TRUE(runtime->init());
    ASSERT_TRUE(runtime->load_string("while true do end"));
    ASSERT_TRUE(runtime->start());
    ASSERT_TRUE(command_receiver::wait_for([&] { return runtime->isRunning(); }));
    // The loop calls no function of the table, so the stop has to reach it inside plain Lua code.
    runtime.reset();  // returns: the loop is stopped
}

TEST(lua_runtime_plain, a_script_waiting_for_the_gui_thread_is_served_while_the_runtime_goes)
{
    // Lives on the test's thread, so the blocking call below can be answered there and nowhere
    // else.
    QObject gui;
    auto runtime = std::make_unique<lua_runtime>();
    ASSERT_TRUE(runtime->init());
    std::atomic<bool> inside{false};
    runtime->bindings.version = [&] {
        inside = true;
        QString answer;
        // Blocks the runtime's thread until the test's thread handles the call. Once reset() has
        // begun, the destructor is what occupies the test's thread, so it must go on serving such
        // calls while it waits; a bare wait would leave both threads waiting for each other.
        QMetaObject::invokeMethod(
            &gui, [&] { answer = "v"; }, Qt::BlockingQueuedConnection);
        return answer;
    };
    ASSERT_TRUE(runtime->load_string("while true do tavrine.version() end"));
    ASSERT_TRUE(runtime->start());
    // Sleeps without processing events, so the script's first call is still pending when the
    // runtime is destroyed.
    while (!inside.load()) {
        QThread::msleep(1);
    }
    // The script asks again in an endless loop, so serving the pending call is not enough: the
    // loop has to be stopped too.
    runtime.reset();
}

TEST_F(lua_runtime_test, every_function_refuses_too_few_arguments_before_calling_its_binding)
{
    bool called = false;
    // The assignment is also the return value: the flag is set and true is returned.
    runtime.bindings.download_file = [&](const QUrl&, const QString&) { return called = true; };
    runtime.bindings.url_text = [&](const QUrl&) {
        called = true;
        return QString();
    };
    runtime.bindings.devices_import = [&](const QString&) {
        called = true;
        return std::uint64_t{0};
    };
    runtime.bindings.devices_export = [&](const QString&, bool) {
        called = true;
        return std::uint64_t{0};
    };
    // Each call is one argument short of what its function needs. download_file gets the address
    // without the file, and export lacks its file; its quiet flag may be left out.
    for (const char* call : {"tavrine.download_file('http://127.0.0.1/')", "tavrine.url_contents()",
                             "tavrine.devices.import()", "tavrine.devices.export()", "tavrine.log()"}) {
        EXPECT_EQ(
            run(call),
            QStringList({"started", "error:Not enough parameters.", "error:Not enough parameters.", "completed:0"}))
            << call;
    }
    // The argument count is checked first, so a script's mistake cannot start a download or an
    // import with empty values.
    EXPECT_FALSE(called);
}

TEST_F(lua_runtime_test, the_chunk_and_its_calls_run_on_the_runtime_thread)
{
    // Written on the runtime's thread and read here after run() has waited for the end of the
    // chunk, so a plain pointer will do.
    QThread* seen = nullptr;
    runtime.bindings.version = [&] {
        seen = QThread::currentThread();
        return QString();
    };
    run("tavrine.version()");
    // The runtime is the thread object itself, so its address is what currentThread() returned
    // inside the binding.
    EXPECT_EQ(seen, &runtime);
}

// Looks for each removed function by every route the script has to it: string.dump also through a
// string value's metatable, and os also through require. load() is asked for mode 'b' and still
// takes text only, both from a string and from a reader function. Harmless neighbours such as
// io.open, debug.traceback and os.time must remain.
TEST_F(lua_runtime_test, scripts_get_no_byte_code_native_code_shell_environment_or_debug_library)
{
    // The checks run as one chunk; each prints what it found.
    const QStringList events = run(R"(
        local function f() return 1 end
        tavrine.log('dump ' .. tostring(string.dump) .. ' ' .. tostring(("").dump))
        local binary = "\27Lua\83\0" .. string.rep("x", 20)
        tavrine.log('load ' .. tostring(select(2, load(binary, 'x', 'b'))))
        tavrine.log('reader ' .. tostring(select(2, load(function() local b = binary binary = nil return b end, 'x', 'bt'))))
        tavrine.log('text ' .. load('return 7', 'x', 'b')())
        tavrine.log('os ' .. tostring(os.execute) .. tostring(os.exit) .. tostring(os.getenv) .. tostring(os.setlocale))
        tavrine.log('io ' .. tostring(io.popen) .. ' ' .. type(io.open))
        tavrine.log('package ' .. tostring(package.loadlib) .. ' [' .. package.cpath .. '] ' .. #package.searchers)
        tavrine.log('path ' .. tostring(package.path:find('./', 1, true) == nil))
        tavrine.log('debug ' .. tostring(debug.sethook) .. tostring(debug.getupvalue) .. ' ' .. type(debug.traceback))
        tavrine.log('loaded ' .. tostring(package.loaded.debug) .. ' ' .. tostring(require('os').execute))
        tavrine.log('time ' .. type(os.time()))
    )");
    // Joined into one text, so that a failure prints both lists line by line.
    EXPECT_EQ(events.join('\n').toStdString(),
              QStringList({"started", "log:dump nil nil", "log:load attempt to load a binary chunk (mode is 't')",
                           "log:reader attempt to load a binary chunk (mode is 't')", "log:text 7",
                           "log:os nilnilnilnil", "log:io nil function", "log:package nil [] 2", "log:path true",
                           "log:debug nilnil function", "log:loaded nil nil", "log:time number", "completed:1"})
                  .join('\n')
                  .toStdString());
}

TEST_F(lua_runtime_test, require_and_loadfile_take_no_module_from_the_working_folder_and_no_byte_code)
{
    QTemporaryDir dir;
    const QString cwd = QDir::currentPath();
    // The test's files now lie in the working folder, so a search path with a relative entry would
    // find them.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The file is closed, and so written out, when the lambda returns; the script can read it
    // straight after.
    const auto write = [&](const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    // A "native module" that the dynamic loader would run, and a Lua module beside it.
    write("evil.so",
          "\x7f"
          "ELF not really");
    // Present in the working folder, yet require must not find it; loadfile, given the same file
    // by name, may read it.
    write("here.lua", "return 'loaded from the working folder'");
    // require passes the module's name as the first argument, so the result is "module mod".
    write("mod.lua", "return 'module ' .. ...");
    // The signature at the front is enough for Lua to treat the file as binary and refuse it by
    // mode; the filler behind it is never interpreted.
    write("chunk.luac", "\x1bLua\x53" + QByteArray(30, 'x'));
    // The argument fills in the temporary folder, which the script itself sets as its search path:
    // modules from a folder it names are allowed. tostring() shows the first result of pcall,
    // hence the plain "false". loadfile without a name, which in standard Lua reads the standard
    // input, is an argument error here.
    const QStringList events = run(QStringLiteral(R"(
        tavrine.log(tostring(pcall(require, 'evil')))
        tavrine.log(tostring(pcall(require, 'here')))
        package.path = '%1/?.lua'
        tavrine.log(require('mod'))
        tavrine.log(select(2, loadfile('chunk.luac')))
        tavrine.log(select(2, pcall(dofile, 'chunk.luac')))
        tavrine.log(loadfile('here.lua')())
        tavrine.log(select(2, pcall(loadfile)))
    )")
                                       .arg(dir.path()));
    // Restored before the comparison and before the temporary folder is deleted, so later tests do
    // not start in a folder that is gone.
    QDir::setCurrent(cwd);
    EXPECT_EQ(events.join('\n').toStdString(),
              QStringList({"started", "log:false", "log:false", "log:module mod",
                           "log:attempt to load a binary chunk (mode is 't')",
                           "log:attempt to load a binary chunk (mode is 't')", "log:loaded from the working folder",
                           "log:bad argument #1 to 'loadfile' (string expected, got no value)", "completed:1"})
                  .join('\n')
                  .toStdString());
}

TEST_F(lua_runtime_test, script_files_must_be_regular_and_bounded)
{
    QTemporaryDir dir;
    // A read of this device never comes to an end. The link has an ordinary name, so the check has
    // to look at what it leads to.
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero.lua")));
    // Opening a FIFO for reading normally blocks until a writer comes, so the runtime has to
    // refuse it without waiting.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.lua")).constData(), 0600), 0);
    QFile big(dir.filePath("big.lua"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte above the limit, the smallest size that has to be refused; resize sets it without
    // the test writing any content.
    ASSERT_TRUE(big.resize(max_script_bytes + 1));
    big.close();
    for (const auto& [name, reason] :
         {std::pair{"zero.lua", "Is a character device"}, std::pair{"fifo.lua", "Is a FIFO (named pipe)"}}) {
        // The refusal leaves its reason in load_error(), which names the path as the caller gave
        // it and not the link's target.
        EXPECT_FALSE(runtime.load_file(dir.filePath(name))) << name;
        EXPECT_EQ(runtime.load_error().toStdString(),
                  QStringLiteral("cannot read %1: %2").arg(dir.filePath(name), reason).toStdString());
    }
    EXPECT_FALSE(runtime.load_file(big.fileName()));
    EXPECT_EQ(
        runtime.load_error().toStdString(),
        QStringLiteral("cannot read %1: larger than %2 bytes").arg(big.fileName()).arg(max_script_bytes).toStdString());
    // The same rules inside a script.
    EXPECT_EQ(run(QStringLiteral("tavrine.log(select(2, loadfile('%1')))").arg(dir.filePath("zero.lua")))
                  .join('\n')
                  .toStdString(),
              QStringList({"started",
                           QStringLiteral("log:cannot read %1: Is a character device").arg(dir.filePath("zero.lua")),
                           "completed:1"})
                  .join('\n')
                  .toStdString());
}

TEST(lua_runtime_plain, a_script_that_catches_the_stop_in_a_loop_or_a_coroutine_is_stopped_all_the_same)
{
    // Three ways to swallow the error that a stop raises: pcall in an endless loop, the same
    // inside a coroutine, which is a Lua thread with its own hook setting, and xpcall with a
    // handler that returns normally. Raising the error once would not end these scripts.
    for (const char* code : {"while true do pcall(function() while true do end end) end",
                             "local co = coroutine.wrap(function() while true do pcall(error) end end)\n"
                             "while true do pcall(co) end",
                             "while true do xpcall(function() local x = 0 for i = 1, 1e9 do x = x + i end end, "
                             "function(e) return e end) end"}) {
        lua_runtime runtime;
        ASSERT_TRUE(runtime.init());
        ASSERT_TRUE(runtime.load_string(QString::fromLatin1(code)));
        ASSERT_TRUE(runtime.start());
        ASSERT_TRUE(command_receiver::wait_for([&] { return runtime.isRunning(); }));
        // True means that the chunk ended within the given wait.
        EXPECT_TRUE(runtime.stop(10000)) << code;
        EXPECT_FALSE(runtime.is_running());
        // A stop is final: the runtime refuses to start afterwards, which is why each script gets
        // a new one.
        EXPECT_FALSE(runtime.start());
    }
}

TEST(lua_runtime_plain, a_looping_message_handler_or_finalizer_does_not_escape_the_stop)
{
    // Lua calls a message handler with the hooks off when the stop raises its error from the
    // hook, and every finalizer with the hooks off: a loop there would never see the stop.
    for (const char* code : {
             // The stop meets the protected function; the handler would loop.
             "xpcall(function() while true do end end, function() while true do end end)",
             // The stop meets the handler itself, which an ordinary error started.
             "while true do xpcall(function() error('x') end, function(e) while true do end end) end",
             // A handler that catches the stop's error inside itself.
             "while true do xpcall(error, function(e) while true do pcall(error) end end) end",
             // A finalizer by setmetatable, also one whose __gc is set after a placeholder.
             "pcall(setmetatable, {}, {__gc = function() while true do end end})\n"
             "local mt = {__gc = false} pcall(setmetatable, {}, mt) mt.__gc = function() while true do end end\n"
             "collectgarbage() while true do end",
             // A finalizer for every file through the files' shared metatable.
             "local loop = function() while true do end end\n"
             "pcall(function() getmetatable(io.stdout).__gc = loop end)\n"
             "pcall(function() io.stdout.__index.__gc = loop end)\n"
             "for i = 1, 10 do io.tmpfile() end collectgarbage() while true do end",
         }) {
        // A new runtime for each script, since a stopped one does not start again.
        lua_runtime runtime;
        ASSERT_TRUE(runtime.init());
        ASSERT_TRUE(runtime.load_string(QString::fromLatin1(code)));
        ASSERT_TRUE(runtime.start());
        ASSERT_TRUE(command_receiver::wait_for([&] { return runtime.isRunning(); }));
        // Long enough for every loop above to be under way.
        QThread::msleep(50);
        // The stop has to end the script although its own code is busy in a handler, or tried to
        // install a finalizer that would loop.
        EXPECT_TRUE(runtime.stop(10000)) << code;
        EXPECT_FALSE(runtime.is_running());
    }
}

TEST_F(lua_runtime_test, finalizers_are_refused_and_files_keep_their_metatable_to_themselves)
{
    // __gc is refused even when it is false: Lua marks an object for finalisation if the field is
    // present when the metatable is set, so a placeholder could be swapped for a function later.
    // Other metatables still work. For files, getmetatable gives the text "FILE*" in place of the
    // shared table, and neither __index nor __gc can be read through a file.
    EXPECT_EQ(run(R"(
        tavrine.log(select(2, pcall(setmetatable, {}, {__gc = function() end})))
        tavrine.log(select(2, pcall(setmetatable, {}, {__gc = false})))
        tavrine.log(tostring(getmetatable(setmetatable({}, {__index = {}})) ~= nil))
        tavrine.log(tostring(getmetatable(io.stdout)) .. ' ' .. tostring(io.stdout.__index) .. ' ' .. tostring(io.stdout.__gc))
        local f = io.tmpfile() f:write('kept') f:seek('set') tavrine.log(f:read('a') .. ' ' .. io.type(f)) f:close()
        tavrine.log(io.type(f) .. ' ' .. tostring(xpcall(error, function(e) return 'handled ' .. e end, 'x')))
        tavrine.log(select(2, xpcall(error, function(e) return 'handled ' .. e end, 'x')))
    )")
                  .join('\n')
                  .toStdString(),
              QStringList({"started", "log:a metatable with __gc is not available to scripts",
                           "log:a metatable with __gc is not available to scripts", "log:true", "log:FILE* nil nil",
                           "log:kept file", "log:closed file false", "log:handled x", "completed:1"})
                  .join('\n')
                  .toStdString());
}

TEST_F(lua_runtime_test, file_functions_keep_away_from_the_running_system_whatever_name_leads_there)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link("/proc/self/environ", dir.filePath("environ")));
    // A link to a folder: the cases below go through it and back with "..", so comparing the path
    // as text would not be enough.
    ASSERT_TRUE(QFile::link("/proc/self", dir.filePath("self")));
    ASSERT_TRUE(QFile::link("/dev/null", dir.filePath("null")));
    // Links to names that do not exist yet: under /dev directly, through a second link, and
    // relative to the link's own folder; and one to a new file beside them.
    const QString never_made = QStringLiteral("/dev/tavrine-never-made-%1").arg(::getpid());
    ASSERT_TRUE(QFile::link(never_made, dir.filePath("to-dev")));
    // Leads to /dev in two steps, so following one link is not enough to see where a write would
    // end up.
    ASSERT_TRUE(QFile::link(dir.filePath("to-dev"), dir.filePath("to-link")));
    // One "../" for each slash in the folder's absolute path climbs to the root: /tmp/abc has two,
    // which gives "../../dev/..." once mid(1) has dropped the leading slash of the target.
    ASSERT_TRUE(
        QFile::link(QStringLiteral("../").repeated(QDir(dir.path()).absolutePath().count('/')) + never_made.mid(1),
                    dir.filePath("relative")));
    // The permitted counterpart of the links above: its target does not exist yet either, but lies
    // in the test's own folder, so writing through it must create the file.
    ASSERT_TRUE(QFile::link(dir.filePath("new.txt"), dir.filePath("to-new")));
    // A device node outside /dev, which the path alone does not give away; it is refused with the
    // other message. Making one needs the system's permission to create device nodes, and without
    // it the test fails here.
    ASSERT_EQ(::mknod(QFile::encodeName(dir.filePath("zero")).constData(), S_IFCHR | 0600, ::makedev(1, 5)), 0);
    QFile plain(dir.filePath("plain.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("line one\nline two\n");
    plain.close();
    // Appended to the path as the script wrote it, so a refused link is reported under its own
    // name and not under its target's.
    const QString system = QStringLiteral(": a file of the running system, not open to scripts");
    const QString device = QStringLiteral(": a device, not open to scripts");
    const QString d = dir.path();
    // Each call as a script makes it, and what it answers.
    const struct {
        // A Lua expression that the loop wraps in tavrine.log(). select(2, ...) picks the message,
        // which comes second both in io.open's nil and message and in pcall's false and message.
        QString call;
        QString answer;
    } cases[] = {
        {"select(2, io.open('/proc/self/environ'))", "/proc/self/environ" + system},
        {"select(2, io.open('/proc/self/mem', 'r+'))", "/proc/self/mem" + system},
        {"select(2, io.open('/proc/self/mem', 'w'))", "/proc/self/mem" + system},
        {"select(2, io.open('" + d + "/environ'))", d + "/environ" + system},
        {"select(2, io.open('" + d + "/self/../self/maps'))", d + "/self/../self/maps" + system},
        {"select(2, io.open('/sys/kernel/notes'))", "/sys/kernel/notes" + system},
        {"select(2, io.open('/dev/null', 'w'))", "/dev/null" + system},
        {"select(2, io.open('/dev/new-file', 'w'))", "/dev/new-file" + system},
        {"select(2, io.open('" + d + "/null', 'w'))", d + "/null" + system},
        {"select(2, io.open('" + d + "/zero'))", d + "/zero" + device},
        {"select(2, pcall(io.lines, '/proc/self/environ'))",
         "cannot open file '/proc/self/environ' (/proc/self/environ" + system + ")"},
        {"select(2, pcall(io.input, '/proc/self/environ'))",
         "cannot open file '/proc/self/environ' (/proc/self/environ" + system + ")"},
        {"select(2, pcall(io.output, '/proc/self/mem'))",
         "cannot open file '/proc/self/mem' (/proc/self/mem" + system + ")"},
        {"tostring(os.remove('" + d + "/null'))", "true"},
        {"select(2, os.remove('/dev/null'))", "/dev/null" + system},
        {"select(2, os.rename('" + d + "/plain.txt', '/dev/shm/taken'))", "/dev/shm/taken" + system},
        {"select(2, loadfile('/proc/self/environ'))",
         "cannot read /proc/self/environ: a file of the running system, not open to scripts"},
        {"select(2, loadfile('" + d + "/environ'))",
         "cannot read " + d + "/environ: a file of the running system, not open to scripts"},
        {"select(2, pcall(tavrine.devices.import, '/proc/self/environ'))", "/proc/self/environ" + system},
        {"select(2, pcall(tavrine.devices.export, '/proc/self/mem'))", "/proc/self/mem" + system},
        {"select(2, pcall(tavrine.download_file, 'http://127.0.0.1:1/x', '/dev/sda'))", "/dev/sda" + system},
        {"select(2, pcall(tavrine.url_contents, 'file:///proc/self/environ'))", "file:///proc/self/environ" + system},
        {"select(2, io.open('" + d + "/to-dev', 'w'))", d + "/to-dev" + system},
        {"select(2, io.open('" + d + "/to-link', 'a'))", d + "/to-link" + system},
        {"select(2, io.open('" + d + "/relative', 'w+'))", d + "/relative" + system},
        {"select(2, pcall(io.output, '" + d + "/to-dev'))",
         "cannot open file '" + d + "/to-dev' (" + d + "/to-dev" + system + ")"},
        {"select(2, pcall(tavrine.download_file, 'http://127.0.0.1:1/x', '" + d + "/to-dev'))", d + "/to-dev" + system},
        {"tostring(select(2, pcall(io.open, '" + d + "/plain.txt', 'x')):find('invalid mode', 1, true) ~= nil)",
         "true"},
        {"select(2, io.open('" + d + "/missing.txt'))", d + "/missing.txt: No such file or directory"},
        // What a script may use still works.
        {"io.open('" + d + "/plain.txt'):read('l')", "line one"},
        {"(function() local t = {} for l in io.lines('" + d +
             "/plain.txt') do t[#t + 1] = l end "
             "return table.concat(t, '+') end)()",
         "line one+line two"},
        {"(function() io.output('" + d +
             "/out.txt') io.write('out') io.close() io.output(io.stdout) "
             "return io.open('" +
             d + "/out.txt'):read('a') end)()",
         "out"},
        {"tostring(os.rename('" + d + "/out.txt', '" + d + "/moved.txt'))", "true"},
        {"tostring(os.remove('" + d + "/moved.txt'))", "true"},
        {"io.type(io.tmpfile())", "file"},
        {"(function() local f = io.open('" + d + "/to-new', 'w') f:write('made') f:close() return io.open('" + d +
             "/new.txt'):read('a') end)()",
         "made"},
        {"(function() local f = io.open('" + d +
             "/new.txt', 'a+') f:write(' more') f:seek('set') return f:read('a') "
             "end)()",
         "made more"},
        {"(function() io.open('" + d + "/new.txt', 'w'):close() return io.open('" + d +
             "/new.txt'):read('a') .. '|' end)()",
         "|"},
    };
    // The order of the cases matters, as later ones use files made by earlier ones. out.txt is
    // written, renamed to moved.txt and removed; new.txt is created through the link as "made",
    // extended to "made more", and then emptied by opening it with 'w', which leaves just the "|".
    for (const auto& c : cases) {
        const QStringList events = run("tavrine.log(" + c.call + ")");
        EXPECT_EQ(events.join('\n').toStdString(),
                  QStringList({"started", "log:" + c.answer, "completed:1"}).join('\n').toStdString())
            << c.call.toStdString();
    }
    // The link was removed, not what it leads to.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("null")));
    // Removing a link acts on the link itself, so that call is allowed while
    // os.remove('/dev/null') is refused.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/dev/null")));
    // Opening a dangling link for writing creates its target, so a single missed case above would
    // have left this file behind.
    EXPECT_FALSE(QFileInfo::exists(never_made));
}

// A link swapped between a script's file and a file of the running system while a script
// loads it again and again: what is read is always the script's file, never the other one.
TEST_F(lua_runtime_test, a_link_swapped_while_a_script_loads_it_never_reaches_the_running_system)
{
    QTemporaryDir dir;
    QFile plain(dir.filePath("chunk.lua"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("return 'chunk'\n");
    plain.close();
    const QByteArray link = QFile::encodeName(dir.filePath("swapped.lua"));
    const QByteArray aside = QFile::encodeName(dir.filePath("aside.lua"));
    // The first target is the script's own file, the second a readable file under /proc whose text
    // is not 'chunk', so reading it would show in the count.
    const QByteArray targets[] = {QFile::encodeName(plain.fileName()), "/proc/sys/kernel/random/boot_id"};
    // The link exists before the script starts, so no load fails just because the name is missing.
    ASSERT_EQ(::symlink(targets[0].constData(), link.constData()), 0);
    std::atomic<bool> done{false};
    // Swaps on a thread of its own, so a change can fall between any check of the path and the
    // opening of the file.
    std::thread swapper([&] {
        for (unsigned i = 1; !done.load(); ++i) {
            ::unlink(aside.constData());
            // The new link is made under another name and renamed over the old one. rename
            // replaces it in one step, so the name exists at every moment and leads to one target
            // or the other. i = 1 points it at the system's file, i = 2 back at the script.
            if (::symlink(targets[i % 2].constData(), aside.constData()) != 0 ||
                ::rename(aside.constData(), link.constData()) != 0)
                return;
        }
    });
    const QString path = dir.filePath("swapped.lua");
    // Each of the 5000 rounds loads the link by loadfile, dofile and require. A result of 'chunk'
    // or a refusal is accepted; anything else is counted and the last one kept for the failure
    // message. Clearing package.loaded makes require read the file again instead of returning the
    // module it has stored.
    const QStringList events = run(QStringLiteral(R"(
        package.path = '%2/?.lua'
        local other, last = 0, ''
        local function count(ok, result)
            if not (ok and result == 'chunk') and not tostring(result):find('not open to scripts', 1, true) then
                other = other + 1
                last = tostring(result)
            end
        end
        for i = 1, 5000 do
            local f, e = loadfile('%1')
            if f then count(true, f()) else count(false, e) end
            count(pcall(dofile, '%1'))
            local ok, m = pcall(require, 'swapped')
            count(ok, m)
            package.loaded.swapped = nil
        end
        tavrine.log(other .. ' ' .. last)
    )")
                                       .arg(path, dir.path()));
    // Has to come before the join, since the swapping loop ends only on this flag or on a failed
    // call.
    done = true;
    swapper.join();
    // No other result was counted and the last one is the empty text, which leaves the space after
    // the 0.
    EXPECT_EQ(events.join('\n').toStdString(),
              QStringList({"started", "log:0 ", "completed:1"}).join('\n').toStdString());
}

TEST(lua_runtime_plain, a_script_blocked_in_a_c_call_is_abandoned_after_the_wait_and_calls_no_binding_again)
{
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Both ends open here: the script's open returns at once, and its read waits for a byte.
    const int writer = ::open(fifo.constData(), O_RDWR | O_CLOEXEC);
    // Holding the FIFO open for reading and writing means that the script's read finds neither an
    // end of file nor data, so it blocks until the byte is written below.
    ASSERT_GE(writer, 0);
    // Deleted at the end, once its read has returned: the destructor waits for the runtime's
    // thread, which would wait for ever while the read blocks. A check that fails before leaves it.
    auto* runtime = new lua_runtime;
    ASSERT_TRUE(runtime->init());
    // Counted on the runtime's thread and read here while the script is still running.
    std::atomic<int> calls{0};
    runtime->bindings.version = [&] {
        ++calls;
        return QStringLiteral("v");
    };
    // A read of a FIFO that nobody writes yet.
    ASSERT_TRUE(
        runtime->load_string(QStringLiteral("tavrine.version() local f = io.open('%1') f:read(1) tavrine.version()")
                                 .arg(dir.filePath("fifo"))));
    ASSERT_TRUE(runtime->start());
    // The script has made its first call and goes on to the read, where it stays.
    ASSERT_TRUE(command_receiver::wait_for([&] { return calls.load() == 1; }));
    // A stop takes effect in Lua code or at a call of the table, and a thread blocked in a C read
    // reaches neither. stop() gives up after its wait and says so by returning false, with the
    // thread still alive.
    EXPECT_FALSE(runtime->stop(100));
    // The read returns now; the next call of the table is refused and the chunk ends.
    ASSERT_EQ(::write(writer, "x", 1), 1);
    // The byte lets the read return, and the earlier stop request, which is still in force, then
    // ends the chunk.
    ASSERT_TRUE(command_receiver::wait_for([&] { return !runtime->is_running(); }));
    // The script's second version() was refused, so the count stays at 1: after a stop no binding
    // is entered, even if the thread wakes up much later.
    EXPECT_EQ(calls.load(), 1);
    ::close(writer);
    // Not left: once its thread has ended nothing refers to it, and the leak checker of the
    // sanitizer builds reported it whenever the thread ended before the check ran.
    delete runtime;
}
