#include "ui/problem_report.h"

#include "ui_problem_report.h"

#include <QHeaderView>
#include <QTime>

problem_report::problem_report() : QDialog(nullptr), ui_(std::make_unique<Ui::problem_report>())
{
    ui_->setupUi(this);
    ui_->tableView->setModel(&model_);
    // Time, task, device and serial as wide as their texts; the description takes the rest and
    // wraps, its row as high as the text needs.
    QHeaderView* header = ui_->tableView->horizontalHeader();
    for (int column = 0; column + 1 < model_.columnCount(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    ui_->tableView->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Rows stay in the order they came: no arrow until a header is clicked.
    header->setSortIndicator(-1, Qt::AscendingOrder);
}

problem_report::~problem_report() = default;

void problem_report::add_problem(const QString& task, const QString& endpoint, const QString& serial,
                                 const QString& description)
{
    problems::row r;
    r.time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    r.task = task;
    r.endpoint = endpoint;
    r.serial = serial;
    r.description = description;
    model_.append(r);
}

void problem_report::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui_->retranslateUi(this);
    QDialog::changeEvent(event);
}
