// The window against simulated devices and the simulated update service: a task file imported
// through the (answered) file dialog, "Update online" with every row following its device live
// and ending as the batch run ends for the same devices, what the actions do while tasks run,
// the status bar and the rows in the language chosen during a run, the window's layout kept
// across a restart, a close of the window that another window outlives, and a quit while the
// cache cannot be written.
#include "model/table/main_model.h"
#include "sample_rows.h"
#include "ui/help.h"
#include "support/file_bytes.h"
#include "support/lock_holder.h"
#include "support/pack_writer.h"
#include "support/program_copy.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QSplitter>
#include <QToolBar>

namespace {

using test_support::devsim_device;
using test_support::wait_until;
using ui_test::window_fixture;

class window_mode_test : public window_fixture {
protected:
    QString final_status(const QString& ident)
    {
        main_model* m = c->flows().table_model();
        for (int row = 0; row < m->rowCount(); ++row)
            if (m->at(row).ident == ident)
                return m->at(row).status;
        return {};
    }

    // The flow idents of the table, in row order.
    QStringList idents()
    {
        QStringList out;
        for (int row = 0; row < c->flows().table_model()->rowCount(); ++row)
            out.append(c->flows().table_model()->at(row).ident);
        return out;
    }

    bool tasks_done() const { return events.contains(QStringLiteral("tasks_done")); }

    // The window online with two devices listed, not yet run, whose updates take a while each.
    void list_two_slow_devices()
    {
        ASSERT_TRUE(devsim.start_random(2, [](QList<devsim_device>& d) {
            for (devsim_device& x : d) {
                x.faults.insert(QStringLiteral("progress_interval_ms"), 40);
                x.faults.insert(QStringLiteral("upgrade_reboot"), false);
            }
        })) << devsim.error().toStdString();
        ASSERT_TRUE(start_service());
        script.remember = true;
        ASSERT_TRUE(start_windows(false, true));
        for (const devsim_device& d : devsim.devices())
            add(d);
    }

    // The window online with one device in its flash task: its install reports its progress
    // slowly. From here on quits counts the window's quit signals.
    void flash_one_slow_device()
    {
        ASSERT_TRUE(devsim.start_random(1, [](QList<devsim_device>& d) {
            d[0].faults.insert(QStringLiteral("progress_interval_ms"), 150);
            d[0].faults.insert(QStringLiteral("upgrade_reboot"), false);
        })) << devsim.error().toStdString();
        ASSERT_TRUE(start_service());
        script.remember = true;
        ASSERT_TRUE(start_windows(false, true));
        script.calls.clear();
        QObject::connect(&w(), &main_window::quit, &view, [this] { ++quits; });
        flashed = add(devsim.device(0));
        action("act_run")->trigger();
        ASSERT_TRUE(wait_until(
            [&] { return final_status(flashed).startsWith(QStringLiteral("Upgrading: ")) || tasks_done(); }, 60000));
        ASSERT_FALSE(tasks_done()) << final_status(flashed).toStdString();
    }

    int quits = 0;
    QString flashed;  // the row of flash_one_slow_device
};

}  // namespace

