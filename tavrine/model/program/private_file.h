// The files the tool writes that may hold a secret (the settings with the export key, the
// firmware cache, the session log) are their owner's alone: created 0600, and an existing one of
// the user's own loses its group's and others' access (the safe choice over keeping a mode that
// an older build or a copy left). A file of another owner keeps its mode, and only regular files
// are changed, never a device or a FIFO a path leads to. Free functions, any thread.
#pragma once

#include <QString>

// open(2) of path with flags (O_CLOEXEC is added), creating it 0600 when flags hold O_CREAT
// and narrowing an existing regular file; the descriptor, or -1 with errno set.
int open_private_file(const QString& path, int flags);

// Makes path an existing file of its owner alone, its folder created first, content untouched:
// for a file that another writer (QSettings) replaces while keeping its mode. False when the
// file cannot be made or opened for writing, or its mode not narrowed.
bool create_private_file(const QString& path);

// An existing file loses its group's and others' access; a missing one stays missing (false).
bool narrow_private_file(const QString& path);
