// The back-end that upgrades a device from a file through the device SDK (libUlvarSDK.so): it
// logs in, waits until the SDK reports the device logged in, starts the upgrade and turns the
// SDK's progress messages into flash_progress.
// Operations, the steps, the timers, the signals and destruction: the creating (GUI) thread; each
// signal is emitted from an event of its own, so that a receiver may destroy the back-end.
// on_library_message: any of the SDK's threads; it only hands the message to the back-end's own
// thread, or keeps it for its handle until what the call that made the handle returned has
// reached the back-end (bounded for each handle; a device whose handle got more fails with the
// number dropped). While such a call runs, what the SDK says of handles that no one has (one may
// be the call's) is kept up to a bound whatever their number, and an SDK thread that brings more
// waits in it until the call has returned. Every call into the SDK that may block (its start, a
// login, an upgrade's start, a logout) runs on the SDK's call thread (call_thread.h), one at a
// time, and what it returns is handed back to the back-ends' thread; so is the library's load from
// the program's folder, on a thread of its own (its trial may take its time limits). A login
// waits for the library's load and start there, and the last back-end to give up waiting ends the
// trial (and takes standard output back from a start that has not returned). The registry lock
// is never held while calling into the SDK or emitting a signal; destruction waits for a message
// being handed to the back-end, and none reaches it afterwards.
// The device's session in the SDK ends with the steps (or with the back-end): the SDK would keep
// its connection open, and reconnect it, for as long as the process lives.
#pragma once

#include "device/sdk/callback_presence.h"
#include "device/sdk/file_upgrader.h"
#include "device/sdk/ulvar_api.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace sdk {

// What the log is told of the device SDK's load and start, which hold the devices that need it:
// a library without its digest tried (some seconds) and used so, a start that has not returned.
// Lives on the back-ends' thread and emits there.
class ulvar_notices : public QObject {
    Q_OBJECT
signals:
    void noted(const QString& text);
};

struct ulvar_early_list;

class ulvar : public file_upgrader {
    Q_OBJECT
public:
    ulvar();
    ~ulvar() override;

    // Replaces the SDK's functions for every ulvar back-end; the SDK counts as not started.
    static void use_library(const ulvar_api& api);
    // The library in the program's folder, loaded when a back-end next needs it; until this is
    // called no folder is known and the library is missing.
    static void use_program_library(const QString& program_folder);

    // What the SDK printed while it started (its version lines), once: the session log takes
    // them. Any thread.
    static QStringList take_library_notes();
    // Where the log hears of the SDK's load and start; made on the first call, which must be on
    // the back-ends' thread.
    static ulvar_notices* notices();
    // How long a start of the SDK (ULVR_Init) may take before the log is told that it has not
    // returned. Any thread; for the starts that begin after it.
    static void set_start_notice_ms(int ms);
    static constexpr int default_start_notice_ms = 10000;

    // How long a login or upgrade may go without a message from the SDK before it fails.
    void set_silence_limit(int ms);
    bool give_up_unsent_upload() override;

    // The result callback given to ULVR_Init. 0 whether or not a back-end owns the sender. May wait
    // while a call that makes a handle runs (above).
    static std::int32_t on_library_message(std::int32_t sender, std::int32_t message, std::int32_t param1,
                                           std::int32_t param2, std::int32_t param3, const char* text, void* data,
                                           std::int32_t sequence, void* user);

public slots:
    bool init(const QString& ident, const device& d) override;
    bool flash_file(const QString& path) override;

private:
    enum step : int { login_step = 0, upgrade_step = 2 };

    // Starts the library on the call thread, or first its load from the program's folder on a
    // thread of its own, where neither is done or under way; why not when neither could begin (a
    // start that fails is tried again by the next call).
    static QString init_library();
    // The registry lock held: the library was chosen anew; a load under way is ended, and a start
    // under way no longer counts.
    static void chosen_locked();
    // The registry lock held: loads the library from the folder on a thread of its own, which
    // hands its result to library_loaded on the back-ends' thread.
    static void start_loading_locked();
    static void library_loaded(quint64 generation, const ulvar_api& api, const QString& error, bool stopped);
    // The registry lock held: starts the loaded library (ULVR_Init) on the call thread, which hands
    // its result to library_started on the back-ends' thread; why not when no thread could run it.
    static QString start_locked();
    static void library_started(quint64 generation, int result);
    // The back-ends' thread: the start of generation, begun after_ms ago, has not returned: says
    // so when it is still under way.
    static void say_start_late(quint64 generation, int after_ms);
    // The library this back-end's login waited for has been loaded and started; or failure says
    // why not.
    void library_ready(const QString& failure);
    // No longer waits for the library; the last to stop waiting ends its trial.
    void stop_waiting();
    void run_step();
    // Drops the first step and runs the next.
    void next_step() override;
    int first_step() const { return steps.isEmpty() ? -1 : steps.first(); }
    void login();
    // What the SDK's login, or upgrade start, of the flash numbered attempt returned on the call
    // thread.
    void login_returned(std::int32_t handle, quint32 attempt);
    void upgrade();
    void upgrade_returned(std::int32_t handle, quint32 attempt);
    // The call thread: hands what the SDK's login (is_login) or upgrade start of the back-end
    // key's flash returned to the back-ends' thread.
    static void hand_back(const QPointer<ulvar>& self, std::int32_t handle, quint32 key, quint32 attempt,
                          bool is_login);
    // What the SDK returned for a back-end destroyed meanwhile: what was kept for the handle is
    // dropped, and a login's session is ended.
    static void call_returned_to_none(std::int32_t handle, quint32 key, quint32 attempt, bool is_login);
    // The registry lock held: hands what the SDK reported about handle before the back-end took
    // it to the back-end's thread, in order; where some was dropped, the step fails after them
    // unless they ended it.
    void hand_over_locked(int handle, const ulvar_early_list& kept, int step);
    void messages_dropped(int step, quint32 attempt, int dropped);
    // SDK threads: hands the message to the back-end's thread.
    int on_device_message(int sender, int message, int param1, int param2, int param3);
    // The back-end's thread.
    void handle_device_message(int message, int param1, int param2, int param3);
    void report(flash_progress_type stage, uint current, uint total) override;
    // Emits from an event of its own; see the definition for why.
    void signal_later(const std::function<void()>& emission);
    void upgrade_failed(uint code) override;
    // A failure stage that ends the steps.
    void fail(uint code, const QString& cause);
    // Ends the device's session in the SDK once the steps are over, so that its connection is
    // given back; once.
    void log_out();
    // Every second while steps run.
    void check_silence();

    // Never reused in the process: tells this back-end's registry entry from a later one's.
    const quint32 key_;
    int device_handle = 0;
    int upgrade_handle = 0;
    bool logged_out_ = false;
    // Numbers each flash, so that what a call of an earlier one returns is told from this one's.
    quint32 attempt_ = 0;
    // Touched on the back-end's thread only: the SDK's messages are handed to it.
    QList<int> steps;
    QString firmware_path;

    QTimer silence_timer_;
    QElapsedTimer heard_;  // since the SDK last said something about the running steps
    int silence_limit_ms_;
    std::shared_ptr<callback_presence> presence_;
};

}  // namespace sdk
