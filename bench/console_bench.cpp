// The console's cost of one printed line, printed (no assertion on time), on the offscreen
// platform with the console shown, each line drawn and painted before the next:
// 1. below the limit: a line appended to 100 lines against one appended to 100,000;
// 2. at the limit: the steady cost of a line when the console is full, with a limit of 100
//    against one of 100,000 (the oldest tenth is cut whenever the limit is passed, so each
//    round's average covers one cut).
// Each cost is the fastest of three rounds.
#include "model/program/settings_store.h"
#include "ui/cmdline.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString sample(int n)
{
    return QStringLiteral("<div style='color: green;'>Device 127.0.0.%1: <b>upgrade done</b> in %2 s</div>")
        .arg(n % 250)
        .arg(n % 97);
}

struct console_setup {
    QTemporaryDir dir;
    settings_store settings{dir.filePath(QStringLiteral("tq.config"))};
    dialogs modal = dialogs::standard();
    std::unique_ptr<cmdline> console;

    console_setup(int limit, int lines)
    {
        settings.setValue(QStringLiteral("Console/max_lines"), limit);
        console = std::make_unique<cmdline>(&settings, modal);
        console->resize(800, 600);
        console->show();
        for (int i = 0; i < lines; ++i)
            console->print(sample(i), false);
        QApplication::processEvents();
    }

    // Microseconds per line for count more lines, each painted: the fastest of three rounds, so
    // that other work on the machine counts as little as it can.
    double per_line(int count)
    {
        double best = 0;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < count; ++i) {
                console->print(sample(i), false);
                QApplication::processEvents();
            }
            const double us = static_cast<double>(clock.nsecsElapsed()) / 1000.0 / count;
            if (round == 0 || us < best)
                best = us;
        }
        return best;
    }
};

double below_limit(int lines)
{
    console_setup s(1000000, lines);
    return s.per_line(200);
}

double at_limit(int limit)
{
    console_setup s(limit, limit);
    // Each round long enough for one cut of the oldest tenth, and more.
    const int count = std::max(500, limit / 10 + 100);
    return s.per_line(count);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double small = below_limit(100);
    const double large = below_limit(100000);
    std::printf("line appended: at 100 lines %.1f us, at 100,000 lines %.1f us, ratio %.2f (target <= 2)\n", small,
                large, large / small);
    const double full_small = at_limit(100);
    const double full_large = at_limit(100000);
    std::printf("line appended to a full console: limit 100 %.1f us, limit 100,000 %.1f us, ratio %.2f (target <= 2)\n",
                full_small, full_large, full_large / full_small);
    return 0;
}