TEST_F(window_mode_test, update_online_from_an_imported_file_shows_every_row_live_and_ends_as_the_batch_run)
{
    ASSERT_TRUE(devsim.start_random(5, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[2].faults.insert(QStringLiteral("drop_after_chunks"), 3);
    })) << devsim.error().toStdString();
    QJsonObject offers;
    offers.insert(devsim.device(3).serial, QJsonObject{{"status", "updated"}});
    ASSERT_TRUE(start_service(offers)) << service.error().toStdString();
    test_support::program_copy batch;
    ASSERT_TRUE(batch.ok());
    const QString csv = batch.task_file(devsim.devices(), {{0, QStringLiteral("wrong")}});

    script.remember = true;
    ASSERT_TRUE(start_windows(false, true));
    script.file_to_open = csv;
    action("act_import")->trigger();
    ASSERT_EQ(c->flows().table_model()->rowCount(), 5);
    follow_rows();
    action("act_run")->trigger();
    ASSERT_TRUE(wait_until([this] { return tasks_done(); }, 60000));
    EXPECT_EQ(status_text(), QStringLiteral("All tasks completed"));
    EXPECT_TRUE(action("act_run")->isEnabled());

    // Rows in file order: the devices of the file.
    const QStringList rows = idents();
    QStringList finals;
    for (int i = 0; i < 5; ++i) {
        const QString ident = rows.at(i);
        finals.append(final_status(ident));
        EXPECT_EQ(c->flows().table_model()->at(i).display, devsim.device(i).id) << i;
        EXPECT_EQ(finals.at(i), statuses.value(ident).last()) << i;
    }
    for (int i : {1, 4}) {
        EXPECT_EQ(finals.at(i), QStringLiteral("Done upgrading")) << i;
        // The row went through checking, downloading, sending and upgrading on its way.
        const QStringList seen = statuses.value(rows.at(i));
        EXPECT_TRUE(seen.contains(QStringLiteral("Checking updates..."))) << seen.join(" / ").toStdString();
        EXPECT_FALSE(seen.filter(QStringLiteral("Uploading: ")).isEmpty()) << seen.join(" / ").toStdString();
        EXPECT_EQ(c->flows().table_model()->at(i).colour, QColor(220, 255, 225));
        EXPECT_FALSE(c->flows().table_model()->at(i).serial.isEmpty());
    }
    EXPECT_TRUE(finals.at(0).contains(QStringLiteral("Incorrect login or password"))) << finals.at(0).toStdString();
    EXPECT_EQ(c->flows().table_model()->at(0).colour, QColor(255, 225, 220));
    EXPECT_TRUE(finals.at(2).startsWith(QStringLiteral("Failed to upgrade: "))) << finals.at(2).toStdString();
    EXPECT_EQ(finals.at(3), QStringLiteral("Updates not found"));
    // The screenshot program shows these texts in the colours the program paints them in.
    for (int i = 0; i < 5; ++i)
        for (const ui_test::sample_row& sample : ui_test::sample_rows)
            if (finals.at(i) == QLatin1String(sample.status)) {
                EXPECT_EQ(c->flows().table_model()->at(i).colour, sample.colour) << sample.status;
            }

    // The same file through --batch ends every device with the same text (the log writes the
    // service's answer in lower case: "No updates for the <serial>: updates not found").
    stop_windows();
    ASSERT_EQ(batch.run({QStringLiteral("--batch"), csv}, service.installation_environment()), 2)
        << batch.output.toStdString();
    const QStringList lines = batch.output.split(QLatin1Char('\n'));
    for (int i = 0; i < 5; ++i) {
        bool found = false;
        for (const QString& l : lines)
            if (l.contains(finals.at(i), Qt::CaseInsensitive) &&
                (l.contains(devsim.device(i).id) || l.contains(devsim.device(i).serial)))
                found = true;
        EXPECT_TRUE(found) << i << ": " << finals.at(i).toStdString();
    }
}

TEST_F(window_mode_test, while_tasks_run_scan_is_refused_run_tasks_adds_nothing_and_firmware_actions_are_off)
{
    ASSERT_NO_FATAL_FAILURE(list_two_slow_devices());
    action("act_run")->trigger();
    ASSERT_GT(c->flows().task_manager().running_count(), 0u);

    for (const char* name : {"act_force_update", "act_apply_pack", "act_run", "act_fetch_only", "act_import"})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
    EXPECT_TRUE(action("act_run_tasks")->isEnabled());
    EXPECT_TRUE(action("act_scan")->isEnabled());

    action("act_scan")->trigger();
    EXPECT_EQ(
        script.of(QStringLiteral("message 1|The queue is busy|Unable to run scan while the queue is active.")).size(),
        1);
    QList<int> queued;
    for (const QString& ident : c->flows().task_manager().flow_idents())
        queued.append(c->flows().task_manager().flow(ident)->queue_size());
    const quint32 running = c->flows().task_manager().running_count();
    action("act_run_tasks")->trigger();
    QList<int> after;
    for (const QString& ident : c->flows().task_manager().flow_idents())
        after.append(c->flows().task_manager().flow(ident)->queue_size());
    EXPECT_EQ(after, queued);
    EXPECT_EQ(c->flows().task_manager().running_count(), running);

    ASSERT_TRUE(wait_until([this] { return tasks_done(); }, 60000));
    EXPECT_TRUE(action("act_force_update")->isEnabled());
    EXPECT_TRUE(action("act_apply_pack")->isEnabled());
    // Each device was flashed once.
    for (const devsim_device& d : devsim.devices())
        EXPECT_TRUE(latest_upload(d.id).value(QStringLiteral("complete")).toBool()) << d.id.toStdString();
}

