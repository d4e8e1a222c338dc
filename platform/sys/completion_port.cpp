/*
 * Runs non-blocking socket operations for several threads around one edge-triggered epoll loop. A
 * submission queues the caller's record on its socket's entry and tries the system call at once;
 * what cannot finish waits there until an epoll event lets the dispatcher try again. Finished
 * records go to one shared list, and the dispatcher empties it with no lock held, so the delivery
 * function may call back into the service. Stopping first turns new calls away, then joins the
 * dispatcher, waits for calls under way, and only then tears down the table.
 */
#include "platform/sys/completion_port.h"

#include "platform/sys/clock.h"
#include "platform/sys/sockets.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstring>

namespace sys {

namespace {

// Events taken by one epoll_wait; further ready sockets are reported by the next call.
constexpr int max_events = 256;
// The tag of the wake-up descriptor; a socket's tag holds its serial, which is never 0.
constexpr std::uint64_t wake_tag = 0;
// A graceful close reads at most this much of what the peer had sent, for at most 5 s.
constexpr std::size_t drain_limit = 1 << 20;
constexpr std::uint64_t drain_ms = 5000;

// The service whose dispatcher runs on this thread: its own completions need no wake-up.
thread_local const completion_port* dispatcher_of_thread = nullptr;

// Serial in the upper half, descriptor in the lower: fd 7 with serial 3 gives 0x0000000300000007,
// which dispatch() splits again. The serial lets it tell a late event of a closed socket from one
// for a newer socket with the same number.
std::uint64_t tag_of(int fd, std::uint32_t serial)
{
    return (static_cast<std::uint64_t>(serial) << 32) | static_cast<std::uint32_t>(fd);
}

// Reads away what the peer had sent before closing, because closing a TCP socket with unread bytes
// makes Linux send a reset, which can cost the peer data still on its way to it.
void shut_and_close(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    char buffer[512];
    std::size_t drained = 0;
    const std::uint64_t until = tick_ms() + drain_ms;
    // MSG_DONTWAIT keeps the loop from blocking: it ends at the first moment nothing waits, at the
    // peer's end or on an error. With 512 bytes a read, the size limit is reached after 2048 full
    // reads.
    while (drained < drain_limit && tick_ms() < until) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        drained += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

// The link lives in the record itself, so queueing allocates nothing, but a record can be in one
// queue at a time; submit() refuses pending records for that reason.
void completion_port::op_queue::push(io_overlapped* op)
{
    op->next_ = nullptr;
    if (tail != nullptr)
        tail->next_ = op;
    else
        head = op;
    tail = op;
}

io_overlapped* completion_port::op_queue::pop()
{
    io_overlapped* op = head;
    if (op != nullptr) {
        head = op->next_;
        // An emptied queue must forget its tail too, or the next push would link onto a record
        // that has already left and may be freed.
        if (head == nullptr)
            tail = nullptr;
        op->next_ = nullptr;
    }
    return op;
}

completion_port::call_guard::call_guard(completion_port& port) : port_(port)
{
    // The count goes up before the flag is read, while stop() clears the flag before it reads the
    // count. So either this call sees the stop and refuses, or stop() sees the call and waits for
    // it.
    port_.calls_.fetch_add(1);
    ok_ = port_.running_.load();
}

completion_port::call_guard::~call_guard()
{
    if (port_.calls_.fetch_sub(1) == 1 && !port_.running_.load()) {
        // Taking the lock orders this notice after stop() checked the count or before it waits.
        {
            std::lock_guard<std::mutex> hold(port_.idle_lock_);
        }
        port_.idle_.notify_all();
    }
}

completion_port::~completion_port()
{
    stop();
}

int completion_port::start(deliver_fn deliver, release_fn release, void* context)
{
    // Held for the whole start or stop, so the two never overlap. stop() joins the dispatcher
    // while holding it.
    std::lock_guard<std::mutex> hold(state_lock_);
    if (running_.load())
        return 0;
    if (deliver == nullptr || release == nullptr)
        return -1;
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = std::make_unique<wake_descriptor>();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wake_tag;
    if (epoll_ < 0 || !wake_->valid() || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_->descriptor(), &event) != 0) {
        if (epoll_ >= 0)
            ::close(epoll_);
        epoll_ = -1;
        wake_.reset();
        return -1;
    }
    deliver_ = deliver;
    release_ = release;
    context_ = context;
    // Set before the thread starts, since dispatch() leaves its loop as soon as it finds the flag
    // false.
    running_.store(true);
    if (!thread_.start(&completion_port::thread_main, this)) {
        running_.store(false);
        ::close(epoll_);
        epoll_ = -1;
        wake_.reset();
        return -1;
    }
    return 0;
}

void completion_port::stop()
{
    std::lock_guard<std::mutex> hold(state_lock_);
    if (!running_.load())
        return;
    running_.store(false);
    // The dispatcher may be blocked in epoll_wait without a time limit; the signal brings it round
    // to look at the flag.
    wake_->signal();
    thread_.join();
    {
        std::unique_lock<std::mutex> idle(idle_lock_);
        // Calls that got past their guard may still use the table, the entries and epoll_, so
        // nothing is torn down until the count is 0.
        idle_.wait(idle, [this] { return calls_.load() == 0; });
    }
    // Nobody else is inside the service now, and nobody will enter it.
    std::unordered_map<int, entry_ptr> left;
    {
        std::lock_guard<std::mutex> table(table_lock_);
        left.swap(table_);
    }
    // Closes what is still attached. Unfinished operations go straight to drop(), not through
    // finish(), because no dispatcher is left to deliver them.
    for (auto& item : left) {
        entry& e = *item.second;
        std::lock_guard<std::mutex> entry_hold(e.lock);
        e.closed = true;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, e.fd, nullptr);
        if (e.connecting != nullptr)
            drop(e.connecting);
        e.connecting = nullptr;
        while (io_overlapped* op = e.reads.pop())
            drop(op);
        while (io_overlapped* op = e.writes.pop())
            drop(op);
        shut_and_close(e.fd);
    }
    // Calls that were still under way after the dispatcher's last delivery may have finished
    // operations; their records are released here.
    std::vector<io_completion> unclaimed;
    {
        std::lock_guard<std::mutex> finished(finished_lock_);
        unclaimed.swap(finished_);
    }
    for (const io_completion& done : unclaimed)
        drop(done.op);
    ::close(epoll_);
    epoll_ = -1;
    wake_.reset();
}

bool completion_port::running() const
{
    return running_.load();
}

// Marks the thread as this port's dispatcher, which finish() checks to decide whether a wake-up is
// needed.
unsigned completion_port::thread_main(void* arg)
{
    auto* port = static_cast<completion_port*>(arg);
    dispatcher_of_thread = port;
    port->dispatch();
    dispatcher_of_thread = nullptr;
    return 0;
}

void completion_port::dispatch()
{
    epoll_event events[max_events];
    for (;;) {
        deliver_finished();
        if (!running_.load())
            break;
        bool more;
        {
            // Deliveries may have submitted operations that finished at once, and finish() sends
            // no wake-up on this thread. With such completions in the list epoll is only polled
            // (time-out 0); otherwise the thread would sleep on them.
            std::lock_guard<std::mutex> finished(finished_lock_);
            more = !finished_.empty();
        }
        const int n = ::epoll_wait(epoll_, events, max_events, more ? 0 : -1);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == wake_tag) {
                wake_->drain();
                continue;
            }
            const io_socket socket{static_cast<int>(static_cast<std::uint32_t>(tag)),
                                   static_cast<std::uint32_t>(tag >> 32)};
            // Null when the socket was closed after epoll reported it, perhaps by an earlier
            // delivery or another thread. The shared pointer keeps the entry alive if a close
            // takes it out of the table now.
            const entry_ptr e = find(socket);
            if (!e)
                continue;
            std::lock_guard<std::mutex> hold(e->lock);
            // A close may have come between the lookup and the lock.
            if (e->closed)
                continue;
            const std::uint32_t flags = events[i].events;
            // A hang-up or error sets both flags, so that waiting reads and writes run their
            // system call and collect the outcome from it.
            if ((flags & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0)
                e->readable = true;
            if ((flags & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0)
                e->writable = true;
            progress(*e);
        }
    }
    // What finished while stopping is still handed over.
    deliver_finished();
}

completion_port::entry_ptr completion_port::find(io_socket socket) const
{
    std::lock_guard<std::mutex> hold(table_lock_);
    const auto it = table_.find(socket.fd);
    if (it == table_.end() || it->second->serial != socket.serial)
        return nullptr;
    return it->second;
}

io_socket completion_port::attach(int fd, std::uint32_t key)
{
    call_guard guard(*this);
    if (!guard.ok() || fd < 0)
        return io_socket{};
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0))
        return io_socket{};
    // Held until the entry is in the table: epoll may report the socket as soon as it is added,
    // and the dispatcher's find() then waits here instead of missing the entry and losing an edge
    // that is not repeated.
    std::lock_guard<std::mutex> hold(table_lock_);
    if (table_.count(fd) != 0)
        return io_socket{};
    // Serial 0 means an invalid token, so the counter steps over it when it wraps: after
    // 0xFFFFFFFF comes 1.
    if (++next_serial_ == 0)
        ++next_serial_;
    auto e = std::make_shared<entry>();
    int type = 0;
    socklen_t type_length = sizeof type;
    e->stream = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_STREAM;
    e->fd = fd;
    e->serial = next_serial_;
    e->key = key;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u64 = tag_of(fd, e->serial);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0)
        return io_socket{};
    table_.emplace(fd, e);
    return io_socket{fd, e->serial};
}

