/*
 * Carries an update from the check to the installer. start and the timer send checks, and finished
 * sorts the replies by the tag that send put on them. A check naming a build to announce stores
 * its number and signature, which download then uses to fetch it; handle_download stages the body
 * once size, key and signature pass. install_now in this run, or apply_staged_update at a later
 * start, hands the staged build over. Staging and installing each look up the working folder anew,
 * so it must stay the same in between.
 */
#include "services/updater.h"

#include "services/reply_guard.h"
#include "services/staged_update.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

const char* const error_title = "Ошибка обновления";
const char* const wrong_file_text = "Получен неправильный файл обновления.";
const char* const cannot_save_text = "Невозможно сохранить файл обновления.";
const char* const no_key_text = "Не задан ключ проверки обновлений: файл обновления не будет установлен.";
const char* const unsigned_text = "Файл обновления не подписан: он не будет установлен.";
const char* const bad_signature_text = "Подпись файла обновления неверна: он не будет установлен.";

// Names of the dynamic properties that send sets on a reply and the handlers read back; they tie a
// reply to its request without a separate table.
const char* const download_property = "tavrine_download";
const char* const signature_property = "tavrine_signature";
const char* const build_property = "tavrine_build";

// The guard's verdict counts as well as Qt's own error, and only status 200 passes, so a redirect
// or an empty 204 is a failure too.
bool ok_answer(const QNetworkReply* reply)
{
    return reply_guard::of(reply) == reply_guard::verdict::none && reply->error() == QNetworkReply::NoError &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

// The guard's verdict goes first, so the log names the limit that was hit rather than the reply's
// general error text.
QByteArray failure_reason(const QNetworkReply* reply)
{
    switch (reply_guard::of(reply)) {
    case reply_guard::verdict::timed_out:
        return "timed out";
    case reply_guard::verdict::too_large:
        return "the answer is larger than allowed";
    case reply_guard::verdict::none:
        break;
    }
    return reply->errorString().toUtf8();
}

}  // namespace

// The Qt network logging rules stay as they are: the repository is plain HTTP, and switching
// off TLS warnings would hide them from every other connection of the process.
updater::updater(int platform, uint revision, const QString& program_folder, QObject* parent)
    : QObject(parent), loggable("updater"), platform_(platform), revision_(revision), program_folder_(program_folder)
{
    // The static makes the registration happen once per process. The name repeats the type as the
    // signal spells it, which Qt needs to carry the argument through a queued connection.
    static const int registered = qRegisterMetaType<update_info>("updater::update_info");
    Q_UNUSED(registered);
    connect(&timer_, &QTimer::timeout, this, &updater::timeout);
    connect(&network_, &QNetworkAccessManager::finished, this, &updater::finished);
}

updater::~updater()
{
    // Replies die with the manager; none of them may reach finished once the members are gone.
    network_.disconnect(this);
}

// A null address leaves an earlier repository in place rather than clearing it.
void updater::set_repository(const QHostAddress& address, quint16 port)
{
    if (!address.isNull())
        repository_base_ = update_repository::repository_base(address, port);
}

// A key of the wrong size clears the stored one, so downloads are refused from then on instead of
// being checked against the older key.
void updater::set_public_key(const QByteArray& key)
{
    public_key_ = key.size() == update_repository::ed25519_key_size ? key : QByteArray();
}

void updater::set_timeouts(int check_ms, int download_ms)
{
    check_timeout_ms_ = check_ms;
    download_timeout_ms_ = download_ms;
}

// The first check goes out at once, because the timer fires only after its first full period of
// 1800000 ms, which is 30 minutes.
void updater::start()
{
    timeout();
    timer_.start(check_period_ms);
}

// Only further periodic checks end here; a request already under way still reaches finished.
void updater::stop()
{
    timer_.stop();
}

// The address is read at each tick, so a repository set after start is picked up by the next one.
// The warning appears once, not every half hour.
void updater::timeout()
{
    if (repository_base_.isEmpty()) {
        if (!warned_no_repository_) {
            warned_no_repository_ = true;
            log(log_level::warning, "No update repository is set: the tool does not check for newer builds");
        }
        return;
    }
    send(update_repository::check_url(repository_base_, platform_, revision_), false);
}

