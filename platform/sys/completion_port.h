// The completion service: sockets are attached under an owner's key, operations (connect, accept,
// send, receive) are submitted with a record of the caller's, and one dispatcher thread over epoll
// finishes them and hands exactly one completion per operation to a delivery function, in order
// per socket. Closing goes through the service, so no operation ever runs on a descriptor number
// that the system has handed out again.
//
// Threads: every operation of the service may be called from any thread, also from inside the
// delivery function. A completion is never delivered inside the call that submitted it, nor on the
// submitting thread: only the dispatcher calls the delivery function, one completion at a time. A
// submission may already perform the non-blocking call itself; its outcome still travels through
// the dispatcher. The release function runs on the dispatcher, or on the thread that stops it.
#pragma once

#include "platform/sys/sockets.h"
#include "platform/sys/thread.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace sys {

// The error of an operation that the socket's close failed before it finished.
constexpr int io_closed = ECANCELED;

// A socket as the service knows it: the descriptor and the serial of its attachment. A serial
// never repeats, so a token of a closed socket never names a later one with the same number.
struct io_socket {
    int fd = -1;
    std::uint32_t serial = 0;

    bool valid() const { return serial != 0; }
    bool operator==(const io_socket& other) const { return fd == other.fd && serial == other.serial; }
    bool operator!=(const io_socket& other) const { return !(*this == other); }
};

enum class io_operation : std::uint8_t { none, connect, accept, send, send_to, receive, receive_from };

// The service's part of one operation, kept by the caller (as the first member of its own I/O
// record) from the submission to the completion. While the operation is pending it belongs to the
// service; the results are the owner's to read once the completion has been delivered.
class io_overlapped {
public:
    io_overlapped() = default;
    io_overlapped(const io_overlapped&) = delete;
    io_overlapped& operator=(const io_overlapped&) = delete;

    io_operation operation() const { return operation_; }
    // Bytes sent (for a failed send those written before the failure) or received; for an accept
    // the accepted descriptor, which then belongs to the owner. 0 after any other failure.
    long transferred() const { return transferred_; }
    // 0, the system's error number, or io_closed.
    int error() const { return error_; }
    // The sender of a received datagram, the peer of an accepted connection.
    const sockaddr_storage& peer() const { return address_; }
    socklen_t peer_length() const { return address_length_; }

private:
    friend class completion_port;

    io_operation operation_ = io_operation::none;
    long transferred_ = 0;
    int error_ = 0;
    char* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t done_ = 0;
    sockaddr_storage address_{};
    socklen_t address_length_ = 0;
    io_overlapped* next_ = nullptr;
    bool completed_ = false;
    // From the submission until the completion is handed over (or the record released).
    std::atomic<bool> pending_{false};
};

// One finished operation: the owner's key, the socket it ran on and its record.
struct io_completion {
    std::uint32_t key;
    io_socket socket;
    io_overlapped* op;
};

class completion_port {
public:
    // Hands a completion to its owner; false when no owner lives under the key any more.
    using deliver_fn = bool (*)(void* context, const io_completion& done);
    // Frees the record of an operation whose completion nobody takes.
    using release_fn = void (*)(void* context, io_overlapped* op);

    completion_port() = default;
    ~completion_port();
    completion_port(const completion_port&) = delete;
    completion_port& operator=(const completion_port&) = delete;

    // Starts the dispatcher. 0, also when it already runs (nothing changes then); -1 when epoll,
    // the wake-up descriptor or the thread cannot be had.
    int start(deliver_fn deliver, release_fn release, void* context);
    // Delivers what has finished, ends the dispatcher and waits for calls under way on other
    // threads, then closes every socket still attached and releases its pending operations without
    // delivering them. Nothing when not started. Not from inside the delivery function.
    void stop();
    bool running() const;

    // Takes the descriptor over for the owner under key: it becomes non-blocking and is watched
    // from now on, and only close() may close it. An invalid token when the service does not run
    // or the descriptor cannot be watched (the descriptor stays the caller's then).
    io_socket attach(int fd, std::uint32_t key);
    // Whether the token names a socket that is attached now.
    bool is_current(io_socket socket) const;

