/*
 * Turns the core's requests into Qt windows and hands what the user does in them to the core's
 * command slots. The constructor prepares resources and translations, attach() stores the core,
 * and create_windows() then builds the main window, the console and the dialogs, so it must come
 * after attach(). Many requests test their window pointer first and are dropped while that window
 * does not exist; console output goes to the log or to standard output instead. close_windows(),
 * which the destructor also calls, saves the console's layout and deletes the windows, leaving
 * these pointers empty.
 */
#include "ui/window_front_end.h"

#include "core/command_executor.h"
#include "core/core.h"
#include "core/core_constants.h"
#include "core/flow_runner.h"
#include "core/service_link.h"
#include "core/start_up.h"
#include "core/tool_log.h"
#include "core/window_commands.h"
#include "model/items/settings_groups_model.h"
#include "model/log/log_history.h"
#include "model/program/file_filters.h"
#include "model/program/settings_store.h"
#include "scripting/event_handler.h"
#include "scripting/password_args.h"
#include "scripting/sapi.h"
#include "ui/about.h"
#include "ui/apply_pack.h"
#include "ui/cmdline.h"
#include "ui/help.h"
#include "ui/main_window.h"
#include "ui/port_setup.h"
#include "ui/problem_report.h"
#include "ui/settings_window.h"
#include "ui/splash.h"
#include "ui/task_edit.h"
#include "ui/translations.h"
#include "ui/usage_warning.h"
#include "ui/videoplayer.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

// The icons and pictures live in a static library: their registration must be asked for, and
// from outside any namespace.
static void init_resources()
{
    // A linker takes from a static library only the object files something refers to; this call is
    // that reference.
    Q_INIT_RESOURCE(ui_resources);
}

namespace {

// The console's layout, as hexadecimal text of Qt's saved bytes.
const QString key_console_geometry = QStringLiteral("Console/geometry");
const QString key_console_state = QStringLiteral("Console/state");

// Whether a window besides `closing` keeps the program running once `closing` is closed: one
// that is shown and quits on close, as Qt counts them for its last window.
bool other_window_open(const QWidget* closing)
{
    // A window with a parent does not count, so a main window that has only its own child dialogs
    // open is still the last one. A minimized window does count, as isVisible() stays true for it.
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != closing && w->isVisible() && w->parentWidget() == nullptr && w->testAttribute(Qt::WA_QuitOnClose))
            return true;
    return false;
}

}  // namespace

window_front_end::window_front_end(dialogs modal) : modal_(std::move(modal))
{
    init_resources();
    register_translations();
}

window_front_end::~window_front_end()
{
    // A second run after an explicit close_windows() finds the pointers empty and the list of
    // players cleared, and so does not touch the core. Without that earlier call the core must
    // still be alive here, because saving the console's layout uses its settings.
    close_windows();
}

void window_front_end::attach(core& c)
{
    // Only the address is kept: the core is not owned here and has to live until close_windows()
    // has run.
    core_ = &c;
}

