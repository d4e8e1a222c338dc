// The scripting API object: console output, Lua through sapi, tool-bar widgets, settings,
// waiting and the task-list operations over a real task manager.
#include "sapi_fakes.h"

#include "model/crypto/aes_envelope.h"
#include "model/crypto/export_password_key.h"
#include "model/csv/csv_task_file.h"
#include "plugin_folder.h"
#include "scripting/plugin_interface.h"
#include "scripting/plugin_loader.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cmath>

namespace {

// Makes the flow run (a task queued and started), so the task manager counts it as running.
void start_running(tasks::manager& tasks, const QString& ident)
{
    // The flow has to be in the manager already, because the pointer that flow() returns is used
    // at once.
    tasks.flow(ident)->add_task(tasks::task("flash"));
    tasks.start_flow(ident);
    // A failed ASSERT leaves only this helper, not the test that called it. The count must be
    // exactly 1, so the manager may hold no other running flow when this is called.
    ASSERT_EQ(tasks.running_count(), 1U);
}

}  // namespace

// The normal and error calls escape markup, while the raw call passes its text through untouched.
// That makes raw output the one route by which a caller's own HTML reaches the console as HTML.
TEST(sapi_output, console_lines_are_escaped_and_batch_mode_prints_nothing)
{
    sapi_rig rig;
    rig.api->sapi_output("<b>a & b</b>", false);
    rig.api->sapi_output_error("<img src=x onerror=y>", true);
    rig.api->sapi_output_done();
    rig.api->sapi_output_raw("<i>core</i>", false);
    // The "~" prefix appears on the call made with true, so the flag is checked together with the
    // text. Only the raw line comes without a div or escaping of its own.
    EXPECT_EQ(rig.console.lines,
              QStringList({"print:<div>&lt;b&gt;a &amp; b&lt;/b&gt;</div>", "~error:&lt;img src=x onerror=y&gt;",
                           "print:<div style='color: gray; font-style: italic;'>Done</div>", "print:<i>core</i>"}));

    sapi_rig batch(false);
    batch.api->sapi_output("x", false);
    batch.api->sapi_output_error("x", false);
    batch.api->sapi_output_done();
    EXPECT_TRUE(batch.console.lines.isEmpty());
}

TEST(sapi_lua, code_runs_and_the_console_shows_its_steps)
{
    sapi_rig rig;
    QStringList logs;
    // With rig.tasks as the context object, the lambda runs in the thread that object lives in. A
    // signal emitted from another thread is queued, so the text arrives only once events are
    // processed further down.
    QObject::connect(&rig.runtime, &lua_runtime::log, &rig.tasks, [&](const QString& t) { logs.append(t); });
    rig.api->sapi_run_lua_code("tavrine.log('hi')");
    EXPECT_EQ(rig.console.lines,
              QStringList({"print:<div>Runtime initialized</div>", "~print:<div>Code loaded</div>",
                           "print:<div style='color: gray; font-style: italic;'>Done</div>"}));
    EXPECT_EQ(rig.console.waits, QStringList({"1:Code is executing..."}));
    // In window mode the call returns after the chunk has ended, whereas the batch-mode test below
    // finds the runtime still running at this point.
    EXPECT_FALSE(rig.runtime.is_running());
    QCoreApplication::processEvents();
    EXPECT_EQ(logs, QStringList({"hi"}));
}

TEST(sapi_lua, load_failures_and_a_missing_runtime_are_reported_with_the_text_escaped)
{
    sapi_rig rig;
    // The doubled equals sign is a syntax error, so the chunk fails while loading and neither
    // "Code loaded" nor "Done" follows. The angle brackets show that the quoted source is escaped
    // as well.
    rig.api->sapi_run_lua_code("x = = <1>");
    EXPECT_EQ(rig.console.lines,
              QStringList({"print:<div>Runtime initialized</div>", "error:Unable to load Lua code x = = &lt;1&gt;"}));
    rig.console.lines.clear();
    rig.api->sapi_run_lua_script(rig.dir.filePath("missing.lua"));
    // Index 0 holds "Runtime initialized". QStringList::value gives an empty string for an index
    // out of range, so a missing error line fails the comparison instead of stopping the program.
    EXPECT_EQ(rig.console.lines.value(1), "error:Unable to load Lua script " + rig.dir.filePath("missing.lua"));

    lua_runtime bare;  // never initialised
    rig.lua_in_use = &bare;
    rig.console.lines.clear();
    rig.api->sapi_run_lua_code("x = 1");
    // This single line shows that the runtime is checked first: neither "Runtime initialized" nor
    // a load error is printed.
    EXPECT_EQ(rig.console.lines, QStringList({"error:Runtime is not initialized"}));
}

