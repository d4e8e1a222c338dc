// Why a file the tool reads could not be read, in the system's own words ("Permission denied",
// "Is a directory", "Too many levels of symbolic links", ...): every reader of the tool names its
// failure through it, so that none calls a file missing that is there, or a link loop unreadable
// (the settings store also says through it why its file could not be written).
// The texts are translated (context "file_failure") when asked for, so a failure found before the
// translations are loaded still reads in the interface language. A value: any thread.
#pragma once

#include <QString>

#include <sys/types.h>

class file_failure {
public:
    // No failure.
    file_failure() = default;
    // A failed open or read, by its error number (errno).
    static file_failure of_error(int error_number);
    // A file of this type (st_mode) where a regular file is wanted; no failure for a regular one.
    static file_failure of_type(mode_t mode);
    // Why path cannot be opened for reading as a regular file: what stands there, and for a
    // regular file whether it opens for reading (nothing else is opened); no failure when it can.
    static file_failure of_path(const QString& path);

    bool failed() const { return error_ != 0 || type_ != 0; }
    // The open's error number; 0 for a file of the wrong type or no failure.
    int error_number() const { return error_; }
    // The reason, in the interface language of the moment; empty without a failure.
    QString text() const;

private:
    int error_ = 0;
    mode_t type_ = 0;
};