void window_front_end::close_windows()
{
    // core_ needs no test in this branch: the console is made by create_console(), which already
    // uses the core.
    if (console_) {
        settings_store& settings = core_->start().settings();
        // The saved geometry is raw bytes; as hexadecimal digits it can be stored as plain text,
        // so the bytes 01 D9 become "01d9". create_console() turns them back with fromHex().
        settings.setValue(key_console_geometry, QString::fromLatin1(console_->saveGeometry().toHex()));
        settings.setValue(key_console_state, QString::fromLatin1(console_->saveState().toHex()));
        console_.reset();
    }
    // The window goes before the model that set_groups_model() gave it, so it is never left with a
    // pointer to a deleted model.
    settings_window_.reset();
    settings_groups_.reset();
    // A closed player deletes itself with the next pass of the event loop, which may not come
    // any more: the ones still here go now.
    for (const QPointer<videoplayer>& player : players_) {
        // The pointer is null if the player has been closed and deleted since it was listed.
        if (player) {
            player->close();
            // Deleting an object also removes the events still posted for it, so the deletion that
            // close() has put in the queue cannot strike a second time.
            delete player.data();
        }
    }
    players_.clear();
    about_.reset();
    apply_pack_.reset();
    problem_report_.reset();
    port_setup_.reset();
    task_edit_.reset();
    if (main_window_) {
        // The program ends already: nothing is left to ask, nor to quit.
        main_window_->set_quit_check({});
        // Cuts off every receiver of this signal, among them the lambda in connect_main_window()
        // that calls on_window_quit(). It has to come before the close() below.
        QObject::disconnect(main_window_.get(), &main_window::closed, nullptr, nullptr);
        // The history's callbacks hold the bare window pointer, so they must be gone before the
        // window is deleted.
        if (core_ != nullptr)
            core_->log().history().detach(main_window_.get());
        // Quitting from the menu leaves the window open; closing it saves the layout.
        if (main_window_->isVisible())
            main_window_->close();
        main_window_.reset();
    }
    help_.reset();
    splash_.reset();
}

void window_front_end::show_progress(const QString& text, quint64 step, quint64 total)
{
    // The first report makes the splash and shows it; later ones only update it. No core is
    // needed, so progress can be reported before attach().
    if (!splash_) {
        splash_ = std::make_unique<splash>();
        splash_->show();
    }
    splash_->show_progress(text, step, total);
}

void window_front_end::create_windows()
{
    main_window_ = std::make_unique<main_window>(&core_->start().settings(), &core_->quick_actions(), modal_);
    main_window* w = main_window_.get();
    log_history& history = core_->log().history();
    // The window pointer is also the key of this view in the history: log_filters(),
    // set_log_filters() and close_windows() find it again by the same pointer.
    history.attach(
        w, {}, [w](const QString& text) { w->append_log_item(text); },
        [w, &history] {
            // Lets the history fill the window again, with one function that appends a line and
            // one that clears the log. Capturing history by reference is valid after this method
            // ends, since it is bound to the core's object and not to a local one.
            history.replay(
                w, [w](const QString& text) { w->append_log_item(text); }, [w] { w->clear_log(); });
        },
        true);
    connect_main_window();
    w->subscribe({}, &core_->commands().events());
    w->set_model(&core_->flows().device_table());
    // Offline mode and a missing installation switch the service off before the window exists.
    w->set_offline(core_->service().service_client().disabled());
    create_console();
    create_dialogs();
}

void window_front_end::create_console()
{
    settings_store& settings = core_->start().settings();
    console_ = std::make_unique<cmdline>(&settings, modal_);
    cmdline* con = console_.get();
    // With nothing stored yet the bytes are empty; restoreGeometry() then returns false and the
    // console keeps the size it was built with.
    con->restoreGeometry(QByteArray::fromHex(settings.value(key_console_geometry).toByteArray()));
    con->restoreState(QByteArray::fromHex(settings.value(key_console_state).toByteArray()));
    command_executor* commands = &core_->commands();
    // A password given to a command, also through an alias, is never shown.
    con->set_line_display([commands](const QString& line) {
        // The aliases are fetched anew for each line, so one defined after the console was made is
        // taken into account too.
        return scripting::mask_password_args(line, commands->processor().aliases());
    });
    QObject::connect(con, &cmdline::input, commands, &command_executor::execute_input_line);
    QObject::connect(con, &cmdline::script_requested, commands, &command_executor::run_script);
}