TEST_F(window_mode_test, a_language_switch_makes_the_status_bar_and_the_rows_first_texts_again)
{
    ASSERT_NO_FATAL_FAILURE(list_two_slow_devices());
    const QString english = QStringLiteral("English (American English)");
    const QString russian = QStringLiteral("Russian (русский)");
    // Each row's Info and Operation columns.
    const auto rows = [this] {
        QStringList out;
        const main_model* m = c->flows().table_model();
        for (int row = 0; row < m->rowCount(); ++row)
            out.append(m->at(row).summary + QStringLiteral(" | ") + m->at(row).status);
        return out;
    };
    // Rows not yet run show their first texts in each language as it is chosen.
    const struct {
        QString language;
        QString rows;
    } switches[] = {
        {russian, QString::fromUtf8("Нет сведений | Добавлено")},
        {english, QStringLiteral("No information | Added")},
        {russian, QString::fromUtf8("Нет сведений | Добавлено")},
    };
    for (const auto& s : switches) {
        choose_language(s.language);
        EXPECT_EQ(rows(), QStringList({s.rows, s.rows})) << s.language.toStdString();
    }

    // The run's message, made in Russian, comes again in English.
    action("act_run")->trigger();
    ASSERT_GT(c->flows().task_manager().running_count(), 0u);
    EXPECT_TRUE(status_text().startsWith(QString::fromUtf8("Выполняется заданий: "))) << status_text().toStdString();
    choose_language(english);
    EXPECT_TRUE(status_text().startsWith(QStringLiteral("Running tasks: "))) << status_text().toStdString();
    ASSERT_TRUE(wait_until([this] { return tasks_done(); }, 60000));
    EXPECT_EQ(status_text(), QStringLiteral("All tasks completed"));
    choose_language(russian);
    EXPECT_EQ(status_text(), QString::fromUtf8("Все задания выполнены"));
    // A message the bar no longer shows does not come back.
    find<QStatusBar>("statusbar")->clearMessage();
    choose_language(english);
    EXPECT_EQ(status_text(), QString());
}

TEST_F(window_mode_test, columns_splitter_and_window_state_persist_across_a_restart)
{
    script.remember = true;
    ASSERT_TRUE(start_windows());
    w().resize(700, 480);
    windows->set_toolbar_visible(QStringLiteral("actions"), true);
    windows->set_log_visible(true);
    QApplication::processEvents();
    windows->show_columns({QStringLiteral("display:150"), QStringLiteral("serial:90"), QStringLiteral("status")});
    table()->horizontalHeader()->moveSection(1, 0);  // Serial left of Device
    find<QSplitter>("splitter")->setSizes({250, 100});
    QApplication::processEvents();
    const QList<int> split = find<QSplitter>("splitter")->sizes();
    stop_windows();

    ASSERT_TRUE(start_windows());
    QApplication::processEvents();
    EXPECT_EQ(w().size(), QSize(700, 480));
    EXPECT_FALSE(find<QToolBar>("fastbar")->isHidden());
    EXPECT_FALSE(log_list()->isHidden());
    EXPECT_EQ(find<QSplitter>("splitter")->sizes(), split);
    ASSERT_EQ(table()->model()->columnCount(), 3);
    EXPECT_EQ(table()->columnWidth(0), 150);
    EXPECT_EQ(table()->columnWidth(1), 90);
    EXPECT_EQ(table()->horizontalHeader()->visualIndex(1), 0);
}

TEST_F(window_mode_test, quit_and_close_while_a_device_is_flashed_ask_first_and_no_lets_the_upload_end)
{
    ASSERT_NO_FATAL_FAILURE(flash_one_slow_device());

    // Asked, answered No: the program keeps running, from the action and from the window's close.
    script.answer = front_end::answer::no;
    action("act_quit")->trigger();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(w().close());
    EXPECT_TRUE(w().isVisible());
    const QStringList asked = script.of(QStringLiteral("ask Quit|"));
    ASSERT_EQ(asked.size(), 2) << script.calls.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(asked.at(0), QStringLiteral("ask Quit|1 device(s) are being flashed."));

    // Answered Yes: the program quits (here, where the process goes on, the upload under way
    // is not cut off).
    script.answer = front_end::answer::yes;
    action("act_quit")->trigger();
    EXPECT_EQ(quits, 1);

    // The upload that No left running ended whole.
    ASSERT_TRUE(wait_until([this] { return tasks_done(); }, 60000));
    EXPECT_EQ(final_status(flashed), QStringLiteral("Done upgrading"));
    EXPECT_TRUE(latest_upload(devsim.device(0).id).value(QStringLiteral("complete")).toBool());

    // Nothing is flashed: Quit quits without a question.
    script.calls.clear();
    action("act_quit")->trigger();
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(script.of(QStringLiteral("ask ")).isEmpty()) << script.calls.join(QLatin1Char('\n')).toStdString();
}

