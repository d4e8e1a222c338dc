// A shared library that this process loads only once it has proved safe to load. The file is
// opened once, and that descriptor is checked (a regular file that can be read, built for this
// machine, a library whole as its own headers say, its bytes those of the digest written beside
// it when it was built or installed, library_digest.h) and, when it has no digest, loaded on
// trial, with every symbol bound (and, for the device SDK, started and stopped), by the tool's own
// executable in its trial mode (library_trial.h) in a short-lived process group of its own: a
// damaged file (cut short, or zeroed where a power loss left blocks unwritten) ends that process
// instead of this one and every device it works on, and the whole group is ended with the trial.
// This process then loads the very file it checked and tried, through the same descriptor, so
// that a name that another file takes meanwhile changes nothing.
// Any thread but the GUI thread: the trial blocks the caller while it runs (a few milliseconds
// for a sound file that is only loaded, some seconds for the device SDK's start and stop, its
// time limits for one that hangs) unless it is stopped. Its limits count the time its processes
// could run: what they waited for a processor on a busy machine is added to them.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>

namespace sdk {

struct elf_machine;

class checked_library {
    Q_DECLARE_TR_FUNCTIONS(sdk::checked_library)

public:
    static constexpr int default_trial_ms = 10000;
    // The device SDK's start and stop on trial, each: its stop waits some 6 s for work in flight.
    static constexpr int default_start_ms = 10000;
    static constexpr int default_stop_ms = 30000;
    // How much of the file's start is read for its headers.
    static constexpr std::size_t head_bytes = 65536;

    struct trial {
        // The trial program: given "--library-trial", this process's number, how, the verdict
        // pipe's name, the library's name and the symbols (library_trial.h).
        QString program = own_program();
        QList<QByteArray> symbols;  // the names it looks up, as this process will
        int limit_ms = default_trial_ms;  // a load that takes longer is ended, and the file refused
        // Once loaded, also started and stopped as the device SDK (ULVR_Init, ULVR_UnInit), each
        // with its own limit.
        bool start = false;
        int start_limit_ms = default_start_ms;
        int stop_limit_ms = default_stop_ms;
        // A descriptor that, once readable, ends a trial under way (the run was stopped); -1: none.
        int stop_fd = -1;
        // Called on the caller's thread as the trial of a file without its digest begins, with the
        // digest file's path: the trial may take some seconds.
        std::function<void(const QString& digest_path)> trying;
    };

    struct outcome {
        // The loaded library, never unloaded (its threads may call back while the process ends);
        // null when the file was refused or failed to load.
        void* handle = nullptr;
        bool missing = false;  // there is no file of that name
        bool stopped = false;  // its trial was ended by stop_fd: the file was neither judged nor loaded
        bool tried = false;  // it had no digest and was loaded once its trial passed it
        QString cause;  // why not, naming the file (the path given)
    };

    static outcome load(const QString& path, const trial& how);
    // This process's own executable, which loads a library on trial in its trial mode.
    static QString own_program();

    // The stages of a trial, as its verdict lines name them, in order.
    enum class trial_stage { none, loaded, started, stopped, passed };
    // The last stage that what the trial program said names.
    static trial_stage stage_reached(const QByteArray& said);
    // What the trial program's end says of the library at path: empty when it passed the library,
    // else why not. status: its wait status; said: the last bytes of its verdict.
    static QString trial_verdict(int status, const QByteArray& said, const QString& path);
    // The name under which the trial program gets the library: its descriptor 3.
    static constexpr const char* trial_file = "/proc/self/fd/3";

    // The kind of computer a library is built for, in words: "AArch64, 64-bit, little-endian".
    static QString machine_text(const elf_machine& m);

private:
    // Why the system loader refused the library at path, which it was given as loaded_as.
    static QString loader_refusal(const QString& path, QByteArray reason, const QByteArray& loaded_as);
};

}  // namespace sdk
