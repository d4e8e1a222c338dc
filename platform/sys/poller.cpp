/*
 * Owns an epoll instance for the life of the object and translates between its event bits and
 * plain flags. Descriptors are registered through watch, and wait copies the ready ones into the
 * caller's array.
 */
#include "platform/sys/poller.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace sys {

poller::poller() : fd_(epoll_create1(EPOLL_CLOEXEC)) { }

poller::~poller()
{
    if (fd_ >= 0)
        close(fd_);
}

int poller::watch(int fd, bool readable, bool writable)
{
    if (!readable && !writable)
        return forget(fd);
    epoll_event event{};
    event.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    event.data.fd = fd;
    // Changing is tried first; ENOENT means fd is not registered yet, so it is added. The caller
    // need not remember which case applies.
    if (epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0)
        return 0;
    return errno == ENOENT && epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : -1;
}

int poller::forget(int fd)
{
    epoll_event unused{};
    return epoll_ctl(fd_, EPOLL_CTL_DEL, fd, &unused) == 0 || errno == ENOENT ? 0 : -1;
}

int poller::wait(poll_event* out, int max, int ms)
{
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    // With max 1000 at most 256 come back; the others stay ready for the next call.
    const int n = epoll_wait(fd_, events, max < kBatch ? max : kBatch, ms);
    // A signal ends the wait early as 0, which looks like a time-out.
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i) {
        const unsigned e = events[i].events;
        out[i] =
            poll_event{events[i].data.fd, (e & EPOLLIN) != 0, (e & EPOLLOUT) != 0, (e & (EPOLLERR | EPOLLHUP)) != 0};
    }
    return n;
}

}  // namespace sys