void window_front_end::create_dialogs()
{
    // The dialogs are made once and used again, so whatever an earlier use left in them has to be
    // reset or refilled on opening, as open_task_editor() and show_about() do.
    window_commands* c = &core_->window_slots();
    task_edit_ = std::make_unique<task_edit>(modal_);
    QObject::connect(task_edit_.get(), &task_edit::added, c, &window_commands::on_task_edit_added);
    QObject::connect(task_edit_.get(), &task_edit::edited, c, &window_commands::on_task_edit_edited);
    help_ = std::make_unique<help>(&core_->start().settings());
    QObject::connect(help_.get(), &help::cmd_clicked, c, &window_commands::on_help_cmd_clicked);
    about_ = std::make_unique<about>(&core_->commands().api(), core_->start().folders(), modal_);
    apply_pack_ = std::make_unique<apply_pack>();
    QObject::connect(apply_pack_.get(), &apply_pack::pack_accepted, c, &window_commands::on_apply_pack_accepted);
    port_setup_ = std::make_unique<port_setup>();
    problem_report_ = std::make_unique<problem_report>();
    create_settings_window();
}

// OK and Apply store the pages, then the core takes up what it uses.
void window_front_end::create_settings_window()
{
    settings_window_ = std::make_unique<settings::window>(&core_->start().settings(), &core_->quick_actions(),
                                                          core_->start().folders(), modal_);
    settings_groups_ = std::make_unique<settings_groups_model>();
    settings_window_->set_groups_model(settings_groups_.get());
    settings::window* s = settings_window_.get();
    window_commands* c = &core_->window_slots();
    // With c as the context object the connection ends as soon as either side is deleted, so
    // neither captured pointer is used after its object is gone.
    QObject::connect(s, &QDialog::accepted, c, [s, c] {
        s->store_settings();
        c->on_settings_accepted();
    });
    QObject::connect(s, &settings::window::applied, c, [s, c] {
        s->store_settings();
        c->on_settings_applied();
    });
}

void window_front_end::connect_main_window()
{
    main_window* w = main_window_.get();
    window_commands* c = &core_->window_slots();
    QObject::connect(w, &main_window::help, c, &window_commands::on_window_help);
    QObject::connect(w, &main_window::import, c, &window_commands::on_window_import);
    QObject::connect(w, &main_window::export_data, c, &window_commands::on_window_export);
    QObject::connect(w, &main_window::scan, c, &window_commands::on_window_scan);
    QObject::connect(w, &main_window::settings, c, &window_commands::on_window_settings);
    QObject::connect(w, &main_window::cmdline, c, &window_commands::on_window_cmdline);
    QObject::connect(w, &main_window::quit, c, &window_commands::on_window_quit);
    // Closing the last window quits as Quit does. Qt ends its event loop after it, but only from
    // inside the loop, and a script's command may hold the start-up, before the loop runs: the
    // main window's close that leaves no other window quits from anywhere, and the close of
    // another window that was left last quits from the loop.
    QObject::connect(w, &main_window::closed, c, [w, c] {
        // If the console is still open when the main window closes, nothing happens here and the
        // program goes on; closing the console afterwards ends it through lastWindowClosed below.
        if (!other_window_open(w))
            c->on_window_quit();
    });
    // The signal belongs to QGuiApplication: with a plain QCoreApplication, or none, the cast
    // gives null and no connection is made.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::lastWindowClosed, c, &window_commands::on_window_quit);
    w->set_quit_check([this](bool closing) { return may_quit(closing); });
    QObject::connect(w, &main_window::run_list, c, &window_commands::on_window_run_list);
    QObject::connect(w, &main_window::clear_list, c, &window_commands::on_window_clear_list);
    QObject::connect(w, &main_window::add_element, c, &window_commands::on_window_add_element);
    QObject::connect(w, &main_window::edit_element, c, &window_commands::on_window_edit_element);
    QObject::connect(w, &main_window::delete_element, c, &window_commands::on_window_delete_element);
    QObject::connect(w, &main_window::selection_request, c, &window_commands::on_window_selection_request);
    QObject::connect(w, &main_window::apply_pack, c, &window_commands::on_window_apply_pack);
    QObject::connect(w, &main_window::error_list, c, &window_commands::on_window_error_list);
    QObject::connect(w, &main_window::lang, c, &window_commands::on_window_lang);
    QObject::connect(w, &main_window::about, c, &window_commands::on_window_about);
    QObject::connect(w, &main_window::copy_status, c, &window_commands::on_window_copy_status);
    QObject::connect(w, &main_window::script_toolbar_action, c, &window_commands::on_window_script_toolbar_action);
    QObject::connect(w, &main_window::script_toolbar_btn, c, &window_commands::on_window_script_toolbar_btn);
    QObject::connect(w, &main_window::action_menu_executed, c, &window_commands::on_window_action_menu_executed);
    QObject::connect(w, &main_window::option_menu_executed, c, &window_commands::on_window_option_menu_executed);
}

