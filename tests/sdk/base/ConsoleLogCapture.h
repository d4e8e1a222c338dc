// Prints the SDK's log on the console at every level while it lives and captures what is printed,
// for tests that look for a log line; the console log is off again afterwards. One at a time.
#pragma once

#include "StdoutCapture.h"

#include "base/XLog.h"

#include <memory>
#include <string>

class ConsoleLogCapture {
public:
    ConsoleLogCapture()
    {
        XBASIC::InitLogBuffer();
        XB_LogSetEnable(1);
        XB_LogSetLevel(1, 0);
        m_capture = std::make_unique<StdoutCapture>();
    }
    ~ConsoleLogCapture() { XB_LogSetLevel(0, 4); }
    ConsoleLogCapture(const ConsoleLogCapture&) = delete;
    ConsoleLogCapture& operator=(const ConsoleLogCapture&) = delete;

    // What was printed so far; the capture ends here.
    std::string Text() { return m_capture->Text(); }

private:
    std::unique_ptr<StdoutCapture> m_capture;
};
