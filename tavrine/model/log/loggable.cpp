#include "model/log/loggable.h"

#include <cstdarg>
#include <utility>

loggable::loggable(std::string name) : name_(std::move(name)) { }

loggable::~loggable() = default;

void loggable::attach_blackbox(std::shared_ptr<blackbox> box)
{
    blackbox_ = std::move(box);
}

void loggable::inherit_blackbox(const loggable& other)
{
    blackbox_ = other.blackbox_;
}

void loggable::log(int level, const char* format, ...) const
{
    if (!blackbox_)
        return;
    va_list args;
    va_start(args, format);
    blackbox_->write_v(name_, level, format, args);
    va_end(args);
}