// Decides whether the main window may close or the program may quit, and asks the user only if an
// upload or a confirmation is at stake. For a window that closes while another stays open, the
// answer quit merely lets it close: the lambda on main_window::closed then does not end the
// program.
main_window::quit_answer window_front_end::may_quit(bool closing)
{
    using quit_answer = main_window::quit_answer;
    // The program goes on with that window: nothing is cut off, nothing waited for.
    if (closing && other_window_open(main_window_.get()))
        return quit_answer::quit;
    flow_runner& flows = core_->flows();
    // The program waits for the confirmations of a first quit: the question said that quitting
    // again leaves them.
    if (flows.quitting())
        return quit_answer::quit;
    // Quitting ends the process before an upload under way is done, and leaves the device with
    // part of an image.
    namespace types = core_constants::task_types;
    const tasks::manager& manager = flows.task_manager();
    // Counts the flows that are running and have a flashing task as their current one, once each.
    // With one device flashing, a second whose flow is not running and a third running some other
    // task, the count is 1.
    int flashing = 0;
    for (const QString& ident : manager.flow_idents()) {
        const auto line = manager.flow(ident);
        if (!manager.is_running(ident) || !line || !line->has_current())
            continue;
        // Read only after the tests above have ruled out a missing flow and one that has no
        // current task.
        const QString& type = line->current_task().type();
        if (type == types::flash || type == types::apply_pack_firmware)
            ++flashing;
    }
    // A flashed device that the service has not confirmed yet is confirmed before the program
    // ends, as when a batch run is stopped.
    const int confirming = flows.lines_awaiting_confirmation();
    if (flashing == 0 && confirming == 0)
        return quit_answer::quit;
    // Both reasons can hold at once, so facts and consequences are gathered apart and joined with
    // blanks: the facts become the question's main text, the consequences its informative text.
    QStringList said;
    QStringList consequences;
    if (flashing > 0) {
        said.append(tr("%n device(s) are being flashed.", nullptr, flashing));
        consequences.append(tr("Their firmware uploads are cut short as the program ends."));
    }
    if (confirming > 0) {
        said.append(tr("%n flashed device(s) wait for their confirmation by the update service.", nullptr, confirming));
        const service_requests::request_bounds bounds = core_->service().confirmation_bounds();
        // The product is formed in 64 bits and before the division, so parts of a second add up
        // over the devices: 2 devices at 1500 ms give 3000 / 1000 = 3 s, where dividing first
        // would give 2.
        consequences.append(tr("The program confirms them first, one at a time: up to %1 s in all. Quitting again "
                               "leaves them unconfirmed.")
                                .arg(qint64(confirming) * bounds.total_ms / 1000));
    }
    consequences.append(tr("Quit anyway?"));
    // No is the preferred answer, and whatever comes back other than yes keeps the program
    // running.
    if (ask(tr("Quit"), said.join(QLatin1Char(' ')), consequences.join(QLatin1Char(' ')), false, answer::no) !=
        answer::yes)
        return quit_answer::stay;
    // What the quit waits for is what there is once the user has answered.
    return flows.lines_awaiting_confirmation() > 0 ? quit_answer::quit_keeping_window : quit_answer::quit;
}

