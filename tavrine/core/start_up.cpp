#include "core/start_up.h"

#include "core/command_executor.h"
#include "core/core_constants.h"
#include "core/front_end.h"
#include "core/menus.h"
#include "core/service_link.h"
#include "core/task_runs.h"
#include "device/sdk/prototype.h"
#include "device/sdk/ulvar.h"
#include "model/crypto/random_values.h"
#include "model/log/log_sources.h"
#include "model/log/outside_text.h"
#include "model/packs/pack.h"
#include "model/program/file_failure.h"
#include "model/program/languages.h"
#include "model/program/private_file.h"
#include "model/program/program_folders.h"
#include "model/program/program_version.h"
#include "scripting/actions_db.h"
#include "services/rpc.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <utility>

start_up::start_up(start_host& host, service_link& link, task_runs& runs, log_sink& log, const QString& identity,
                   const program_folders& folders, installation_data installation)
    : host_(host), link_(link), runs_(runs), log_(log), identity_(identity), folders_(folders),
      installation_(std::move(installation))
{
    updater_ = std::make_unique<::updater>(1, program_version::version_build, folders_.folder());
    // The updater is the context: its reports stop with it, which the start-up owns.
    QObject::connect(updater_.get(), &updater::downloaded, updater_.get(), [this] { on_updater_downloaded(); });
    QObject::connect(updater_.get(), &updater::new_update_available, updater_.get(),
                     [this](const updater::update_info& info) { on_updater_new_update_available(info); });
    QObject::connect(updater_.get(), &updater::warning, updater_.get(),
                     [this](const QString& title, const QString& text) { on_updater_warning(title, text); });
    sdk::ulvar::use_program_library(folders_.folder());

    // The settings may hold the export key: the file is made its owner's alone before Qt writes
    // it, which keeps the mode of the file it replaces.
    // Installed, the settings are the user's own file; a site-wide one only lends its values.
    const QString settings_path = folders_.settings_file_path(core_constants::settings_file);
    create_private_file(settings_path);
    settings_ = std::make_unique<settings_store>(settings_path,
                                                 folders_.site_settings_file_path(core_constants::settings_file));
    settings_->on_first_save_failure([this](const QString& cause) { settings_not_saved(cause); });
    if (settings_->contains(core_constants::keys::language))
        install_translators(settings_->value(core_constants::keys::language).toString());
}

start_up::~start_up() = default;

bool start_up::has_setting(const QString& key) const
{
    return settings_->contains(key);
}

QVariant start_up::setting(const QString& key, const QVariant& fallback) const
{
    return settings_->value(key, fallback);
}

void start_up::change_setting(const QString& key, const QVariant& value)
{
    settings_->setValue(key, value);
}

void start_up::save_settings()
{
    // The windows are closed: a failure not said yet goes to the log alone.
    front_ = nullptr;
    settings_->sync();
}

void start_up::settings_not_saved(const QString& cause)
{
    const QString text = tr("The settings could not be saved to %1: %2. Changes to the settings are lost when the "
                            "program ends.")
                             .arg(settings_->fileName(), cause);
    log_.log_line(core_constants::core_prefix, text, log_sources::core_tags);
    if (front_)
        front_->show_message(front_end::box::warning, tr("Settings not saved"), text);
}

int start_up::seconds_setting(const QString& key, int least, int most, int fallback, const QString& otherwise)
{
    if (!settings_->contains(key))
        return fallback;
    const QString stored = settings_->value(key).toString();
    bool number = false;
    const int given = stored.toInt(&number);
    if (number && given >= least && given <= most)
        return given;
    log_.log_line(core_constants::core_prefix,
                  tr("The setting %1=%2 is no whole number of seconds from %3 to %4; %5")
                      .arg(key, stored, QString::number(least), QString::number(most), otherwise),
                  log_sources::core_tags);
    return fallback;
}

void start_up::apply_cache_lock_wait()
{
    const int fallback = firmware_pack::pack::default_lock_wait_ms / 1000;
    const int seconds = seconds_setting(core_constants::keys::cache_lock_wait, 0, max_cache_lock_wait_s, fallback,
                                        tr("additions to the cache wait %1 s for its lock.").arg(fallback));
    firmware_pack::pack::set_lock_wait_ms(seconds * 1000);
}