bool completion_port::is_current(io_socket socket) const
{
    call_guard guard(const_cast<completion_port&>(*this));
    return guard.ok() && find(socket) != nullptr;
}

int completion_port::connect(io_socket socket, io_overlapped* op, const sockaddr* address, socklen_t length)
{
    // The address is copied into the record's sockaddr_storage, so a longer one would write past
    // it.
    if (address == nullptr || length == 0 || length > sizeof(sockaddr_storage))
        return -1;
    return submit(socket, op, io_operation::connect, nullptr, 0, address, length);
}

int completion_port::accept(io_socket socket, io_overlapped* op)
{
    return submit(socket, op, io_operation::accept, nullptr, 0, nullptr, 0);
}

int completion_port::send(io_socket socket, io_overlapped* op, const void* data, std::size_t length)
{
    if (data == nullptr && length != 0)
        return -1;
    return submit(socket, op, io_operation::send, static_cast<char*>(const_cast<void*>(data)), length, nullptr, 0);
}

int completion_port::send_to(io_socket socket, io_overlapped* op, const void* data, std::size_t length,
                             const sockaddr* to, socklen_t to_length)
{
    if ((data == nullptr && length != 0) || to == nullptr || to_length == 0 || to_length > sizeof(sockaddr_storage))
        return -1;
    return submit(socket, op, io_operation::send_to, static_cast<char*>(const_cast<void*>(data)), length, to,
                  to_length);
}