void window_front_end::show_main_window()
{
    // Takes the window for granted: create_windows() must have run.
    main_window_->show();
}

void window_front_end::finish_splash()
{
    if (!splash_)
        return;
    // Over the main window once it is painted; the splash stays the front end's.
    QTimer::singleShot(500, splash_.get(), [this] {
        // The main window is looked up when the 500 ms are over, not when the timer is set. The
        // splash is the timer's context object, so if close_windows() deletes it in the meantime
        // this code does not run at all.
        if (main_window_)
            splash_->finish(main_window_.get());
        else
            splash_->close();
    });
}

front_end::usage_answer window_front_end::ask_usage_warning(const std::function<void()>& refused)
{
    usage_warning dialog(main_window_.get());
    // A refusal therefore runs the callback while this method is still active, before the caller
    // gets the result. The choice not to show the warning again is returned whichever way the user
    // answered.
    QObject::connect(&dialog, &QDialog::rejected, &dialog, refused);
    const int result = modal_.run(dialog);
    return {result == QDialog::Accepted, dialog.dont_show_again()};
}

void window_front_end::show_message(box kind, const QString& title, const QString& text)
{
    modal_.message(main_window_.get(), kind, title, text);
}

front_end::answer window_front_end::ask(const QString& title, const QString& text, const QString& informative,
                                        bool with_cancel, answer preferred)
{
    return modal_.ask(main_window_.get(), title, text, informative, with_cancel, preferred);
}

QString window_front_end::choose_file(const QString& title, int filter_kinds)
{
    return modal_.open_file(main_window_.get(), title, file_filters(filter_kinds));
}

QString window_front_end::choose_item(const QString& title, const QString& label, const QStringList& items, int current)
{
    return modal_.choose_item(main_window_.get(), title, label, items, current);
}