// The choice to postpone is stored even when the download is refused. A missing key is reported
// ahead of a missing signature, and an empty signature also covers the time before a build has
// been announced.
void updater::download(bool postpone)
{
    postponed_ = postpone;
    // Nothing to wait for when the build could never be staged; the answer still comes later,
    // as it would from the network, so it never overtakes the caller.
    const char* reason = nullptr;
    const char* text = nullptr;
    if (public_key_.isEmpty()) {
        reason = "no key to verify updates is configured";
        text = no_key_text;
    } else if (last_signature_.isEmpty()) {
        reason = "the repository did not sign the build";
        text = unsigned_text;
    } else if (repository_base_.isEmpty()) {
        reason = "no update repository is set";
        text = wrong_file_text;
    }
    // The lambda may keep the two pointers because they refer to string literals. With this as the
    // context object, the call is dropped if the updater is destroyed first.
    if (reason) {
        QMetaObject::invokeMethod(
            this, [this, reason, text] { refuse(reason, QString::fromUtf8(text)); }, Qt::QueuedConnection);
        return;
    }
    log(log_level::information, "Downloading build %d", last_announced_);
    send(update_repository::download_url(repository_base_, platform_, last_announced_), true);
}

void updater::send(const QString& url, bool is_download)
{
    QNetworkRequest request{QUrl(url)};
    // This limits silence, while the guard's total_ms limits the whole transfer: by default a
    // download may take 600 seconds but fails after 30 without data. A check needs no idle limit,
    // as its total is the same 30 seconds.
    if (is_download)
        request.setTransferTimeout(check_timeout_ms_);
    QNetworkReply* reply = network_.get(request);
    reply->setProperty(download_property, is_download);
    if (is_download) {
        // The build the signature was announced for, whatever a later check announces meanwhile.
        reply->setProperty(signature_property, last_signature_);
        reply->setProperty(build_property, last_announced_);
    }
    // The guard is attached right after the request is made, before control returns to the event
    // loop that delivers the data. By default a check may bring 1 MiB and a download 1 GiB.
    reply_guard::bounds bounds;
    bounds.max_bytes = is_download ? download_max_bytes_ : check_answer_max_bytes;
    bounds.total_ms = is_download ? download_timeout_ms_ : check_timeout_ms_;
    reply_guard::attach(reply, bounds);
}

// Both kinds of request end here, since the manager's signal covers all its replies. deleteLater
// waits for the event loop, so the handlers can still read the reply's properties and errors.
void updater::finished(QNetworkReply* reply)
{
    const QByteArray body = reply_guard::take_body(reply);
    reply->deleteLater();
    if (reply->property(download_property).toBool())
        handle_download(reply, body);
    else
        handle_check_reply(reply, body);
}

// A failed check is logged at debug level only and shows the user nothing; the next tick tries
// again.
void updater::handle_check_reply(QNetworkReply* reply, const QByteArray& body)
{
    if (!ok_answer(reply)) {
        log(log_level::debug, "Update check failed: %s", failure_reason(reply).constData());
        return;
    }
    const std::optional<update_repository::check_answer> answer = update_repository::parse_check_answer(body);
    if (!answer)
        return;
    const int latest = answer->info.latest;
    if (!update_repository::is_announced(latest, revision_, last_announced_)) {
        // The build announced last and the running build are the normal answers between releases,
        // so they pass without a warning.
        if (latest != last_announced_ && uint(latest) != revision_)
            log(log_level::warning, "The repository offers build %d, which is not newer than build %u: ignored", latest,
                revision_);
        return;
    }
    // Both members are set before the signal, because a directly connected slot may call download
    // at once and must find this build with its own signature. A malformed signature is stored as
    // empty, so download refuses it as unsigned.
    last_announced_ = latest;
    last_signature_ = answer->signature;
    if (answer->signature_malformed)
        log(log_level::warning, "Build %d comes with a malformed signature", latest);
    log(log_level::information, "Build %d is available", latest);
    emit new_update_available(answer->info);
}

// Each refusal returns before stage is called, so a rejected body does not reach the staging file.
void updater::handle_download(QNetworkReply* reply, const QByteArray& body)
{
    if (!ok_answer(reply)) {
        log(log_level::error, "Update download failed: %s", failure_reason(reply).constData());
        refuse("the download failed", QString::fromUtf8(wrong_file_text));
        return;
    }
    if (body.size() < update_repository::min_build_size) {
        refuse("the download is too short to be a build", QString::fromUtf8(wrong_file_text));
        return;
    }
    const QByteArray signature = reply->property(signature_property).toByteArray();
    const int build = reply->property(build_property).toInt();
    // The key is tested again because set_public_key may have cleared or replaced it during the
    // transfer.
    if (public_key_.isEmpty()) {
        refuse("no key to verify updates is configured", QString::fromUtf8(no_key_text));
        return;
    }
    if (signature.isEmpty()) {
        refuse("the repository did not sign the build", QString::fromUtf8(unsigned_text));
        return;
    }
    // Number and signature come from the reply, not from the members: if build 105 was requested
    // and 106 announced meanwhile, the body is still checked as 105.
    if (!update_repository::verify_build_signature(build, body, signature, public_key_)) {
        refuse("the build's signature does not verify", QString::fromUtf8(bad_signature_text));
        return;
    }
    if (!staged_update::stage(QDir::currentPath(), body, build, signature)) {
        refuse("the staging file cannot be written", QString::fromUtf8(cannot_save_text));
        return;
    }
    log(log_level::information, "Build staged in %s (%d bytes)", qPrintable(staged_update::staging_file_name),
        int(body.size()));
    emit downloaded();
}