void start_up::apply_sdk_start_notice()
{
    const int fallback = sdk::ulvar::default_start_notice_ms / 1000;
    const int seconds =
        seconds_setting(core_constants::keys::sdk_start_notice, 1, max_sdk_start_notice_s, fallback,
                        tr("a start of the device SDK that has not returned is said after %1 s.").arg(fallback));
    sdk::ulvar::set_start_notice_ms(seconds * 1000);
}

void start_up::end_self_update()
{
    if (!updater_)
        return;
    updater_->stop();
    updater_.reset();
}

void start_up::announce(const QString& text, bool counts)
{
    if (counts)
        ++total_;
    if (front_ == nullptr)
        return;
    ++step_;
    front_->show_progress(text, step_, total_);
}

bool start_up::run(front_end* windows, bool batch, bool offline)
{
    front_ = windows;
    step_ = 0;
    total_ = 11;
    if (batch)
        log_.log_line(core_constants::core_prefix, tr("Running in batch mode"), log_sources::core_tags);
    if (!settings_->user_problem().isEmpty())
        log_.log_line(core_constants::core_prefix,
                      tr("The settings %1 cannot be read: %2; the defaults apply.")
                          .arg(log_text::shortened(folders_.settings_file_path(core_constants::settings_file)),
                               settings_->user_problem()),
                      log_sources::core_tags);
    if (!settings_->site_problem().isEmpty())
        log_.log_line(core_constants::core_prefix,
                      tr("The site-wide settings %1 are not used: %2; the built-in defaults apply.")
                          .arg(settings_->site_file_name(), settings_->site_problem()),
                      log_sources::core_tags);

    const quint64 nonce = random_number();
    announce(tr("Loading plugins"), false);
    announce(tr("Starting plugins"), false);

    announce(tr("Service client"), false);
    client::client& service = link_.service_client();
    service.setup(identity_, installation_.id, nonce, installation_.key, false);
    announce(tr("Lua runtime"), false);

    if (!installation_.usable()) {
        // Without the installation's identifier and key no service can be spoken to. Where they
        // are looked for is said, so that the user knows what to set.
        log_.log_line(
            core_constants::core_prefix,
            tr("No installation data: %1 (looked for in %2 and the environment variables TAVRINE_INSTALL_ID, "
               "TAVRINE_INSTALL_KEY and TAVRINE_SERVER); remote services will not be contacted.")
                .arg(installation_.problem_in_language ? installation_.problem_in_language() : installation_.problem,
                     log_text::shortened(installation_.file)),
            log_sources::core_tags);
        host_.set_client_disabled(true, tr("no update service is contacted without installation data"));
    }
    if (offline) {
        host_.set_client_disabled(true, tr("the update service is not contacted in offline mode"));
        log_.log_line(core_constants::core_prefix,
                      tr("Disabling remote communications because offline mode was specified."),
                      log_sources::core_tags);
        if (front_)
            front_->show_message(front_end::box::information, tr("Offline mode"),
                                 tr("The application is started in offline mode. Communication with remote "
                                    "services will not be established."));
    }
    if (installation_.usable() && installation_.has_server())
        service.set_server(installation_.server, installation_.port);
    // Registration goes to the installation's server too; offline it goes nowhere.
    rpc::set_default_endpoint(!offline && installation_.usable() && installation_.has_server()
                                  ? rpc::endpoint_for(installation_.server, installation_.port)
                                  : QString());

    apply_cache_lock_wait();
    apply_sdk_start_notice();
    open_cache();

    if (front_) {
        announce(tr("Interface"), false);
        host_.open_device_table();
        front_->create_windows();
        announce(tr("Actions"), false);
        host_.quick_actions().load(*settings_);
        host_.quick_actions().refresh_models();
        announce(tr("Actions toolbar"), false);
        front_->rebuild_script_toolbar();
        front_->show_main_window();
    }

    // Offline means no outside communication at all, the tool's own update check included.
    if (!offline && installation_.usable()) {
        if (installation_.has_server())
            updater_->set_repository(installation_.server, installation_.port);
        updater_->set_public_key(installation_.public_key);
        updater_->start();
    }

    announce(tr("Menu"), false);
    if (front_)
        front_->set_log_filters(host_.menus().options().log_filter);
    if (!settings_->contains(core_constants::keys::firmware_pack_functionality))
        settings_->setValue(core_constants::keys::firmware_pack_functionality, sdk::type_name(sdk::legacy_type));
    host_.apply_settings();

    command_executor& commands = host_.commands();
    commands.load_plugins();
    commands.start_plugins();

    announce(tr("Events"), false);
    announce(tr("Script autorun"), false);
    // A window's scripts run from its event loops: with the warning yet to be asked, they start
    // under it (no events are handled in between), so that whatever they run, and however long
    // a command of theirs waits, the warning is up and can be refused meanwhile.
    const bool warn = front_ && !settings_->value(core_constants::keys::usage_warning_accepted, false).toBool();
    if (!warn)
        commands.run_autorun();
    announce(tr("Done"), false);
    if (!front_)
        return true;
    front_->finish_splash();
    if (!warn)
        return true;
    commands.run_autorun();
    // A start-up script may have started devices while the warning was shown: as after a first
    // SIGINT, from the refusal on no further device starts (also while a command of the script
    // still waits on its devices in the warning's event loop), and what is under way ends first.
    const QString refusal = tr("the usage warning was refused");
    const front_end::usage_answer warning = front_->ask_usage_warning([this, refusal] { host_.stop_run(refusal); });
    if (!warning.accepted) {
        host_.stop_run(refusal);
        while (runs_.running_count() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return false;
    }
    if (warning.dont_show_again)
        settings_->setValue(core_constants::keys::usage_warning_accepted, true);
    return true;
}

void start_up::open_cache()
{
    const QString path = folders_.cache_file_path(core_constants::cache_file);
    // A cache that is there but cannot be read is named by its cause and left as it is, never
    // opened (a FIFO would hold the start for ever) nor made anew over it.
    const file_failure unread = file_failure::of_path(path);
    if (unread.failed() && unread.error_number() != ENOENT) {
        log_.log_line(core_constants::core_prefix,
                      tr("The cache file %1 cannot be read: %2; no cache will be used.")
                          .arg(log_text::shortened(path), unread.text()),
                      log_sources::core_tags);
        link_.drop_cache();
        return;
    }
    if (!firmware_pack::is_readable(path)) {
        announce(tr("Creating cache"), true);
        // A folder that is not there is named by why it could not be made.
        QString failure =
            path.isEmpty() ? tr("no folder for the cache is known") : folder_problem(QFileInfo(path).absolutePath());
        if (!failure.isEmpty() || !firmware_pack::create_cache(path, 3, &failure)) {
            log_.log_line(core_constants::core_prefix,
                          tr("Failed to create the cache file %1: %2; no cache will be used.")
                              .arg(path.isEmpty() ? core_constants::cache_file : log_text::shortened(path), failure),
                          log_sources::core_tags);
            link_.drop_cache();
            return;
        }
        log_.log_line(core_constants::core_prefix, tr("Created the cache file."), log_sources::core_tags);
    } else {
        // A cache that an older build left readable to others becomes its owner's alone.
        narrow_private_file(path);
    }
    announce(tr("Loading cache"), true);
    if (link_.open_cache(path))
        return;
    link_.drop_cache();
    const auto tell = [this](const QString& text) {
        log_.log_line(core_constants::core_prefix, text, log_sources::core_tags);
        if (front_)
            front_->show_message(front_end::box::warning, tr("Cache file error"), text);
    };
    using problem = firmware_pack::pack_v3::open_problem;
    // Cut inside its header (a disk that filled up as it was made): it holds nothing, and an
    // empty cache takes its place, as at a first start.
    if (link_.cache_problem() == problem::header_cut) {
        QString failure;
        if (!firmware_pack::create_cache(path, 3, &failure)) {
            tell(tr("The cache file %1 ends inside its header and holds nothing, and it cannot be made anew: %2; "
                    "this run uses no cache.")
                     .arg(path, failure));
            return;
        }
        log_.log_line(core_constants::core_prefix,
                      tr("The cache file %1 ended inside its header and held nothing: it was made anew.").arg(path),
                      log_sources::core_tags);
        if (link_.open_cache(path))
            return;
        link_.drop_cache();
    }
    // Another program kept it locked all the while the open waited: it may be in the middle of an
    // addition, so nothing is said of its blocks, and it stays as it is for the next start.
    if (link_.cache_problem() == problem::locked) {
        tell(tr("The cache file %1 cannot be read: %2; no cache will be used.")
                 .arg(log_text::shortened(path), link_.cache_problem_text()));
        return;
    }
    // The cache's names are enciphered under the installation's key: without it a good cache
    // cannot be read, and it stays for the next start that has the key.
    if (!installation_.usable()) {
        tell(tr("No installation data: the cache file cannot be read without the installation's identifier and "
                "key; it is left as it is."));
        return;
    }
    // Whole, but under another installation's key: it may well be that installation's, in a
    // folder shared with it. It is never offered for deletion, and no cache is used meanwhile.
    if (link_.cache_problem() == problem::foreign) {
        tell(tr("The cache file %1 was made by another installation (another identifier and key): it is left as it "
                "is, and this run uses no cache.")
                 .arg(path));
        return;
    }
    // Ends inside a block, before the end the block states (a copy cut short, a disk that filled
    // up): the blocks before it are whole and worth keeping, and the rest cannot be read. A file
    // that goes on past a failing block is damaged and is left to the user, below.
    if (link_.cache_problem() == problem::cut_short) {
        const QString cut = link_.cache_problem_text();
        QString failure;
        if (!link_.keep_whole_cache_blocks(failure)) {
            tell(tr("The cache file %1 was cut short: %2, and it cannot be cut back to its whole blocks: %3; this run "
                    "uses no cache.")
                     .arg(path, cut, failure));
            return;
        }
        log_.log_line(core_constants::core_prefix,
                      tr("The cache file %1 was cut short: %2. The whole blocks before it are kept and the rest is "
                         "cut off.")
                          .arg(path, cut),
                      log_sources::core_tags);
        if (link_.open_cache(path))
            return;
        link_.drop_cache();
    }
    const QString cause = link_.cache_problem_text();
    log_.log_line(core_constants::core_prefix,
                  tr("Failed to load the cache file %1: %2 (error code %3).")
                      .arg(path, cause, QString::number(link_.cache_error())),
                  log_sources::core_tags);
    // Only a user may decide to drop a cache that does not load, and only by choosing to.
    if (!front_ ||
        front_->ask(tr("Cache file error"),
                    tr("Unable to load the cache file %1: %2. Delete it and create a new one?").arg(path, cause),
                    QString(), false, front_end::answer::no) != front_end::answer::yes)
        return;
    if (!QFile::remove(path) || !firmware_pack::create_cache(path, 3)) {
        front_->show_message(front_end::box::warning, tr("Cache file error"), tr("Unable to create the cache file"));
        return;
    }
    link_.open_cache(path);
}

void start_up::on_updater_new_update_available(const updater::update_info& info)
{
    log_.log_line(core_constants::core_prefix, tr("Build %1 is available for updating.").arg(info.latest),
                  log_sources::core_tags);
    // The question is a window's; without one the announcement is only logged.
    if (!front_)
        return;
    const front_end::answer a = front_->ask(
        tr("Update available"),
        tr("<h3>Build %1 is available for updating.</h3>\nUpdate now?<br>\nIf you choose \"No\" the application will "
           "be updated on the next start.<br>\nIf you choose \"Cancel\" the update checking will be disabled.")
            .arg(info.latest),
        updater::changelog_html(info), true, front_end::answer::yes);
    if (a == front_end::answer::cancel) {
        updater_->stop();
        front_->show_message(front_end::box::information, tr("Application update"),
                             tr("Update checking is disabled until next start."));
        return;
    }
    const bool running = runs_.running_count() > 0;
    if (a == front_end::answer::yes && running)
        front_->show_message(front_end::box::information, tr("Application update"),
                             tr("Tasks are in progress at the moment, the update will be postponed until a restart."));
    updater_->download(a != front_end::answer::yes || running);
}

void start_up::on_updater_downloaded()
{
    if (updater_->postponed())
        return;
    if (runs_.running_count() > 0) {
        const QString text = tr("Tasks are in progress at the moment, the update will be postponed until a restart.");
        log_.log_line(core_constants::core_prefix, text, log_sources::core_tags);
        if (front_)
            front_->show_message(front_end::box::information, tr("Application update"), text);
        return;
    }
    if (updater_->install_now())
        QCoreApplication::quit();
}

void start_up::on_updater_warning(const QString& title, const QString& text)
{
    log_.log_line(core_constants::core_prefix, QStringLiteral("%1: %2").arg(title, text), log_sources::core_tags);
    if (front_) {
        front_->show_message(front_end::box::warning, title, text);
        return;
    }
    if (!host_.is_window_mode()) {
        const QByteArray line = (title + QStringLiteral(": ") + text + QLatin1Char('\n')).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        std::fflush(stderr);
    }
}
