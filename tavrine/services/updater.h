// Keeps the tool itself up to date: asks the update repository for newer builds at start and
// every half hour, downloads one on request, stages it only when its Ed25519 signature verifies,
// and hands a staged build to the installer program. GUI thread only.
#pragma once

#include "model/log/loggable.h"
#include "services/update_repository.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkReply;

class updater : public QObject, public loggable {
    Q_OBJECT

public:
    using changelog_entry = update_repository::changelog_entry;
    using update_info = update_repository::update_info;

    static constexpr int check_period_ms = 1800000;
    static constexpr int default_check_timeout_ms = 30000;
    static constexpr int default_download_timeout_ms = 600000;
    // A check answer is a small JSON text; a larger one is no answer.
    static constexpr qint64 check_answer_max_bytes = qint64(1) << 20;
    static constexpr qint64 default_download_max_bytes = qint64(1) << 30;

    // platform: 1 Linux, 2 Windows 64-bit, 3 Windows 32-bit; revision: the tool's own build;
    // program_folder: the tool's own folder, where its installer lies.
    updater(int platform, uint revision, const QString& program_folder, QObject* parent = nullptr);
    ~updater() override;

    // There is no built-in repository: without an address no check is sent.
    void set_repository(const QHostAddress& address, quint16 port);
    // 32 raw bytes; without a valid key nothing is ever staged.
    void set_public_key(const QByteArray& key);
    // check: each check and the idle time of a download; download: a whole download.
    void set_timeouts(int check_ms, int download_ms);
    // A download announcing or delivering more is refused before it is read whole.
    void set_max_download_size(qint64 bytes) { download_max_bytes_ = bytes; }

    void start();
    void stop();
    // Fetches the build announced last; postpone: install at the next start rather than now.
    void download(bool postpone);

    // Hands the build downloaded just now to the installer the way a start of the tool would:
    // under the exclusive lock, so that a tool started meanwhile cannot start a second
    // installer, and only when it still verifies. True when the tool must quit now (the
    // installer was started, or one is at work already).
    bool install_now();

    bool postponed() const { return postponed_; }
    int platform() const { return platform_; }
    QString repository_base() const { return repository_base_; }

    static QString changelog_html(const update_info& info);

    // Called by main right after the application object exists: hands a staged build whose
    // signature verifies for a build above own_revision to the installer, clears what a failed
    // install left, and asks the application to quit when the tool must end. True when it must
    // end at once. in_place: see launch_installer; the process then returns from here only when
    // it does not become the installer. program_folder: as for launch_installer.
    static bool apply_staged_update(int platform, uint own_revision, const QByteArray& public_key,
                                    const QString& program_folder, bool in_place = false);
    // Starts the platform's installer program from the tool's own folder (never the working
    // folder) in the working folder where the build is staged; it is told the running build,
    // the key and the arguments this process was started with, installs only what it verifies
    // itself and restarts the tool with those arguments. Detached, or with in_place as this
    // very process (a console run that a job waits for gets the restarted run's exit code).
    // False when it could not be started. program_folder: the tool's own folder; none is started
    // when it is empty.
    static bool launch_installer(int platform, uint own_revision, const QByteArray& public_key,
                                 const QString& program_folder, bool in_place = false);
    // The installer program's path: the platform's installer name in program_folder; empty when
    // either is unknown.
    static QString installer_path(int platform, const QString& program_folder);

signals:
    void new_update_available(updater::update_info info);
    void downloaded();
    // A download was refused or could not be saved: the core shows it as a warning box.
    void warning(QString title, QString text);

public slots:
    void timeout();
    void finished(QNetworkReply* reply);

private:
    void send(const QString& url, bool is_download);
    void handle_check_reply(QNetworkReply* reply, const QByteArray& body);
    void handle_download(QNetworkReply* reply, const QByteArray& body);
    void refuse(const char* reason, const QString& text);

    int platform_;
    uint revision_;
    QString program_folder_;
    int last_announced_ = 0;
    QByteArray last_signature_;  // of the build announced last
    bool postponed_ = false;
    QString repository_base_;
    QByteArray public_key_;
    int check_timeout_ms_ = default_check_timeout_ms;
    int download_timeout_ms_ = default_download_timeout_ms;
    qint64 download_max_bytes_ = default_download_max_bytes;
    bool warned_no_repository_ = false;
    QTimer timer_;
    QNetworkAccessManager network_;
};
