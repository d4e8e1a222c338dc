#include "device/sdk/checked_library.h"

#include "device/sdk/elf_extent.h"
#include "device/sdk/elf_machine.h"
#include "device/sdk/library_digest.h"
#include "device/sdk/library_trial.h"
#include "model/log/outside_text.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sdk {

namespace {

// What the trial program may say that is kept: its verdict is its last line.
constexpr int said_kept = 4096;
// The most read of its output at a time (what a pipe holds), so that an output that never ends
// neither holds the wait past its limit nor the reading after its end for ever.
constexpr int read_at_once = 65536;
// The longest reason of the system loader that is passed on.
constexpr int reason_kept = 400;
// How soon a trial that waits for a processor as its deadline passes is looked at again.
constexpr int probe_ms = 100;

// Closes the descriptor it holds when it goes.
class descriptor {
public:
    explicit descriptor(int fd = -1) : fd_(fd) { }
    ~descriptor() { reset(); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

QString system_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The descriptor's own path for the system: a name that leads to the open file itself.
QByteArray descriptor_path(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

// The first descriptor above those the trial program is given (the standard ones, the library's
// and the verdict's).
constexpr int above_trial = library_trial::verdict_fd + 1;

// Moves fd above the trial program's descriptors, so that they can be set up in any order.
bool above_trial_descriptors(descriptor& fd)
{
    if (fd.get() >= above_trial)
        return true;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, above_trial);
    if (moved < 0)
        return false;
    fd.reset(moved);
    return true;
}

// The trial program as the user knows it: the tool's own file for the tool itself.
QString program_name(const QString& program)
{
    const QString target = program.startsWith(QLatin1String("/proc/self/")) ? QFile::symLinkTarget(program) : QString();
    return target.isEmpty() ? program : target;
}

// The descriptor numbers whose names (/proc/self/fd/N) this process has loaded libraries under:
// the system loader knows a library by every name it was loaded under, also once the descriptor
// is closed and its number names another file, and would hand that library back for the name.
// Never destroyed: loads may run on any thread while the process ends.
struct loaded_names {
    std::mutex lock;
    std::set<int> numbers;
};

loaded_names& names_loaded()
{
    static auto* names = new loaded_names;
    return *names;
}

QString seconds_text(int ms)
{
    return QString::number(ms / 1000.0, 'g', 4);
}

// Reads what is there of fd, up to read_at_once bytes, into said, keeping its last said_kept
// bytes; false at its end.
bool read_some(int fd, QByteArray& said)
{
    char block[1024];
    for (int taken = 0; taken < read_at_once;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 && errno == EAGAIN;
        taken += int(got);
        said.append(block, int(got));
        if (said.size() > said_kept)
            said.remove(0, said.size() - said_kept);
    }
    return true;
}

// Reads the short file at path (a /proc entry) into text; false when it cannot be read.
bool read_short_file(const std::string& path, std::string& text)
{
    text.clear();
    descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return false;
    char block[512];
    while (text.size() < 4096) {
        const ssize_t got = ::read(file.get(), block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        text.append(block, std::size_t(got));
    }
    return true;
}

// How long the processes of a process group have waited for a processor while they could have run
// (the system's run delay, /proc/PID/task/TID/schedstat), as far as it was seen: what a process
// waited stays counted once it has ended. For each process the thread that waited longest counts:
// on a busy machine its threads wait side by side; the group's processes mostly one after the
// other (the trial waits while the library's process works), so theirs add up. The system counts
// a wait once it is over: a thread that waits now is only seen to be runnable, its processor
// time not growing. Nothing where the system does not say.
class group_processor_wait {
public:
    struct sight {
        qint64 waited_ms = 0;  // all waits seen so far
        std::uint64_t ran_ns = 0;  // the processor time of the threads there now
        bool runnable = false;  // one of them runs, or waits for a processor
    };

    explicit group_processor_wait(pid_t group) : group_(group) { }

    // Looks at the group's processes again.
    sight look()
    {
        sight seen;
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr)
            return total(seen);
        std::string text;
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0')
                continue;
            const std::string folder = std::string("/proc/") + entry->d_name;
            int group = 0;
            if (!read_state(folder + "/stat", text, nullptr, &group) || group != group_)
                continue;
            DIR* threads = ::opendir((folder + "/task").c_str());
            if (threads == nullptr)
                continue;
            std::uint64_t& longest = longest_ns_[pid_t(pid)];
            while (const dirent* thread = ::readdir(threads)) {
                if (thread->d_name[0] == '.')
                    continue;
                const std::string task = folder + "/task/" + thread->d_name;
                unsigned long long ran = 0, waited = 0;
                if (read_short_file(task + "/schedstat", text) &&
                    std::sscanf(text.c_str(), "%llu %llu", &ran, &waited) == 2) {
                    longest = std::max<std::uint64_t>(longest, waited);
                    seen.ran_ns += ran;
                }
                char state = 0;
                if (read_state(task + "/stat", text, &state, nullptr) && state == 'R')
                    seen.runnable = true;
            }
            ::closedir(threads);
        }
        ::closedir(proc);
        return total(seen);
    }

private:
    // The state and process group of a /proc stat file; they follow the name, which may hold
    // anything: read after its last ')'.
    static bool read_state(const std::string& path, std::string& text, char* state, int* group)
    {
        if (!read_short_file(path, text))
            return false;
        const std::size_t name_end = text.rfind(')');
        char s = 0;
        int parent = 0, g = 0;
        if (name_end == std::string::npos ||
            std::sscanf(text.c_str() + name_end + 1, " %c %d %d", &s, &parent, &g) != 3)
            return false;
        if (state)
            *state = s;
        if (group)
            *group = g;
        return true;
    }

    sight total(sight seen) const
    {
        std::uint64_t ns = 0;
        for (const auto& one : longest_ns_)
            ns += one.second;
        seen.waited_ms = qint64(ns / 1000000);
        return seen;
    }

    pid_t group_;
    std::map<pid_t, std::uint64_t> longest_ns_;
};

}  // namespace

QString checked_library::own_program()
{
    // The running file itself, also once an update has put another in its place.
    return QStringLiteral("/proc/self/exe");
}

QString checked_library::machine_text(const elf_machine& m)
{
    const char* name = m.machine_name();
    const QString machine = name ? QString::fromLatin1(name) : tr("machine number %1").arg(m.machine);
    const QString word = m.word_class == ELFCLASS32 ? tr("32-bit")
        : m.word_class == ELFCLASS64                ? tr("64-bit")
                                                    : tr("word size number %1").arg(m.word_class);
    const QString order = m.byte_order == ELFDATA2LSB ? tr("little-endian")
        : m.byte_order == ELFDATA2MSB                 ? tr("big-endian")
                                                      : tr("byte order number %1").arg(m.byte_order);
    return tr("%1, %2, %3").arg(machine, word, order);
}

QString checked_library::loader_refusal(const QString& path, QByteArray reason, const QByteArray& loaded_as)
{
    // The loader names the file as it was handed to it; the user knows it by its own name.
    const QByteArray named = loaded_as + ": ";
    if (reason.startsWith(named))
        reason.remove(0, named.size());
    QString text = log_text::escape_controls(QString::fromUtf8(reason));
    if (text.size() > reason_kept)
        text = text.left(reason_kept) + QStringLiteral("...");
    return tr("%1 is refused by the system loader: %2").arg(path, text);
}

checked_library::trial_stage checked_library::stage_reached(const QByteArray& said)
{
    trial_stage reached = trial_stage::none;
    for (const QByteArray& line : said.split('\n')) {
        if (line == "loaded")
            reached = trial_stage::loaded;
        else if (line == "started")
            reached = trial_stage::started;
        else if (line == "stopped")
            reached = trial_stage::stopped;
        else if (line == "passed")
            reached = trial_stage::passed;
    }
    return reached;
}

QString checked_library::trial_verdict(int status, const QByteArray& said, const QString& path)
{
    QByteArray last = said;
    while (last.endsWith('\n'))
        last.chop(1);
    last = last.mid(last.lastIndexOf('\n') + 1);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && last == "passed")
        return QString();
    static const QByteArray refused("refused: ");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2 && last.startsWith(refused))
        return loader_refusal(path, last.mid(refused.size()), trial_file);
    // Where it ended: its load, the library's start (ULVR_Init) or its stop (ULVR_UnInit).
    const trial_stage reached = stage_reached(said);
    if (WIFSIGNALED(status)) {
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        const QString signal =
            name ? QStringLiteral("SIG%1").arg(QLatin1String(name)) : QString::number(WTERMSIG(status));
        switch (reached) {
        case trial_stage::loaded:
            return tr("%1 is damaged: a trial start of it (ULVR_Init) ended with signal %2").arg(path, signal);
        case trial_stage::started:
        case trial_stage::stopped:
            return tr("%1 is damaged: a trial stop of it (ULVR_UnInit) ended with signal %2").arg(path, signal);
        default:
            return tr("%1 is damaged: a trial load of it ended with signal %2").arg(path, signal);
        }
    }
    const QString code = QString::number(WIFEXITED(status) ? WEXITSTATUS(status) : status);
    switch (reached) {
    case trial_stage::loaded:
        return tr("%1 is damaged: a trial start of it (ULVR_Init) ended with exit code %2").arg(path, code);
    case trial_stage::started:
    case trial_stage::stopped:
        return tr("%1 is damaged: a trial stop of it (ULVR_UnInit) ended with exit code %2").arg(path, code);
    default:
        return tr("%1 is damaged: a trial load of it ended with exit code %2").arg(path, code);
    }
}

