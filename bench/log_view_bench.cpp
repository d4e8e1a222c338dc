// The log pane's paint on the offscreen platform: a paint with one row of 100,000 or 200,000
// characters in view (a device's answer dumped as one long word) against a paint of a view full
// of ordinary log rows. A paint lays out only the head of a long row, so the ratio is the same
// whatever the row's length (laid out whole, it grew faster than the length: hundreds at 100,000
// characters, thousands at 200,000).
#include "ratio_reporter.h"
#include "ui/log_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QStringList>

#include <cstdio>

namespace {

QString ordinary_row(int n)
{
    return QStringLiteral("12.03.2024, 10:15:%1 | 192.168.1.%2: Uploading firmware: %3% done")
        .arg(n % 60, 2, 10, QLatin1Char('0'))
        .arg(n % 250)
        .arg(n % 100);
}

// A thousand ordinary rows.
QStringList ordinary_rows()
{
    QStringList rows;
    for (int n = 0; n < 1000; ++n)
        rows.append(ordinary_row(n));
    return rows;
}

// One paint of the view, 800 x 400, scrolled so that the row `top` is at its top.
void paint(benchmark::State& state, const QStringList& rows, int top)
{
    log_view view;
    view.resize(800, 400);
    view.show();
    view.append_rows(rows);
    view.verticalScrollBar()->setValue(top);
    QApplication::processEvents();
    for (auto _ : state)
        view.viewport()->repaint();
}

void paint_ordinary_rows(benchmark::State& state)
{
    paint(state, ordinary_rows(), 500);
}

void paint_long_row(benchmark::State& state)
{
    QStringList rows = ordinary_rows();
    rows[500] = QStringLiteral("0f1e2d3c4b5a6978").repeated(int(state.range(0)) / 16);
    paint(state, rows, 499);
}

BENCHMARK(paint_ordinary_rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(paint_long_row)->Arg(100000)->Arg(200000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter(ratio_reporter::cpu_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ordinary = reporter.time_of("paint_ordinary_rows");
    if (ordinary <= 0) {
        std::printf("ratios not measured (run paint_ordinary_rows)\n");
        return 0;
    }
    for (const char* length : {"100000", "200000"}) {
        const double long_row = reporter.time_of(std::string("paint_long_row/") + length);
        if (long_row > 0)
            std::printf("a paint with a row of %s characters in view: %.0f us, ordinary rows %.0f us; ratio %.2f "
                        "(target: a few, the same at both lengths)\n",
                        length, long_row, ordinary, long_row / ordinary);
    }
    return 0;
}