void window_front_end::copy_to_clipboard(const QString& text)
{
    // Names the ordinary clipboard; the separate mouse selection of X11 is left alone.
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void window_front_end::show_status_message(const scripting::status_text& text)
{
    // A message that comes while there is no main window is dropped, not kept for later. The other
    // requests to the main window below do the same, and the queries return an empty value.
    if (main_window_)
        main_window_->show_status_message(text);
}

void window_front_end::set_offline(bool offline)
{
    // A change reported before the window exists is not lost: create_windows() reads the state
    // from the service client itself.
    if (main_window_)
        main_window_->set_offline(offline);
}

void window_front_end::set_task_actions_locked(bool locked)
{
    if (main_window_)
        main_window_->set_task_actions_disabled(locked);
}

void window_front_end::set_log_visible(bool visible)
{
    if (main_window_)
        main_window_->set_log_visible(visible);
}

void window_front_end::clear_log()
{
    if (main_window_)
        main_window_->clear_log();
}

QStringList window_front_end::log_filters() const
{
    return main_window_ ? core_->log().history().filters(main_window_.get()) : QStringList();
}

void window_front_end::set_log_filters(const QStringList& filters)
{
    if (main_window_)
        core_->log().history().set_filters(main_window_.get(), filters);
}

void window_front_end::set_actions_menu_visible(bool visible)
{
    if (main_window_)
        main_window_->set_actions_menu_visible(visible);
}

void window_front_end::set_options_menu_visible(bool visible)
{
    if (main_window_)
        main_window_->set_options_menu_visible(visible);
}

void window_front_end::show_columns(const QStringList& layouts)
{
    if (!main_window_)
        return;
    QList<column_layout> columns;
    // Stays true only if every column has width 0: widths 0, 0, 0 keep it, while 0, 120, 0 clear
    // it for the whole table. An empty list leaves it true, with no columns.
    bool equal = true;
    for (const QString& text : layouts) {
        columns.append(column_layout::parse(text));
        if (columns.last().width != 0)
            equal = false;
    }
    main_window_->set_columns(columns, equal);
}

void window_front_end::reset_columns()
{
    if (main_window_)
        main_window_->reset_columns();
}

QString window_front_end::selected_ident() const
{
    return main_window_ ? main_window_->selected_ident() : QString();
}

void window_front_end::rebuild_script_toolbar()
{
    if (main_window_)
        main_window_->rebuild_script_toolbar();
}

void window_front_end::set_toolbar_visible(const QString& toolbar, bool visible)
{
    if (main_window_)
        main_window_->set_toolbar_visible(toolbar, visible);
}

void window_front_end::create_toolbar_widgets(const QString& toolbar, const QStringList& args,
                                              const QMap<QString, QString>& properties)
{
    if (main_window_)
        main_window_->create_toolbar_widgets(toolbar, args, properties);
}

void window_front_end::remove_toolbar_widget(const QString& toolbar, const QString& id)
{
    if (main_window_)
        main_window_->remove_toolbar_widget(toolbar, id);
}

void window_front_end::update_toolbar_widget(const QString& toolbar, const QString& id,
                                             const QMap<QString, QString>& properties)
{
    if (main_window_)
        main_window_->update_toolbar_widget(toolbar, id, properties);
}

front_end::widget_property window_front_end::toolbar_widget_property(const QString& toolbar, const QString& id,
                                                                     const QString& property) const
{
    return main_window_ ? main_window_->toolbar_widget_property(toolbar, id, property) : widget_property{};
}

// Only the console can replace its last line. Without it replace_last has no effect and each call
// adds a line of its own, with the HTML reduced to plain text.
void window_front_end::console_print(const QString& html, bool replace_last)
{
    if (console_) {
        console_->print(html, replace_last);
        return;
    }
    // Until the console exists its lines go where they go without windows, behind the log lines.
    const QByteArray text = (command_executor::plain_text(html) + QLatin1Char('\n')).toUtf8();
    // With a core the log does the writing, which keeps these lines in order with its own.
    if (core_) {
        core_->log().write_output(text);
        return;
    }
    // Reached before attach(). The text is written by its length, not as a format, so a percent
    // sign in it comes out unchanged; the flush then makes the line appear at once even if the
    // output is a pipe or a file.
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

void window_front_end::console_echo_input(const QString& line)
{
    if (console_)
        console_->echo_input(line);
}

QString window_front_end::console_input_line(const QUuid& ident) const
{
    return console_ ? console_->input_line(ident) : QString();
}

void window_front_end::console_set_input(const QString& text)
{
    if (console_)
        console_->set_input(text);
}

void window_front_end::console_show_executing(const QUuid&, uint number, std::size_t total, const QString& line)
{
    // The identifier is not needed for the display. The console takes int, so both numbers must
    // fit into one.
    if (console_)
        console_->show_executing(static_cast<int>(number), static_cast<int>(total), line);
}

void window_front_end::console_reset_executing()
{
    if (console_)
        console_->reset_executing();
}

void window_front_end::console_show_macro_playback(bool on, const QString& name)
{
    if (console_)
        console_->show_macro_playback(on, name);
}

void window_front_end::console_show_macro_recording(bool on, const QString& name)
{
    if (console_)
        console_->show_macro_recording(on, name);
}

void window_front_end::console_clear()
{
    if (console_)
        console_->clear();
}

void window_front_end::console_set_mono_font(bool mono)
{
    if (console_)
        console_->set_mono_font(mono);
}

// Returns once the condition has become false: true means go on waiting. Without the console the
// text, the clear flag and the kind of animation have no effect.
void window_front_end::console_wait(const std::function<bool()>& condition, const QString& text, bool clear,
                                    scripting::animation kind)
{
    if (console_) {
        console_->wait_animated(condition, text, clear, static_cast<int>(kind));
        return;
    }
    // No animated line without the console; the window stays responsive while waiting.
    QEventLoop loop;
    // Declared after the loop and so destroyed before it: no timeout can reach a loop that is
    // already gone.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!condition())
            loop.quit();
    });
    // A condition that is false from the start returns at once, without waiting for the first
    // tick.
    if (!condition())
        return;
    // The condition is tested about every 10 ms, so one that turns false after 25 ms is noticed at
    // roughly 30 ms. It is called again and again and should be quick.
    poll.start(10);
    // Other events are handled in here, so windows and members may have changed by the time it
    // returns. It also returns when the application quits, so the condition may still be true
    // afterwards.
    loop.exec();
}