    // Submissions: 0 when the operation was taken (its completion follows), -1 when the token is
    // not current, the service does not run, op is null or already pending, or the socket already
    // has a connect under way. A refused operation stays the caller's and is never delivered.
    int connect(io_socket socket, io_overlapped* op, const sockaddr* address, socklen_t length);
    // The accepted descriptor is non-blocking and close-on-exec, not attached.
    int accept(io_socket socket, io_overlapped* op);
    // Completes once every byte is written (or on the first failure).
    int send(io_socket socket, io_overlapped* op, const void* data, std::size_t length);
    int send_to(io_socket socket, io_overlapped* op, const void* data, std::size_t length, const sockaddr* to,
                socklen_t to_length);
    // Completes with the bytes of one receive; 0 when the peer has closed.
    int receive(io_socket socket, io_overlapped* op, void* buffer, std::size_t size);
    int receive_from(io_socket socket, io_overlapped* op, void* buffer, std::size_t size);

    // Reads what is waiting on the socket now, without waiting (from may be null). -1 when the
    // token is not current or nothing waits. Under the socket's own lock, so that no close of
    // the service comes between the check and the read: the number never names another socket.
    long read_now(io_socket socket, void* buffer, std::size_t size, sockaddr* from = nullptr,
                  socklen_t* from_length = nullptr);

    // Takes the socket out of the service and of epoll, fails every pending operation with
    // io_closed (their completions follow, in order), then shuts the descriptor down, drains what
    // the peer had sent and closes it. 0, or -1 when the token is not current (nothing happens).
    int close(io_socket socket);

private:
    struct op_queue {
        io_overlapped* head = nullptr;
        io_overlapped* tail = nullptr;
        bool empty() const { return head == nullptr; }
        void push(io_overlapped* op);
        io_overlapped* pop();
    };
    struct entry {
        std::mutex lock;
        int fd = -1;
        std::uint32_t serial = 0;
        std::uint32_t key = 0;
        bool closed = false;
        // A stream socket: a short write means that its buffer is full. (A short read does not
        // mean that nothing more comes: an end that followed the bytes brings no event of its own.)
        bool stream = false;
        // Edge-triggered readiness: set by events, cleared when a call would block (or a write
        // on a stream came back short: room brings the next event).
        bool readable = true;
        bool writable = true;
        io_overlapped* connecting = nullptr;
        // Receives and accepts, oldest first; sends, oldest first.
        op_queue reads;
        op_queue writes;
    };
    using entry_ptr = std::shared_ptr<entry>;

    // Counts a call for stop(), which waits until none is under way; ok() is false once stopping.
    class call_guard {
    public:
        explicit call_guard(completion_port& port);
        ~call_guard();
        call_guard(const call_guard&) = delete;
        call_guard& operator=(const call_guard&) = delete;
        bool ok() const { return ok_; }

    private:
        completion_port& port_;
        bool ok_;
    };

    static unsigned thread_main(void* arg);
    void dispatch();
    entry_ptr find(io_socket socket) const;
    int submit(io_socket socket, io_overlapped* op, io_operation operation, char* data, std::size_t length,
               const sockaddr* address, socklen_t address_length);
    // Entry lock held from here on.
    void progress(entry& e);
    void progress_connect(entry& e);
    void progress_reads(entry& e);
    void progress_writes(entry& e);
    void finish(entry& e, io_overlapped* op, long transferred, int error);
    void fail_all(entry& e);
    // No lock held.
    void deliver_finished();
    void drop(io_overlapped* op);
    void close_entry(const entry_ptr& e);

    deliver_fn deliver_ = nullptr;
    release_fn release_ = nullptr;
    void* context_ = nullptr;

    mutable std::mutex state_lock_;  // start and stop
    std::atomic<bool> running_{false};
    int epoll_ = -1;
    std::unique_ptr<wake_descriptor> wake_;
    thread thread_;
    std::atomic<int> calls_{0};
    std::mutex idle_lock_;
    std::condition_variable idle_;

    mutable std::mutex table_lock_;
    std::unordered_map<int, entry_ptr> table_;
    std::uint32_t next_serial_ = 0;

    // Lock order: table, then an entry, then the finished list.
    std::mutex finished_lock_;
    std::vector<io_completion> finished_;
};

}  // namespace sys
