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
