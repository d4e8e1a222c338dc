// The window "Issues report": the problems met since the start, one row each with its time,
// task, device address, serial number and description. Rows are never removed; closing the
// window only hides it. GUI thread only.
#pragma once

#include "model/items/problems.h"

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class problem_report;
}

class problem_report : public QDialog {
    Q_OBJECT

public:
    problem_report();
    ~problem_report() override;

    // Appends a row stamped with the local time ("HH:mm:ss"); the window is not shown by it.
    void add_problem(const QString& task, const QString& endpoint, const QString& serial, const QString& description);

protected:
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::problem_report> ui_;
    problems model_;
};
