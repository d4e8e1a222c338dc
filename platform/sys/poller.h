// A readiness poller over epoll: descriptors are registered once with the events wanted, and a
// wait costs what is ready, not what is registered (poll walks every descriptor on every call).
// Level-triggered: a descriptor stays ready until its data or room is used. One thread waits;
// registrations from that thread (or while nobody waits).
#pragma once

namespace sys {

struct poll_event {
    int fd;
    bool readable;
    bool writable;
    // An error or a hang-up: the next read or write says which.
    bool failed;
};

class poller {
public:
    poller();
    ~poller();
    poller(const poller&) = delete;
    poller& operator=(const poller&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Registers fd, changes its events or, with neither, takes it out. 0 or -1.
    int watch(int fd, bool readable, bool writable);
    int forget(int fd);
    // Up to max ready descriptors within ms (negative: no limit); their number, 0 after the wait.
    int wait(poll_event* out, int max, int ms);

private:
    int fd_;
};

}  // namespace sys
