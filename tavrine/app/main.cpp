// The entry of the tool: hands a staged self-update to the installer, parses the command line
// and, with "--batch", updates every device of a CSV task file without a window; without it,
// opens the main window.
#include "app/batch_run.h"
#include "app/window_application.h"
#include "core/command_executor.h"
#include "core/core.h"
#include "core/core_constants.h"
#include "core/installation.h"
#include "device/sdk/library_trial.h"
#include "model/crypto/file_md5.h"
#include "model/program/languages.h"
#include "model/program/process_resources.h"
#include "model/program/program_folders.h"
#include "model/program/program_version.h"
#include "model/program/settings_store.h"
#include "services/updater.h"
#include "ui/translations.h"
#include "ui/window_front_end.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace {

// As the command-line parser reads it: after "--" every argument is a task file, also one named
// "--batch", and the windows open.
bool is_batch_start(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--") == 0)
            return false;
        if (qstrcmp(argv[i], "--batch") == 0)
            return true;
    }
    return false;
}

// Whether the command line opens the windows: not with "--batch", nor when it only asks for
// the help text or is a usage error, which must also be told where no display exists.
bool opens_windows(int argc, char** argv)
{
    if (is_batch_start(argc, argv))
        return false;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption fetch_only(QStringLiteral("fetch-only"));
    parser.addOptions({QCommandLineOption(QStringLiteral("batch")), fetch_only,
                       QCommandLineOption(QStringLiteral("force-update")),
                       QCommandLineOption(QStringLiteral("offline"))});
    return parser.parse(arguments) && !parser.isSet(help) && !parser.isSet(fetch_only);
}

// The command-line parser's own texts, which the tool's translations carry since Qt's own are not
// installed everywhere; listed here so that lupdate keeps them.
[[maybe_unused]] const char* const parser_texts[] = {
    QT_TRANSLATE_NOOP("QCommandLineParser", "Displays help on commandline options."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Displays help including Qt specific options."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Usage: %1"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "[options]"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Options:"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Arguments:")};

// The language the settings choose, which the core installs once it is made; empty when they
// choose none. A host without a display ends the program while its window application is made,
// before there is a core: what is said then is said in this language.
QString stored_language()
{
    const QString folder = program::find_folder();
    if (folder.isEmpty())
        return QString();
    const program_folders folders(folder);
    const settings_store settings(folders.settings_file_path(core_constants::settings_file),
                                  folders.site_settings_file_path(core_constants::settings_file));
    return settings.value(core_constants::keys::language).toString();
}

// Batch mode never creates a GUI application object, so it runs where no display exists.
std::unique_ptr<QCoreApplication> make_application(int& argc, char** argv)
{
    if (!opens_windows(argc, argv))
        return std::make_unique<QCoreApplication>(argc, argv);
    return make_window_application(argc, argv, stored_language());
}

}  // namespace