int completion_port::receive(io_socket socket, io_overlapped* op, void* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return -1;
    return submit(socket, op, io_operation::receive, static_cast<char*>(buffer), size, nullptr, 0);
}

int completion_port::receive_from(io_socket socket, io_overlapped* op, void* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return -1;
    return submit(socket, op, io_operation::receive_from, static_cast<char*>(buffer), size, nullptr, 0);
}

// Refusals come before the record is touched, so a refused record is unchanged. Once taken, the
// call returns 0 even if the system call fails at once; the error then travels in the completion.
int completion_port::submit(io_socket socket, io_overlapped* op, io_operation operation, char* data, std::size_t length,
                            const sockaddr* address, socklen_t address_length)
{
    call_guard guard(*this);
    if (!guard.ok() || op == nullptr)
        return -1;
    const entry_ptr e = find(socket);
    if (!e)
        return -1;
    std::lock_guard<std::mutex> hold(e->lock);
    // Also refuses a record whose completion is not yet handed over, as its fields and link are
    // still in use.
    if (e->closed || op->pending_.load())
        return -1;
    if (operation == io_operation::connect && e->connecting != nullptr)
        return -1;
    op->operation_ = operation;
    op->transferred_ = 0;
    op->error_ = 0;
    op->data_ = data;
    op->length_ = length;
    op->done_ = 0;
    op->completed_ = false;
    op->next_ = nullptr;
    op->address_length_ = address_length;
    if (address != nullptr)
        std::memcpy(&op->address_, address, address_length);
    op->pending_.store(true);

    switch (operation) {
    case io_operation::connect: {
        const int r = ::connect(e->fd, address, address_length);
        const int error = r == 0 ? 0 : errno;
        // An interrupted connect goes on in the background, so it waits for its event just like
        // EINPROGRESS.
        if (r != 0 && (error == EINPROGRESS || error == EINTR || error == EALREADY))
            e->connecting = op;
        else
            finish(*e, op, 0, error);
        return 0;
    }
    case io_operation::accept:
    case io_operation::receive:
    case io_operation::receive_from:
        e->reads.push(op);
        break;
    case io_operation::send:
    case io_operation::send_to:
        e->writes.push(op);
        break;
    case io_operation::none:
        break;
    }
    progress(*e);
    return 0;
}