// The reason goes to the log, and the text goes to the user through the signal.
void updater::refuse(const char* reason, const QString& text)
{
    log(log_level::error, "Update refused: %s", reason);
    emit warning(QString::fromUtf8(error_title), text);
}

QString updater::changelog_html(const update_info& info)
{
    return update_repository::changelog_html(info);
}

// There is no updater object yet, so the outcome is reported through Qt's global log functions.
// The launch is passed as a callback, leaving it to prepare to decide whether the installer
// starts.
bool updater::apply_staged_update(int platform, uint own_revision, const QByteArray& public_key,
                                  const QString& program_folder, bool in_place)
{
    const staged_update::outcome outcome = staged_update::prepare(QDir::currentPath(), public_key, own_revision, [=] {
        return launch_installer(platform, own_revision, public_key, program_folder, in_place);
    });
    if (!outcome.message.isEmpty()) {
        if (outcome.what == staged_update::action::installer_started)
            qInfo("%s", qPrintable(outcome.message));
        else
            qWarning("%s", qPrintable(outcome.message));
    }
    // A direct quit before the event loop runs would have no effect; the queued call is handled
    // once the loop starts. The return value lets the caller end without entering it.
    if (outcome.quit())
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    return outcome.quit();
}

// Unlike apply_staged_update this queues no quit, so the caller must end the tool when it returns
// true. The installer is started detached here, as in_place keeps its default.
bool updater::install_now()
{
    const staged_update::outcome outcome = staged_update::prepare(QDir::currentPath(), public_key_, revision_, [this] {
        return launch_installer(platform_, revision_, public_key_, program_folder_);
    });
    if (!outcome.message.isEmpty())
        log(outcome.quit() ? log_level::information : log_level::error, "%s", qUtf8Printable(outcome.message));
    return outcome.quit();
}

QString updater::installer_path(int platform, const QString& program_folder)
{
    const QString name = update_repository::installer_program(platform);
    return name.isEmpty() || program_folder.isEmpty() ? QString() : QDir(program_folder).filePath(name);
}

bool updater::launch_installer(int platform, uint own_revision, const QByteArray& public_key,
                               const QString& program_folder, bool in_place)
{
    const QString program = installer_path(platform, program_folder);
    // Without a key the installer could verify nothing, so it is not started.
    if (program.isEmpty() || public_key.isEmpty())
        return false;
    // For build 120 started with the argument x, the list is --build 120 --key, 64 hexadecimal
    // digits, -- and x. The bare -- separates the installer's options from the tool's own
    // arguments, and mid(1) drops the program name.
    QStringList arguments{QStringLiteral("--build"), QString::number(own_revision), QStringLiteral("--key"),
                          QString::fromLatin1(public_key.toHex())};
    if (in_place)
        arguments.append(QStringLiteral("--in-place"));
    arguments.append(QStringLiteral("--"));
    arguments.append(QCoreApplication::arguments().mid(1));
    if (!in_place)
        return QProcess::startDetached(program, arguments, QDir::currentPath());

    // The working folder is the one the build is staged in already.
    std::vector<QByteArray> texts{QFile::encodeName(program)};
    for (const QString& a : arguments)
        texts.push_back(QFile::encodeName(a));
    // argv only borrows the buffers in texts, so texts must stay alive and unchanged until execv.
    // The null pointer marks the end of the list, as execv requires.
    std::vector<char*> argv;
    for (QByteArray& t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    qInfo("The staged build is handed to the installer; this run goes on in the restarted tool");
    // execv replaces the process without flushing stdio, so text still buffered would be lost.
    std::fflush(nullptr);
    ::execv(argv.front(), argv.data());
    // A successful execv does not return, so this point is reached only on failure.
    qWarning("Cannot start the update installer %s: %s", qPrintable(program), std::strerror(errno));
    return false;
}
