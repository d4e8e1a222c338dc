// The device-table rows the screenshot program shows: a status text of the program's and the
// colour the program paints a row in with it, so that a picture shows what a user sees.
#pragma once

#include <QColor>

namespace ui_test {

struct sample_row {
    const char* status;
    QColor colour;
    const char* summary;
};

inline const sample_row sample_rows[] = {
    {"Added", QColor(0, 0, 0, 0), "No information"},
    {"Checking updates...", QColor(255, 255, 225), "IPC, V4.02.R11 (2023-05-17)"},
    {"Uploading: 42%", QColor(255, 255, 225), "IPC, V4.02.R11 (2023-05-17)"},
    {"Upgrading: 87%", QColor(255, 255, 225), "DVR, V4.03.R12 (2023-09-01)"},
    {"Done upgrading", QColor(220, 255, 225), "IPC, V5.00.R02 (2024-02-11)"},
    {"Failed to upgrade: connection lost", QColor(255, 225, 220), "IPC, V4.02.R11 (2023-05-17)"},
    // A check that finds nothing newer has ended well.
    {"Updates not found", QColor(220, 255, 225), "DVR, V5.00.R02 (2024-02-11)"},
    {"Error 2: Incorrect login or password when connecting to 127.0.0.9", QColor(255, 225, 220), "No information"},
};

}  // namespace ui_test