void completion_port::progress(entry& e)
{
    progress_connect(e);
    progress_reads(e);
    progress_writes(e);
}

// Runs on any event or submission for the socket, so it must tell a finished connect from one
// under way. SO_ERROR is 0 in both cases; only getpeername, failing with ENOTCONN, shows that the
// connect has not finished.
void completion_port::progress_connect(entry& e)
{
    if (e.connecting == nullptr)
        return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(e.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        if (::getpeername(e.fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
            if (errno == ENOTCONN)
                return;  // still under way
            error = errno;
        }
    }
    io_overlapped* op = e.connecting;
    e.connecting = nullptr;
    finish(e, op, 0, error);
}

void completion_port::progress_reads(entry& e)
{
    // Edge-triggered epoll reports only new readiness, so reading goes on until the queue is empty
    // or a call would block. The flag stays set after a 0-byte read, so a later receive sees the
    // peer's end without needing another event.
    while (e.readable && !e.reads.empty()) {
        io_overlapped* op = e.reads.head;
        long n = -1;
        switch (op->operation_) {
        case io_operation::receive:
            n = ::recv(e.fd, op->data_, op->length_, MSG_DONTWAIT);
            break;
        case io_operation::receive_from:
            // Set again for each try, since the system overwrites it with the length of the
            // address it returns.
            op->address_length_ = sizeof op->address_;
            n = ::recvfrom(e.fd, op->data_, op->length_, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&op->address_),
                           &op->address_length_);
            break;
        default:
            op->address_length_ = sizeof op->address_;
            n = ::accept4(e.fd, reinterpret_cast<sockaddr*>(&op->address_), &op->address_length_,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
            break;
        }
        if (n < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            // The operation stays at the head of the queue, so it keeps its turn when the next
            // event comes.
            if (is_would_block(error)) {
                e.readable = false;
                break;
            }
            e.reads.pop();
            finish(e, op, 0, error);
            continue;
        }
        e.reads.pop();
        finish(e, op, n, 0);
    }
}

// Sends from the head until the queue is empty or the socket is full. If a stream takes 6000 of
// 10000 bytes, done_ becomes 6000, writable is cleared, and the next event sends the remaining
// 4000 from that offset; the completion then reports 10000.
void completion_port::progress_writes(entry& e)
{
    while (e.writable && !e.writes.empty()) {
        io_overlapped* op = e.writes.head;
        const std::size_t rest = op->length_ - op->done_;
        long n = 0;
        // An empty datagram is still a datagram to send; only a stream has nothing to do.
        if (rest > 0 || op->operation_ == io_operation::send_to) {
            if (op->operation_ == io_operation::send_to)
                n = ::sendto(e.fd, op->data_ + op->done_, rest, MSG_NOSIGNAL | MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&op->address_), op->address_length_);
            else
                n = ::send(e.fd, op->data_ + op->done_, rest, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                if (is_would_block(error)) {
                    e.writable = false;
                    break;
                }
                e.writes.pop();
                finish(e, op, static_cast<long>(op->done_), error);
                continue;
            }
            if (n == 0 && rest > 0) {
                // No progress on a stream that should take bytes: the connection is unusable.
                e.writes.pop();
                finish(e, op, static_cast<long>(op->done_), EPIPE);
                continue;
            }
            op->done_ += static_cast<std::size_t>(n);
            if (op->done_ < op->length_) {
                if (e.stream)
                    e.writable = false;
                continue;
            }
        }
        e.writes.pop();
        finish(e, op, static_cast<long>(op->done_), 0);
    }
}