void window_front_end::console_show_image(const QUrl& url, const std::function<QByteArray(const QUrl&)>& download)
{
    // Without the console the download function is not called either, so nothing is fetched for a
    // picture that cannot be shown.
    if (console_)
        console_->print_image(url, download);
}

void window_front_end::show_window(window which)
{
    // There is no default branch, so a compiler can warn when a new kind of window is added to the
    // enumeration and not handled here.
    switch (which) {
    case window::console:
        if (console_) {
            // show() alone does nothing for a console that is already open behind other windows:
            // raise() brings it to the front and activateWindow() asks for the keyboard focus.
            console_->show();
            console_->raise();
            console_->activateWindow();
        }
        return;
    case window::help:
        help_->show();
        help_->raise();
        help_->activateWindow();
        return;
    case window::settings:
        if (!settings_window_)
            return;
        settings_window_->show();
        settings_window_->raise();
        settings_window_->activateWindow();
        return;
    case window::problem_report:
        if (problem_report_)
            problem_report_->show();
        return;
    }
}

void window_front_end::show_about()
{
    if (!about_)
        return;
    // Plug-ins loaded or unloaded by a command since the last time are listed as they are now.
    about_->fill();
    modal_.run(*about_);
}

void window_front_end::play_video(const QUrl& url, const QMap<QString, QString>& options)
{
    // The player has no parent and no owning pointer: it deletes itself after being closed, or
    // close_windows() deletes it.
    auto* player = new videoplayer;
    // Players closed earlier have left null pointers behind. Dropping them here keeps the list
    // from growing: with two of three closed, one entry is left before the new one is added.
    players_.removeAll(QPointer<videoplayer>());
    // Listed before it starts playing, so that close_windows() can find it even if it is called
    // while play() is still at work.
    players_.append(player);
    player->play(url, options);
}

void window_front_end::open_task_editor()
{
    if (!task_edit_)
        return;
    // The dialog is the same one as last time, so the values of an earlier task are cleared before
    // the mode is set.
    task_edit_->reset();
    task_edit_->set_mode(true);
}

void window_front_end::open_task_editor(const QString& ident, const endpoint& e)
{
    if (!task_edit_)
        return;
    // Takes the place of the reset in the overload above: the dialog is loaded with the given
    // endpoint, and the mode is false instead of true.
    task_edit_->set_endpoint(ident, e);
    task_edit_->set_mode(false);
}

std::optional<quint16> window_front_end::ask_port(const QString& label, quint16 default_port, quint16 current)
{
    // No value comes back both when the dialog does not exist and when the user does not accept
    // it; the port is read only after an accepted dialog.
    if (!port_setup_ || port_setup_->ask(label, default_port, current, true, modal_.run) != QDialog::Accepted)
        return std::nullopt;
    return port_setup_->port();
}

void window_front_end::add_problem(const QString& task, const QString& address, const QString& serial,
                                   const QString& description)
{
    if (!problem_report_)
        return;
    // The entry goes in before the window is shown, so a report that opens now already contains
    // it. Further problems are added to the same window while it stays open.
    problem_report_->add_problem(task, address, serial, description);
    if (problem_report_->isHidden())
        problem_report_->show();
}

void window_front_end::show_packs(const QList<pack_entry>& packs)
{
    // The call brings back no choice: what the user accepts arrives later through pack_accepted,
    // which create_dialogs() connects to the core.
    if (apply_pack_)
        apply_pack_->show_packs(packs);
}
