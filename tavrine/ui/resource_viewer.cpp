/*
 * Puts the resource images into a list view and reads the choice back through its selection: a
 * selected row is turned into its resource path by asking the model for Qt::UserRole.
 */
#include "ui/resource_viewer.h"

#include "ui_resource_viewer.h"

resource_viewer::resource_viewer() : ui_(std::make_unique<Ui::resource_viewer>())
{
    ui_->setupUi(this);
    ui_->listView->setModel(&model_);
}

// The view lets go of the model before the model goes.
resource_viewer::~resource_viewer()
{
    ui_->listView->setModel(nullptr);
}

QString resource_viewer::selected_resource() const
{
    const QModelIndexList selected = ui_->listView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return QString();
    return selected.first().data(Qt::UserRole).toString();
}

void resource_viewer::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui_->retranslateUi(this);
    QDialog::changeEvent(event);
}
