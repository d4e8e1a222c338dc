// A picker of the images built into the program's resources, shown as a grid of icons; run
// modally, it gives the resource path of the chosen image. List and selection stay between
// runs. GUI thread only.
#pragma once

#include "ui/resource_list_model.h"

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class resource_viewer;
}

class resource_viewer : public QDialog {
    Q_OBJECT

public:
    resource_viewer();
    ~resource_viewer() override;

    // The full path (":/...") of the first selected image; empty when none is selected.
    QString selected_resource() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::resource_viewer> ui_;
    resource_list_model model_;
};