int main(int argc, char** argv)
{
    // Started to load a device library on trial (checked_library.h): that is all it does.
    if (const std::optional<int> trial = sdk::library_trial::run(argc, argv))
        return *trial;
    // A stop signal that comes while a batch run starts waits for the run to take it, whatever
    // the moment: it neither ends the process unsaid nor is lost.
    if (is_batch_start(argc, argv))
        batch_run::hold_stop_signals();
    // Hundreds of devices at once need more open files than the usual soft limit; what the
    // process still cannot hold waits for its turn (core::run_list).
    process_resources::raise_descriptor_limit();
    // Under a file-size limit (ulimit -f) a write past it would end the process, devices mid-
    // upload and all; ignored, the write fails (EFBIG) and the file's writer reports it.
    std::signal(SIGXFSZ, SIG_IGN);

    // The names decide the folders an installed tool keeps its files in: they come before any
    // file is read (the settings' language, before the application is made).
    QCoreApplication::setOrganizationName(QStringLiteral("Korbel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("korbel.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrine"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                                .arg(program_version::version_major)
                                                .arg(program_version::version_minor)
                                                .arg(program_version::version_build));

    // Also what is said where no window can open is in the user's language.
    register_translations();
    const std::unique_ptr<QCoreApplication> app = make_application(argc, argv);

    // The help text and whatever is said before the core exists come in the user's language;
    // the core switches to a stored choice as it is made.
    install_translators(QLocale::system().name());

    // Every file of the tool lives beside it or is found from there: without its folder they
    // would land in whatever folder it was started in. Found once, here, and handed down.
    const QString folder = program::find_folder();
    if (folder.isEmpty()) {
        std::fputs("tavrine: the program's own folder cannot be found (/proc/self/exe cannot be read and the "
                   "command line does not name it); nothing was run\n",
                   stderr);
        return 1;
    }

    // A console start is waited for (a batch job, a terminal): the installer takes over this
    // very process and the restarted tool runs the same command line, so the exit code is that
    // run's. A window start hands over detached.
    const bool console = qobject_cast<QApplication*>(app.get()) == nullptr;
    const program_folders folders(folder);
    installation_data installation = installation_data::of_program(folders);
    if (updater::apply_staged_update(1, program_version::version_build, installation.public_key, folder, console)) {
        // Another start's installer is replacing the tool: a batch job must not see success.
        if (console && is_batch_start(argc, argv)) {
            std::fputs("tavrine: an update of the tool is being installed by another start; this batch run did not "
                       "run a device\n",
                       stderr);
            return core::exit_some_failed;
        }
        return app->exec();
    }

    // Handed to the installer above with the rest of the environment; from here on no script,
    // plug-in or program started by the tool may see them.
    installation_data::forget_environment();

    QCommandLineParser parser;
    // The installation data decides whether any service is contacted: the help says where it is
    // read, the file by the path this start reads.
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Tavrine by Korbel") + QStringLiteral("\n\n") +
        QCoreApplication::translate("main",
                                    "The installation's identifier, key and server are read from\n"
                                    "%1\n"
                                    "and the environment variables TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY and\n"
                                    "TAVRINE_SERVER, each of which replaces the file's value (TAVRINE_UPDATE_PUBKEY:\n"
                                    "the key the tool's own builds are signed with). Without an identifier and key\n"
                                    "no remote service is contacted.")
            .arg(installation.file));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("taskfile.csv"),
                                 QCoreApplication::translate("main",
                                                             "CSV file, one device a line: \"host,port,user,pass\", "
                                                             "\"name,host,port,user,pass\" or "
                                                             "\"name,host,port,user,encrypted,pass\"."),
                                 QString());
    const QCommandLineOption batch(
        QStringLiteral("batch"),
        QCoreApplication::translate("main", "Batch mode, requires a CSV file to be supplied in the arguments."));
    const QCommandLineOption fetch_only(
        QStringLiteral("fetch-only"),
        QCoreApplication::translate("main", "Only fetch update status, no firmware upgrading."));
    const QCommandLineOption force_update(QStringLiteral("force-update"),
                                          QCoreApplication::translate("main", "Force device updates."));
    const QCommandLineOption offline(QStringLiteral("offline"),
                                     QCoreApplication::translate("main", "Offline mode (no external communications)."));
    parser.addOptions({batch, fetch_only, force_update, offline});
    // The texts are written as UTF-8, as every line of the tool is, whatever character set the
    // locale names (one that is not installed names none).
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fputs(QStringLiteral("tavrine: %1\n").arg(parser.errorText()).toUtf8().constData(), stderr);
        return 1;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }

    const bool is_batch = parser.isSet(batch);
    const QStringList positional = parser.positionalArguments();
    if ((is_batch && positional.isEmpty()) || (parser.isSet(fetch_only) && !is_batch)) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }

    // From here on a first SIGINT or SIGTERM (or one held back since the start) stops a batch
    // run without cutting off a device.
    std::unique_ptr<batch_run> run;
    if (is_batch)
        run = std::make_unique<batch_run>();

    // The running executable itself, also when it was started through PATH or a link, or its
    // file was replaced since.
    const QString running = QStringLiteral("/proc/self/exe");
    const QString identity = QString::fromLatin1(
        file_md5(QFileInfo::exists(running) ? running : QCoreApplication::applicationFilePath()).toHex());

    // The windows outlive the core, which reaches them until it is gone; they close first.
    std::unique_ptr<window_front_end> windows;
    if (!is_batch)
        windows = std::make_unique<window_front_end>();
    core c(identity, folders, std::move(installation));
    if (run)
        run->watch(c);

    if (windows) {
        windows->attach(c);
        const bool accepted = c.operate(core::window_mode, parser.isSet(offline), windows.get());
        // A quit (or a script's "exit") while a start-up script's command held the start-up has
        // ended the program already.
        const int result = !accepted ? 1 : c.commands().exit_requested() ? 0 : app->exec();
        windows->close_windows();
        return result;
    }

    if (!c.operate(core::batch_mode, parser.isSet(offline)))
        return 1;
    // A start-up script ended the program.
    if (c.commands().exit_requested())
        return 0;
    return run->exec(c, positional, parser.isSet(fetch_only), parser.isSet(force_update));
}
