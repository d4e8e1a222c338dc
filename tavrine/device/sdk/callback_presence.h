// Whether a back-end that a library's callback reaches still lives: counts the callbacks being
// handled for it, so that several may run at once and a handler may call into the library while
// the library delivers another; end() marks the back-end gone and waits until none is handled.
// enter/leave: any thread (a library's callback threads); end: the back-end's destruction.
#pragma once

#include <condition_variable>
#include <mutex>

namespace sdk {

class callback_presence {
public:
    // False when the back-end is gone: the callback must not touch it. Else leave() follows.
    bool enter();
    void leave();
    // Later enter() calls fail; returns once every entered callback has left.
    void end();

private:
    std::mutex lock_;
    std::condition_variable idle_;
    bool alive_ = true;
    int handling_ = 0;
};

}  // namespace sdk