// The help window stays open when the main window is closed during a flash: the program goes on,
// so nothing is asked and nothing cut off; the upload ends whole.
TEST_F(window_mode_test, closing_the_window_while_another_window_keeps_the_program_running_asks_nothing)
{
    ASSERT_NO_FATAL_FAILURE(flash_one_slow_device());
    action("act_help")->trigger();
    ASSERT_TRUE(windows->help_window()->isVisible());

    script.calls.clear();
    EXPECT_TRUE(w().close());
    EXPECT_FALSE(w().isVisible());
    EXPECT_TRUE(script.of(QStringLiteral("ask ")).isEmpty()) << script.calls.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(c->commands().exit_requested());
    ASSERT_TRUE(wait_until([this] { return tasks_done(); }, 60000));
    EXPECT_EQ(final_status(flashed), QStringLiteral("Done upgrading"));
    EXPECT_TRUE(latest_upload(devsim.device(0).id).value(QStringLiteral("complete")).toBool());
}

// Another program keeps the cache file locked: the firmware of a run waits to be added to it
// when the user quits. The program ends at once, without the additions (the firmware is
// downloaded again when it is needed), and the log says so.
TEST_F(window_mode_test, quitting_drops_the_cache_additions_that_wait_for_another_programs_lock)
{
    ASSERT_TRUE(devsim.start_random(3, test_support::core_fixture_quick)) << devsim.error().toStdString();
    QJsonObject offers;
    const char* const firmware[] = {"fw_a", "fw_b", "fw_c"};
    for (int i = 0; i < 3; ++i)
        offers.insert(devsim.device(i).serial, pending(QLatin1String(firmware[i])));
    ASSERT_TRUE(start_service(offers,
                              QJsonObject{{"firmware",
                                           QJsonObject{{"fw_a", QJsonObject{{"size", 60000}, {"seed", 1}}},
                                                       {"fw_b", QJsonObject{{"size", 50000}, {"seed", 2}}},
                                                       {"fw_c", QJsonObject{{"size", 40000}, {"seed", 3}}}}}}))
        << service.error().toStdString();
    const QString cache = program_file(QStringLiteral("cache.tqpack"));
    ASSERT_TRUE(test_packs::pack_writer(3, firmware_pack::kind_cache).save(cache));
    ASSERT_TRUE(test_support::write_file(program_file(QStringLiteral("tq.config")), "[General]\ncache_lock_wait=30\n"));
    test_support::lock_holder other(cache);
    ASSERT_TRUE(other.held());
    script.remember = true;
    ASSERT_TRUE(start_windows(false, true));
    for (const devsim_device& d : devsim.devices())
        add(d);
    action("act_run")->trigger();
    ASSERT_TRUE(wait_until([this] { return tasks_done(); }, 60000));
    ASSERT_EQ(log.filter(QStringLiteral("Got data for requested version")).size(), 3) << log.join('\n').toStdString();

    QObject::connect(&w(), &main_window::quit, &view, [this] { ++quits; });
    action("act_quit")->trigger();
    EXPECT_EQ(quits, 1);
    QElapsedTimer ending;
    ending.start();
    stop_windows();
    // Far within the minute an addition waits for the lock.
    EXPECT_LT(ending.elapsed(), 30000);
    EXPECT_EQ(log.filter(QStringLiteral("Firmware cached")).size(), 0) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("Firmware additions to the cache left undone as the program ended: 3. Their "
                                        "firmware is downloaded again when needed."))
                  .size(),
              1)
        << log.join('\n').toStdString();
    other.release();
    EXPECT_EQ(quint8(test_support::read_file(cache).at(6)), 0);
}
