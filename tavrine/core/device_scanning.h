// What commands and the window's slots do with the LAN scan whose devices become lines: start
// one, follow it and interrupt a continuous one. The flow runner implements it. GUI thread.
#pragma once

#include <QtGlobal>

class device_scanning {
public:
    // A basic scan, or a continuous one that ends after count devices (counted).
    virtual void start_scan(bool counted, quint64 count) = 0;
    // True once the last scan's devices are in the list.
    virtual bool scan_finished() const = 0;
    virtual bool scan_running() const = 0;
    virtual bool scan_continuous() const = 0;
    virtual void interrupt_scan() = 0;

protected:
    ~device_scanning() = default;
};