namespace {

// Runs the trial program on the library open as fd; empty when it passed, else why not.
// stopped: set when how.stop_fd ended it first.
QString run_trial(int fd, const QString& path, const checked_library::trial& how, bool& stopped)
{
    const auto not_tried = [&](int error) {
        return checked_library::tr("%1 could not be tried: %2 could not be started (%3)")
            .arg(path, program_name(how.program), system_text(error));
    };
    descriptor library(::fcntl(fd, F_DUPFD_CLOEXEC, above_trial));
    int ends[2];
    if (library.get() < 0 || ::pipe2(ends, O_CLOEXEC) != 0)
        return not_tried(errno);
    // The verdict's own pipe: what the library prints goes elsewhere and cannot pass for it.
    descriptor reader(ends[0]);
    descriptor writer(ends[1]);
    // Only this end waits for nothing: the trial's writes wait for room as any program's do,
    // where they would fail and lose what it says.
    if (::fcntl(reader.get(), F_SETFL, O_NONBLOCK) != 0)
        return not_tried(errno);
    if (!above_trial_descriptors(writer))
        return not_tried(errno);
    int done_ends[2];
    if (::pipe2(done_ends, O_CLOEXEC) != 0)
        return not_tried(errno);
    descriptor done_reader(done_ends[0]);
    descriptor done_writer(done_ends[1]);

    // The trial writes its verdict only while its descriptor is still this very pipe.
    struct stat verdict_pipe { };
    if (::fstat(writer.get(), &verdict_pipe) != 0)
        return not_tried(errno);
    const QByteArray program = QFile::encodeName(how.program);
    std::vector<QByteArray> arguments{program,
                                      QByteArray(library_trial::option),
                                      QByteArray::number(::getpid()),
                                      QByteArray(how.start ? library_trial::load_and_start : library_trial::load_only),
                                      QByteArray::fromStdString(library_trial::verdict_name(verdict_pipe)),
                                      QByteArray(checked_library::trial_file)};
    for (const QByteArray& symbol : how.symbols)
        arguments.push_back(symbol);
    std::vector<char*> argv;
    for (QByteArray& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, library.get(), 3);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), library_trial::verdict_fd);
    posix_spawn_file_actions_addclosefrom_np(&actions, above_trial);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, which it leads: the Ctrl-C meant for the tool must not end the trial and
    // pass for a damaged library (the tool ends it itself), and what the library starts in it is
    // ended with it. It starts with no signal blocked, and a broken pipe ends it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t to_default;
    sigemptyset(&to_default);
    sigaddset(&to_default, SIGPIPE);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &to_default);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return not_tried(spawned);
    writer.reset();
    library.reset();
    // Ends the trial's whole group: the trial (also one that the library moved out of it) and
    // whatever the library started in it. Called before the trial is reaped, so that its number,
    // which names the group, is still its own.
    const auto end_group = [pid] {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    };

    // The trial's end is told by a thread that waits for it without reaping it: its number stays
    // its own, so that it can be ended here, until it is reaped below. A library may close the
    // trial's output, or pass it on, long before the process ends; and the process's own
    // descriptor (pidfd_open) is missing on older kernels and in some container profiles.
    std::thread watcher;
    try {
        watcher = std::thread([pid, tell = done_writer.get()] {
            siginfo_t info{};
            while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            const char byte = 0;
            while (::write(tell, &byte, 1) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error& e) {
        end_group();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return not_tried(e.code().value());
    }
    // Each stage has its limit: the load, and for a library that is started on trial its start
    // and its stop.
    using stage = checked_library::trial_stage;
    const auto limit_of = [&how](stage timed) {
        return timed == stage::none ? how.limit_ms : timed == stage::loaded ? how.start_limit_ms : how.stop_limit_ms;
    };
    stage timed = stage::none;
    QDeadlineTimer deadline(how.limit_ms);
    // A stage's limit is for a library that hangs, not for a machine too busy to run the trial:
    // the time its processes waited for a processor since the stage began lengthens the stage's
    // deadline (given is how much it has already). One that waits for a processor as the deadline
    // passes is looked at again shortly (probed_ran_ns holds its processor time then), until it
    // has run. (Not an optional: g++ 12 takes one here for used uninitialized at -O1.)
    group_processor_wait waits(pid);
    qint64 waited_before = waits.look().waited_ms;
    qint64 given = 0;
    bool probed = false;
    std::uint64_t probed_ran_ns = 0;
    QByteArray said;
    bool in_time = true;
    for (;;) {
        const stage reached = how.start ? std::min(checked_library::stage_reached(said), stage::started) : stage::none;
        if (reached != timed) {
            timed = reached;
            deadline.setRemainingTime(limit_of(timed));
            waited_before = waits.look().waited_ms;
            given = 0;
            probed = false;
        }
        // Output that never pauses keeps the descriptors ready: the limit is looked at anyway.
        if (deadline.hasExpired()) {
            const group_processor_wait::sight now = waits.look();
            const qint64 waited = now.waited_ms - waited_before;
            if (waited > given) {
                deadline.setRemainingTime(waited - given);
                given = waited;
                probed = false;
                continue;
            }
            if (now.runnable && (!probed || probed_ran_ns == now.ran_ns)) {
                deadline.setRemainingTime(probe_ms);
                probed = true;
                probed_ran_ns = now.ran_ns;
                continue;
            }
            in_time = false;
            break;
        }
        pollfd watched[3] = {{done_reader.get(), POLLIN, 0}, {how.stop_fd, POLLIN, 0}, {reader.get(), POLLIN, 0}};
        const int ready = ::poll(watched, reader.get() >= 0 ? 3 : 2, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            in_time = false;
            break;
        }
        if (ready == 0)
            continue;
        if (watched[1].revents != 0) {
            stopped = true;
            break;
        }
        if (reader.get() >= 0 && watched[2].revents != 0 && !read_some(reader.get(), said))
            reader.reset();
        if (watched[0].revents != 0)
            break;
    }
    end_group();
    watcher.join();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped)
        return checked_library::tr("%1 was not tried: its trial was stopped").arg(path);
    if (!in_time) {
        const QString limit = seconds_text(limit_of(timed));
        if (timed == stage::none)
            return checked_library::tr("%1 is refused: a trial load of it did not end within %2 s").arg(path, limit);
        if (timed == stage::loaded)
            return checked_library::tr("%1 is refused: a trial start of it (ULVR_Init) did not end within %2 s")
                .arg(path, limit);
        return checked_library::tr("%1 is refused: a trial stop of it (ULVR_UnInit) did not end within %2 s")
            .arg(path, limit);
    }
    if (reader.get() >= 0)
        read_some(reader.get(), said);
    return checked_library::trial_verdict(status, said, path);
}

// What the digest file beside the library at path says of its bytes, read through fd: present when
// there is such a file, and a refusal when the file cannot be read, holds no digest, or the bytes
// do not match it.
struct digest_verdict {
    bool present = false;
    QString refusal;
};

digest_verdict check_digest(int fd, const QString& path)
{
    const QString digest_path = library_digest::file_for(path);
    // Not held up by a FIFO in its place: that is refused as no file.
    descriptor digest_file(
        ::open(QFile::encodeName(digest_path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (digest_file.get() < 0 && errno == ENOENT)
        return {};
    const auto unreadable = [&](int error) {
        return digest_verdict{true,
                              checked_library::tr("%1 cannot be checked: its digest file %2 cannot be read: %3")
                                  .arg(path, digest_path, system_text(error))};
    };
    if (digest_file.get() < 0)
        return unreadable(errno);
    struct stat status { };
    if (::fstat(digest_file.get(), &status) != 0)
        return unreadable(errno);
    if (!S_ISREG(status.st_mode))
        return {true,
                checked_library::tr("%1 cannot be checked: its digest file %2 is not a file").arg(path, digest_path)};
    QByteArray text(library_digest::file_limit, '\0');
    int held = 0;
    while (held < text.size()) {
        const ssize_t got = ::read(digest_file.get(), text.data() + held, std::size_t(text.size() - held));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return unreadable(errno);
        if (got == 0)
            break;
        held += int(got);
    }
    text.truncate(held);
    const std::optional<QByteArray> expected = library_digest::parse(text);
    if (!expected)
        return {true,
                checked_library::tr("%1 cannot be checked: its digest file %2 holds no SHA-256 digest")
                    .arg(path, digest_path)};

    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> block(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, block.data(), block.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {true, checked_library::tr("%1 cannot be read: %2").arg(path, system_text(errno))};
        if (got == 0)
            break;
        hash.addData(block.data(), int(got));
        at += got;
    }
    // The file may be sound and only replaced without its digest (a library copied in by hand, an
    // update that brought the library alone): the user is told both and what mends either.
    if (hash.result() != *expected)
        return {
            true,
            checked_library::tr("the bytes of %1 do not match the digest file beside it, %2: the library is damaged "
                                "or was replaced without its digest file; reinstall the tool, or put the "
                                "library's own digest file beside it")
                .arg(path, digest_path)};
    return {true, QString()};
}

}  // namespace

checked_library::outcome checked_library::load(const QString& path, const trial& how)
{
    outcome result;
    const auto refuse = [&result](const QString& cause) {
        result.cause = cause;
        return result;
    };
    // Found without being opened for reading: a device or FIFO in the library's place is refused
    // without the side effects an open would have on it.
    const QByteArray name = QFile::encodeName(path);
    descriptor found(::open(name.constData(), O_PATH | O_CLOEXEC));
    if (found.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            result.missing = true;
            return refuse(tr("%1 is missing").arg(path));
        }
        return refuse(tr("%1 cannot be read: %2").arg(path, system_text(errno)));
    }
    struct stat status { };
    if (::fstat(found.get(), &status) != 0)
        return refuse(tr("%1 cannot be read: %2").arg(path, system_text(errno)));
    if (S_ISDIR(status.st_mode))
        return refuse(tr("%1 is a folder, not a library file").arg(path));
    if (S_ISFIFO(status.st_mode))
        return refuse(tr("%1 is a FIFO, not a library file").arg(path));
    if (!S_ISREG(status.st_mode))
        return refuse(tr("%1 is a device or socket, not a library file").arg(path));
    descriptor file(::open(descriptor_path(found.get()).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return refuse(tr("%1 cannot be read: %2").arg(path, system_text(errno)));
    found.reset();
    if (status.st_size == 0)
        return refuse(tr("%1 is empty").arg(path));

    std::vector<unsigned char> head(head_bytes);
    ssize_t got = -1;
    do
        got = ::pread(file.get(), head.data(), head.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return refuse(tr("%1 cannot be read: %2").arg(path, system_text(errno)));
    if (got < SELFMAG || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0)
        return refuse(tr("%1 is not a library file: it does not begin as one").arg(path));
    // The system loader passes a library of another machine over as if it were not there.
    const elf_machine built_for = elf_machine::of(head.data(), static_cast<std::size_t>(got));
    const elf_machine own = elf_machine::own();
    if (built_for.read && !built_for.same_as(own))
        return refuse(tr("%1 is built for another kind of computer: %2, where this one is %3")
                          .arg(path, machine_text(built_for), machine_text(own)));
    // The system loader maps what the headers name: a file cut short would end this process
    // with SIGBUS, and its trial would say less than this.
    const elf_extent extent =
        elf_extent::of(head.data(), static_cast<std::size_t>(got), static_cast<std::uint64_t>(status.st_size));
    if (extent.what == elf_extent::verdict::cut)
        return refuse(tr("%1 is cut short: it holds %2 of the %3 bytes its headers name")
                          .arg(path, QString::number(static_cast<qint64>(status.st_size)),
                               QString::number(static_cast<quint64>(extent.needed))));

    // Checked on the descriptor that is loaded, so that what was checked is what runs. A library
    // whose bytes are those it was built with needs no trial; one without a digest (copied by hand,
    // built elsewhere) is loaded on trial, which finds a damaged file only where loading it fails.
    const digest_verdict digest = check_digest(file.get(), path);
    if (!digest.refusal.isEmpty())
        return refuse(digest.refusal);
    if (!digest.present && how.trying)
        how.trying(library_digest::file_for(path));
    const QString tried = digest.present ? QString() : run_trial(file.get(), path, how, result.stopped);
    if (!tried.isEmpty())
        return refuse(tried);
    // Loaded under the name of a descriptor number that no library was loaded under before: under
    // the same name, the system loader would hand back that library instead of this file.
    descriptor moved;
    int number = file.get();
    {
        std::lock_guard<std::mutex> naming(names_loaded().lock);
        while (names_loaded().numbers.count(number) != 0) {
            moved.reset(::fcntl(file.get(), F_DUPFD_CLOEXEC, number + 1));
            if (moved.get() < 0)
                return refuse(tr("%1 cannot be read: %2").arg(path, system_text(errno)));
            number = moved.get();
        }
        names_loaded().numbers.insert(number);
    }
    const QByteArray loaded_as = descriptor_path(number);
    result.handle = ::dlopen(loaded_as.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!result.handle) {
        const char* reason = ::dlerror();
        return refuse(loader_refusal(path, QByteArray(reason ? reason : ""), loaded_as));
    }
    result.tried = !digest.present;
    return result;
}

}  // namespace sdk
