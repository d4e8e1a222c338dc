// Captures what the process writes to standard output between construction and Text().
#pragma once

#include "TempDir.h"

#include <cstdio>
#include <string>

#include <stdlib.h>
#include <unistd.h>

class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        char name[] = "/tmp/ulvar-stdout-XXXXXX";
        m_fd = mkstemp(name);
        m_path = name;
        m_saved = dup(1);
        dup2(m_fd, 1);
    }
    ~StdoutCapture()
    {
        Restore();
        unlink(m_path.c_str());
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string Text()
    {
        Restore();
        return TempDir::read(m_path);
    }
    // What was written so far, while the capture goes on. Opens no descriptor (a test may have
    // none left), and leaves the file offset that standard output shares alone.
    std::string Peek()
    {
        std::fflush(stdout);
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(m_fd, buffer, sizeof buffer, at);
            if (n <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    void Restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        close(m_fd);
        m_saved = -1;
    }

    std::string m_path;
    int m_fd = -1;
    int m_saved = -1;
};
