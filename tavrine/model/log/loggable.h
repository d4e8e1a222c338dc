// Base of objects that write session-log records under their own source name.
#pragma once

#include <memory>
#include <string>

#include "model/log/blackbox.h"

// attach_blackbox, inherit_blackbox: start-up only, before the object logs from other threads.
class loggable {
public:
    explicit loggable(std::string name);
    virtual ~loggable();

    virtual void attach_blackbox(std::shared_ptr<blackbox> box);
    // Writes to the same session log as other; an empty one stays empty.
    virtual void inherit_blackbox(const loggable& other);

    // Dropped silently while no session log is attached. Prefer TAVRINE_LOG, which does not
    // even evaluate the arguments then.
    void log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    // What TAVRINE_LOG uses inside the object's members: its session log and its name.
    blackbox* tavrine_log_receiver() const { return blackbox_.get(); }
    const std::string& tavrine_log_source(const char*) const { return name_; }

protected:
    std::shared_ptr<blackbox> blackbox_;
    std::string name_;
};