TEST(sapi_lua, batch_mode_returns_at_once_and_a_second_chunk_waits_its_turn)
{
    sapi_rig rig(false);
    bool done = false;
    QObject::connect(&rig.runtime, &lua_runtime::completed, &rig.tasks, [&] { done = true; });
    // The loop burns 0.2 s of processor time inside Lua, which keeps the chunk busy long enough
    // for the next check to see it running after the call has returned.
    rig.api->sapi_run_lua_code("local t = os.clock() while os.clock() - t < 0.2 do end");
    EXPECT_TRUE(rig.runtime.is_running());
    // Refused while the first runs: the state is never used by two threads.
    rig.api->sapi_run_lua_code("y = 2");
    QElapsedTimer clock;
    clock.start();
    // Events have to be processed here for a queued completed signal to reach the lambda. The 20 s
    // bound turns a lost signal into a failed check instead of a hang.
    while (!done && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(rig.console.lines.isEmpty());
}

// Operation names are matched without regard to case, as "SHOW" and "Delete" show. For delete and
// edit, the first entry of the list names the element, and without it the call reports an error
// and returns false.
TEST(sapi_widget, operations_in_window_and_batch_mode)
{
    sapi_rig rig;
    EXPECT_TRUE(rig.api->sapi_widget("main", "SHOW", {}, {}));
    EXPECT_TRUE(rig.api->sapi_widget("scripting", "hide", {}, {}));
    EXPECT_TRUE(rig.api->sapi_widget("scripting", "add", {"button", "b1"}, {}));
    EXPECT_TRUE(rig.api->sapi_widget("scripting", "edit", {"b1"}, {{"value", "7"}}));
    EXPECT_TRUE(rig.api->sapi_widget("scripting", "Delete", {"b1"}, {}));
    EXPECT_FALSE(rig.api->sapi_widget("scripting", "delete", {}, {}));
    EXPECT_FALSE(rig.api->sapi_widget("scripting", "edit", {}, {}));
    EXPECT_FALSE(rig.api->sapi_widget("main", "move", {}, {}));
    // The three refused calls leave no trace here, so an operation is checked before the window is
    // touched.
    EXPECT_EQ(rig.window.calls,
              QStringList({"visible main 1", "visible scripting 0", "create scripting button,b1",
                           "update scripting b1 7", "remove scripting b1"}));
    EXPECT_EQ(rig.console.lines,
              QStringList({"error:Missing element identifier", "error:Missing element identifier",
                           "error:Unknown operation: move"}));

    sapi_rig batch(false);
    // In batch mode the known operations succeed without doing anything. Even delete and edit
    // without an identifier return true, although window mode refuses them; only an unknown name
    // still fails.
    for (const char* op : {"show", "hide", "add", "delete", "edit"}) {
        EXPECT_TRUE(batch.api->sapi_widget("main", op, {}, {})) << op;
    }
    EXPECT_FALSE(batch.api->sapi_widget("main", "move", {}, {}));
    EXPECT_TRUE(batch.window.calls.isEmpty());
}

TEST(sapi_media, video_and_pictures_go_to_the_windows_only_when_they_exist)
{
    sapi_rig rig;
    rig.api->sapi_play_video(QUrl("file:///v.mp4"), {});
    rig.api->sapi_view_image(QUrl("http://127.0.0.1:1/none.png"));
    EXPECT_EQ(rig.window.calls, QStringList({"video file:///v.mp4"}));
    EXPECT_EQ(rig.console.images, QList<QUrl>({QUrl("http://127.0.0.1:1/none.png")}));
    // The console is given the picture's address itself, and no image bytes have been recorded by
    // the time the call is back.
    EXPECT_TRUE(rig.console.image_bytes.isEmpty());

    sapi_rig batch(false);
    batch.api->sapi_play_video(QUrl("file:///v.mp4"), {});
    batch.api->sapi_view_image(QUrl("file:///i.png"));
    EXPECT_TRUE(batch.window.calls.isEmpty());
    EXPECT_TRUE(batch.console.images.isEmpty());
}

TEST(sapi_media, sounds_end_without_a_device_or_a_file)
{
    sapi_rig rig(false);
    QElapsedTimer clock;
    clock.start();
    // Tones that make no sound are not waited for: this one would last a minute.
    rig.api->sapi_play_beep({{1000.0F, 0.0F}, {-1.0F, 60.0F}});
    // The first tone has no length and the second has a negative frequency, two cases for which
    // beep_samples gives no samples. Waiting out the second one's 60 s would break the 30 s bound.
    EXPECT_LT(clock.elapsed(), 30000);
    // Whatever audio output this machine has, a short tone's wait ends.
    clock.start();
    // The bound below covers this tone and both missing files together, since the clock was
    // restarted just before them.
    rig.api->sapi_play_beep({{440.0F, 0.05F}});
    rig.api->sapi_play_sound(rig.dir.filePath("missing.wav"), false);
    rig.api->sapi_play_sound(rig.dir.filePath("missing.wav"), true);
    EXPECT_LT(clock.elapsed(), 30000);
    // A missing file never reaches Qt's sample cache, which could hang at exit over it.
    EXPECT_EQ(rig.log.filter(QStringLiteral("Sound file not found")).size(), 2) << rig.log.join('\n').toStdString();
}

TEST(sapi_settings_and_waits, settings_sleep_and_wait)
{
    sapi_rig rig;
    // The second argument is returned only while the key is unset. After the set below, the same
    // default of 5 gives way to the stored "v".
    EXPECT_EQ(rig.api->sapi_settings_get("Group/key", 5).toInt(), 5);
    rig.api->sapi_settings_set("Group/key", "v");
    EXPECT_EQ(rig.api->sapi_settings_get("Group/key", 5).toString(), "v");

    bool timer_ran = false;
    // Due at 100 ms, well inside the 500 ms sleep, so it can fire only if the sleep keeps the
    // event loop going.
    QTimer::singleShot(100, [&] { timer_ran = true; });
    QElapsedTimer clock;
    clock.start();
    rig.api->sapi_sleep(0.5F);
    // 50 ms less than the 500 ms asked for, which leaves room for a timer that fires slightly
    // early.
    EXPECT_GE(clock.elapsed(), 450);
    EXPECT_TRUE(timer_ran);  // events flowed during the sleep
    // A negative length and a NaN must both simply return; sleep_milliseconds maps each of them to
    // 0.
    rig.api->sapi_sleep(-1.0F);
    rig.api->sapi_sleep(std::nanf(""));

    int rounds = 0;
    // The wait goes on while the condition holds and stops at the first false: rounds becomes 1
    // and 2 (true), then 3 (false), so the condition is called exactly three times.
    rig.api->sapi_wait([&] { return ++rounds < 3; });
    EXPECT_EQ(rounds, 3);
}

TEST(sapi_tasks, add_device_and_export_of_a_plain_line)
{
    sapi_rig rig;
    rig.encrypt = false;
    rig.api->sapi_add_device("10.0.0.5", 34567, "admin", "secret");
    ASSERT_EQ(rig.added.size(), 1);
    EXPECT_TRUE(rig.added[0].ident.startsWith('{'));
    EXPECT_EQ(rig.added[0].endpoint.mtype, 0);
    EXPECT_FALSE(rig.added[0].endpoint.password_encrypted);
    const QString path = rig.dir.filePath("out.csv");
    // In the exported line, port 34567 and user admin come out as empty fields. The field before
    // the password is 0 because the password is in the clear; the next test finds 1 there for an
    // encrypted one.
    EXPECT_EQ(rig.api->sapi_devices_export(path, true), 1U);
    // The empty name stands after two separators, which the importer reads as one empty field.
    EXPECT_EQ(test_support::read_file(path), ",,,10.0.0.5,,,0,secret\n");
}

TEST(sapi_tasks, export_protects_passwords_and_quotes_fields)
{
    sapi_rig rig;
    // The comma and the quote are both special in CSV, so this password would disturb the line if
    // it were written out bare.
    rig.api->sapi_add_device("10.0.0.6", 80, "root", "p,\"w");
    const QString path = rig.dir.filePath("out.csv");
    ASSERT_EQ(rig.api->sapi_devices_export(path, true), 1U);
    const QByteArray text = test_support::read_file(path);
    EXPECT_FALSE(text.contains("p,\"w"));
    // A plain split is enough here because Base64 text contains no comma. trimmed() takes off the
    // line end, which would otherwise stick to the last field.
    const QList<QByteArray> fields = text.trimmed().split(',');
    ASSERT_GE(fields.size(), 6);
    EXPECT_EQ(fields[fields.size() - 2], "1");
    EXPECT_EQ(envelope_decrypt(QByteArray::fromBase64(fields.last()), export_password_key(*rig.config)), "p,\"w");

    // It reads back as the same device, its password opened with the key.
    const csv_import_result back = import_csv(path);
    ASSERT_FALSE(back.failed);
    ASSERT_EQ(back.entries.size(), 1U);
    const csv_decrypted_entry opened = csv::decrypt_csv_entry(back.entries.front(), export_password_key(*rig.config));
    EXPECT_TRUE(opened.error.isEmpty());
    EXPECT_EQ(opened.ep.host, "10.0.0.6");
    EXPECT_EQ(opened.ep.port, 80);
    EXPECT_EQ(opened.ep.password, "p,\"w");

    // A name that holds the separator is quoted, so it reads back as one field.
    rig.encrypt = false;
    // The first device has to go, or the export below would hold two entries. The file at path is
    // replaced, not appended to, as the single entry read back shows.
    rig.tasks.clear();
    endpoint named;
    named.name = "hall, east";
    named.host = "10.0.0.7";
    named.port = 34567;
    named.user = "admin";
    named.password = "x";
    rig.tasks.add_flow("{n}")->set_param("selected", true);
    rig.tasks.flow("{n}")->set_param("endpoint", QVariant::fromValue(named));
    ASSERT_EQ(rig.api->sapi_devices_export(path, true), 1U);
    const csv_import_result named_back = import_csv(path);
    ASSERT_EQ(named_back.entries.size(), 1U);
    EXPECT_EQ(named_back.entries.front().name, "hall, east");
}

TEST(sapi_tasks, import_is_the_task_file_import_and_tells_the_status_bar)
{
    sapi_rig rig;
    rig.imported = 2;
    EXPECT_EQ(rig.api->sapi_devices_import("list.csv"), 2U);
    EXPECT_EQ(rig.imports, QStringList({"list.csv"}));
    EXPECT_EQ(rig.window.calls, QStringList({"status Imported 2 tasks"}));
    sapi_rig batch(false);
    // The batch rig keeps its default import result, so the count is 0, and no status message is
    // sent.
    EXPECT_EQ(batch.api->sapi_devices_import("list.csv"), 0U);
    EXPECT_TRUE(batch.window.calls.isEmpty());
}

TEST(sapi_tasks, export_without_a_selection)
{
    sapi_rig rig;
    const QString path = rig.dir.filePath("none.csv");
    EXPECT_EQ(rig.api->sapi_devices_export(path, false), 0U);
    EXPECT_EQ(rig.window.calls, QStringList({"warning No tasks: No selected tasks to export"}));
    // With true, an empty export again returns 0 but adds no second warning, and neither call
    // creates the file.
    EXPECT_EQ(rig.api->sapi_devices_export(path, true), 0U);
    EXPECT_EQ(rig.window.calls.size(), 1);
    EXPECT_FALSE(QFile::exists(path));
    rig.api->sapi_add_device("h", 1, "u", "p");
    // There is a device to export this time, but the folder does not exist, so the failed write is
    // reported as 0 devices.
    EXPECT_EQ(rig.api->sapi_devices_export(rig.dir.filePath("no/such/folder/x.csv"), true), 0U);
}

TEST(sapi_tasks, clear_and_scan_refuse_while_a_flow_runs)
{
    sapi_rig rig;
    rig.api->sapi_add_device("h", 1, "u", "p");
    start_running(rig.tasks, rig.added[0].ident);
    // A refused clear changes neither side: the table is not cleared and the flow stays in the
    // manager.
    EXPECT_FALSE(rig.api->sapi_devices_clear());
    EXPECT_EQ(rig.table.cleared, 0);
    EXPECT_EQ(rig.tasks.flow_count(), 1);
    // Scan reports the refusal by throwing a QString, where clear returns false, and it does so
    // before a scan is started.
    EXPECT_THROW(rig.api->sapi_devices_scan(), QString);
    EXPECT_EQ(rig.scans, 0);

    // A second rig is used because the flow in the first one still counts as running.
    sapi_rig idle;
    idle.api->sapi_add_device("h", 1, "u", "p");
    EXPECT_TRUE(idle.api->sapi_devices_clear());
    EXPECT_EQ(idle.table.cleared, 1);
    EXPECT_EQ(idle.tasks.flow_count(), 0);
}

TEST(sapi_tasks, scan_waits_for_the_import_and_counts_the_lines)
{
    sapi_rig rig;
    rig.api->sapi_add_device("h", 1, "u", "p");
    // The hook returns at once and the device arrives 50 ms later from a timer, so the scan call
    // has to keep processing events until scan_done is set. The result of 2 is the device added
    // beforehand plus the one found.
    rig.on_scan = [&] {
        QTimer::singleShot(50, [&] {
            rig.api->sapi_add_device("found", 34567, "admin", "");
            rig.scan_done = true;
        });
    };
    EXPECT_EQ(rig.api->sapi_devices_scan(), 2U);
    EXPECT_EQ(rig.scans, 1);
}

TEST(sapi_tasks, pack_list_and_plugins)
{
    sapi_rig rig;
    rig.packs = QStringList{"/p/a.tqpack", "/p/x.tqpack.tqpack", "/p/plain", "/p/B.TQPACK"};
    // Exactly one lower-case suffix is removed: "x.tqpack.tqpack" keeps its inner one, and
    // "B.TQPACK" stays whole because the match is case-sensitive.
    EXPECT_EQ(rig.api->sapi_pack_list(), QStringList({"/p/a", "/p/x.tqpack", "/p/plain", "/p/B.TQPACK"}));

    // Real plug-in files: one that loads and one that is no plug-in; built-in records are left out.
    plugin_folder folder;
    plugins::loader loader;
    ASSERT_EQ(loader.load_file(folder.add("valid_plugin")), "test.valid");
    const QString broken = folder.add("no_interface_plugin");
    // A failed load returns an empty ident, but the loader still keeps a record of the file, which
    // is why two records are expected below.
    EXPECT_TRUE(loader.load_file(broken).isEmpty());
    struct builtin : plugins::core_functions {
        unsigned version() const override { return 3; }
    } core;
    loader.register_builtin("Core functions", &core);

    // No loader has been set in the rig yet, and the answer to that is an empty list.
    EXPECT_TRUE(rig.api->sapi_plugins().isEmpty());
    rig.loader_in_use = &loader;
    const auto records = rig.api->sapi_plugins();
    ASSERT_EQ(records.size(), 2);
    QStringList seen;
    for (const auto& r : records) {
        // Only the file name is compared, as the directory depends on where plugin_folder puts its
        // files.
        seen.append(QStringLiteral("%1|%2|%3")
                        .arg(r.value("ident").toString(), QFileInfo(r.value("filename").toString()).fileName(),
                             r.value("status").toString()));
    }
    // Sorting frees the test from the order of the records. The failed plug-in's ident is not
    // fixed here, so its entry is matched by file name and status alone.
    seen.sort();
    EXPECT_EQ(seen.first(), "test.valid|libvalid_plugin.so|" + plugins::loader::status_text(plugins::loader::loaded));
    EXPECT_TRUE(
        seen.last().contains("libno_interface_plugin.so|" + plugins::loader::status_text(plugins::loader::failed)))
        << seen.last().toStdString();
}
