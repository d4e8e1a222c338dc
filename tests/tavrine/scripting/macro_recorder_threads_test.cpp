#include "scripting/macro_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The processor thread records, the event thread plays and the GUI thread lists and removes,
// all at once: each played macro comes out whole, with its lines in recorded order.
TEST(macro_recorder_threads, recording_playing_and_removing_from_three_threads)
{
    scripting::macro_recorder recorder;
    std::atomic<bool> done{false};
    std::atomic<int> played_lines{0};
    std::atomic<int> broken{0};
    QObject::connect(
        &recorder, &scripting::macro_recorder::macro_line, &recorder,
        [&](const QString& line) {
            ++played_lines;
            if (!line.startsWith("print ")) {
                ++broken;
            }
        },
        Qt::DirectConnection);

    std::thread processor([&] {
        for (int i = 0; i < 400; ++i) {
            const QString name = QString("m%1").arg(i % 20);
            if (recorder.start(name)) {
                for (int l = 0; l < 5; ++l) {
                    recorder.add_line(QString("print %1").arg(l));
                }
                recorder.stop();
            }
        }
        done = true;
    });
    std::thread events([&] {
        while (!done) {
            for (int i = 0; i < 20; ++i) {
                const QString name = QString("m%1").arg(i);
                if (recorder.contains(name)) {
                    recorder.play(name);
                }
                // A macro being recorded shows the lines recorded so far, in order.
                const QStringList lines = recorder.lines(name);
                for (int l = 0; l < lines.size(); ++l) {
                    if (lines.at(l) != QString("print %1").arg(l)) {
                        ++broken;
                    }
                }
            }
        }
    });
    while (!done) {
        for (const QString& name : recorder.names()) {
            recorder.remove(name);
        }
    }
    processor.join();
    events.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(played_lines.load() % 5, 0);
    EXPECT_FALSE(recorder.is_recording());
}
