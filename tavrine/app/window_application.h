// The application object of window mode, made so that a host where no window can open (no
// display, one that does not answer, a platform that is not installed) gets one line that says so
// and suggests --batch, in the user's language, and exit code 1, instead of Qt's abort.
// Main thread, once, before any other thread exists.
#pragma once

#include <QApplication>

#include <memory>

// Qt's platform messages are held back while it opens the display and given on once it has
// opened it; the translations must be registered (register_translations) before. language: the
// code the settings choose, empty for the user's own.
std::unique_ptr<QApplication> make_window_application(int& argc, char** argv, const QString& language);
