// The back-end that upgrades a device from a file through the cloud-device library: it
// registers a callback, hands the library the device's login, starts the upgrade and turns the
// library's messages into flash_progress.
// Operations, the timers and destruction: the creating (GUI) thread. on_library_message: any of
// the library's threads. The registry lock and a back-end's steps lock are never held together,
// nor while calling into the library or emitting a signal; destruction waits for the messages
// being handled for the back-end.
#pragma once

#include "device/sdk/callback_presence.h"
#include "device/sdk/cindral_api.h"
#include "device/sdk/file_upgrader.h"

#include <QMutex>
#include <QTimer>

#include <atomic>
#include <memory>

namespace sdk {

class cindral : public file_upgrader {
    Q_OBJECT
public:
    cindral();
    // Forgets the back-end's registration; waits for a library message that is being handled
    // for it, and none reaches it afterwards.
    ~cindral() override;

    // Replaces the library's functions for every cindral back-end; the library counts as not
    // started again.
    static void use_library(const cindral_api& api);

    // How long a started upgrade may go without a message from the library before it fails.
    void set_silence_limit(int ms);

    // The callback registered with the library. user: the back-end's registration key. 0 when
    // no back-end has that key any more, else what the back-end's handler returns.
    static std::int32_t on_library_message(std::int32_t handle, std::int32_t message, std::int32_t param1,
                                           std::int32_t param2, std::int32_t param3, std::int32_t reserved1,
                                           std::int32_t reserved2, std::int32_t reserved3, const char* reserved4,
                                           void* user);

public slots:
    bool init(const QString& ident, const device& d) override;
    bool flash_file(const QString& path) override;

private:
    enum step : int { login_step = 0, upgrade_step = 2 };

    static bool init_library();
    // Runs the step, on the calling thread; -1 runs nothing.
    void run_step(int which);
    // Drops the first step and runs the next.
    void next_step() override;
    // The login ends once: by the timer or by the device's logged-in state, whichever comes
    // first; the later one finds the login gone and does nothing.
    void leave_login();
    int first_step() const;
    void login();
    void upgrade();
    // Library threads.
    int on_device_message(int message, int param1, int param2, int param3);
    void report(flash_progress_type stage, uint current, uint total) override;
    void upgrade_failed(uint code) override;
    // A failure stage that ends the steps.
    void fail_upgrade(uint code, const QString& cause);
    // GUI thread, every second while an upgrade runs.
    void check_silence();

    // Never reused in the process, so a message that the library still delivers for a destroyed
    // back-end finds no one, even where a new back-end took its address.
    const quint32 registration_key_;
    int registration_handle = 0;
    QList<int> steps;
    QString firmware_path;

    mutable QMutex steps_lock_;  // steps
    QTimer login_timer_;
    QTimer silence_timer_;
    // When the library last said something about the running upgrade (monotonic ms).
    std::atomic<qint64> last_heard_ms_{0};
    int silence_limit_ms_ = 60000;
    std::shared_ptr<callback_presence> presence_;
};

}  // namespace sdk
