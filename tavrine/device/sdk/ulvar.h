// The back-end that upgrades a device from a file through the device SDK (libUlvarSDK.so): it
// logs in, waits until the SDK reports the device logged in, starts the upgrade and turns the
// SDK's progress messages into flash_progress.
// Operations, the steps, the timers, the signals and destruction: the creating (GUI) thread; each
// signal is emitted from an event of its own, so that a receiver may destroy the back-end.
// on_library_message: any of the SDK's threads; it only hands the message to the back-end's own
// thread. The library is loaded from the program's folder on a thread of its own (its trial may
// take its time limit), which hands the result back to the back-ends' thread; a login waits for
// it there, and the last back-end to give up waiting ends the trial. The registry lock is never
// held while calling into the SDK or emitting a signal;
// destruction waits for a message being handed to the back-end, and none reaches it afterwards.
// The device's session in the SDK ends with the steps (or with the back-end): the SDK would keep
// its connection open, and reconnect it, for as long as the process lives.
#pragma once

#include "device/sdk/callback_presence.h"
#include "device/sdk/file_upgrader.h"
#include "device/sdk/ulvar_api.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace sdk {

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

    // How long a login or upgrade may go without a message from the SDK before it fails.
    void set_silence_limit(int ms);
    bool give_up_unsent_upload() override;

    // The result callback given to ULVR_Init. 0 whether or not a back-end owns the sender.
    static std::int32_t on_library_message(std::int32_t sender, std::int32_t message, std::int32_t param1,
                                           std::int32_t param2, std::int32_t param3, const char* text, void* data,
                                           std::int32_t sequence, void* user);

public slots:
    bool init(const QString& ident, const device& d) override;
    bool flash_file(const QString& path) override;

private:
    enum step : int { login_step = 0, upgrade_step = 2 };

    // Starts the library, or its load from the program's folder on a thread of its own; false
    // when the library's start failed (the next call tries again).
    static bool init_library();
    // The registry lock held: the library was chosen anew; a load under way is ended.
    static void chosen_locked();
    // The registry lock held: loads the library from the folder on a thread of its own, which
    // hands its result to library_loaded on the back-ends' thread.
    static void start_loading_locked();
    static void library_loaded(quint64 generation, const ulvar_api& api, const QString& error, bool stopped);
    // The library this back-end's login waited for has been loaded, or refused.
    void library_ready();
    // No longer waits for the library; the last to stop waiting ends its trial.
    void stop_waiting();
    void run_step();
    // Drops the first step and runs the next.
    void next_step() override;
    int first_step() const { return steps.isEmpty() ? -1 : steps.first(); }
    void login();
    void upgrade();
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
    // Touched on the back-end's thread only: the SDK's messages are handed to it.
    QList<int> steps;
    QString firmware_path;

    QTimer silence_timer_;
    QElapsedTimer heard_;  // since the SDK last said something about the running steps
    int silence_limit_ms_;
    std::shared_ptr<callback_presence> presence_;
};

}  // namespace sdk
