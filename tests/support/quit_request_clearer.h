// Before each case of a Qt test program: clears a quit that no event loop took. Qt keeps a quit
// asked while no event loop runs (the program's Quit, the end of a batch run, or the closing of
// the last window, in a case that handles events by hand) and ends every event loop the thread
// starts after it at once: in a later case of the same process a menu, a dialog or a wait would
// return before anything happened. Only the application's own loop clears it, so one that ends
// at once runs before each case. Install it once, on the main thread, before the cases run.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <gtest/gtest.h>

namespace test_support {

class quit_request_clearer : public ::testing::EmptyTestEventListener {
public:
    static void install() { ::testing::UnitTest::GetInstance()->listeners().Append(new quit_request_clearer); }

    void OnTestStart(const ::testing::TestInfo&) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        QCoreApplication::exec();
    }
};

}  // namespace test_support