// The caller holds the entry's lock, so completions of one socket enter the list in the order they
// finished. The record stays pending until deliver_finished() takes it up.
void completion_port::finish(entry& e, io_overlapped* op, long transferred, int error)
{
    op->transferred_ = transferred;
    op->error_ = error;
    op->completed_ = true;
    bool was_empty;
    {
        std::lock_guard<std::mutex> hold(finished_lock_);
        // Only the first completion in an empty list needs a wake-up; later ones are taken with
        // it.
        was_empty = finished_.empty();
        finished_.push_back(io_completion{e.key, io_socket{e.fd, e.serial}, op});
    }
    // The dispatcher looks at the list before it waits again; other threads wake it.
    if (was_empty && dispatcher_of_thread != this)
        wake_->signal();
}

void completion_port::fail_all(entry& e)
{
    if (e.connecting != nullptr) {
        io_overlapped* op = e.connecting;
        e.connecting = nullptr;
        finish(e, op, 0, io_closed);
    }
    while (io_overlapped* op = e.reads.pop())
        finish(e, op, 0, io_closed);
    while (io_overlapped* op = e.writes.pop())
        finish(e, op, static_cast<long>(op->done_), io_closed);
}

void completion_port::deliver_finished()
{
    std::vector<io_completion> batch;
    {
        std::lock_guard<std::mutex> hold(finished_lock_);
        // Swapped out so that deliveries run without the lock; completions they cause go into the
        // next batch.
        batch.swap(finished_);
    }
    for (const io_completion& done : batch) {
        // Cleared before the delivery, so that the owner can submit the same record again from
        // inside it.
        done.op->pending_.store(false);
        if (deliver_(context_, done))
            continue;
        // Nobody takes it: what the operation produced is freed with it, and the socket of an
        // owner that is gone is closed.
        drop(done.op);
        // Uses the token copied into the batch, as the record may be gone after drop(). Further
        // completions of the same socket may repeat this; close() then finds no current token and
        // does nothing.
        close(done.socket);
    }
}

// completed_ separates a finished accept from one still queued, whose transferred_ is also 0 and
// would otherwise be closed as descriptor 0. The release comes last because it may free the
// record.
void completion_port::drop(io_overlapped* op)
{
    // A connection accepted for an owner that never gets it has no owner either.
    if (op->operation_ == io_operation::accept && op->completed_ && op->error_ == 0)
        ::close(static_cast<int>(op->transferred_));
    op->pending_.store(false);
    release_(context_, op);
}

long completion_port::read_now(io_socket socket, void* buffer, std::size_t size, sockaddr* from, socklen_t* from_length)
{
    const entry_ptr e = find(socket);
    if (e == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(e->lock);
    if (e->closed)
        return -1;
    return from != nullptr ? receive_bytes_from(e->fd, buffer, size, from, from_length)
                           : receive_bytes(e->fd, buffer, size);
}

int completion_port::close(io_socket socket)
{
    call_guard guard(*this);
    if (!guard.ok())
        return -1;
    entry_ptr e;
    {
        std::lock_guard<std::mutex> hold(table_lock_);
        const auto it = table_.find(socket.fd);
        if (it == table_.end() || it->second->serial != socket.serial)
            return -1;
        e = it->second;
        // Removed before the descriptor is closed: the system may hand the number out again right
        // after, and attach() refuses a number still in the table. Of two closes racing for one
        // token, only the one that erases it goes on.
        table_.erase(it);
    }
    close_entry(e);
    return 0;
}

void completion_port::close_entry(const entry_ptr& e)
{
    std::lock_guard<std::mutex> hold(e->lock);
    if (e->closed)
        return;
    // Set under the entry's lock, so a thread that found the entry earlier sees it and leaves the
    // descriptor alone.
    e->closed = true;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, e->fd, nullptr);
    fail_all(*e);
    shut_and_close(e->fd);
}

}  // namespace sys
