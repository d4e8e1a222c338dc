// The dialog that applies a local firmware pack: the pack files the core found (an unusable one
// marked " ⚠" and not to be chosen) and, for the pack under the cursor, its target devices to
// tick. OK hands the ticked targets of that pack on. GUI thread only.
#pragma once

#include "core/front_end.h"
#include "model/packs/device_list.h"
#include "model/packs/pack_content_model.h"
#include "model/packs/pack_list_model.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QString>

#include <memory>

namespace Ui {
class apply_pack;
}

class apply_pack : public QDialog {
    Q_OBJECT

public:
    using pack_entry = front_end::pack_entry;

    apply_pack();
    ~apply_pack() override;

    // Lists the packs, shows the first one's targets and shows the dialog (without waiting).
    void show_packs(const QList<pack_entry>& packs);

signals:
    // The ticked targets of the pack shown (their text is the pack file).
    void pack_accepted(model_structures::device_list targets);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_l_packs_activated(const QModelIndex& index);
    void on_buttonBox_accepted();

private:
    // Gives the packs list the width its names need (at most half) and the targets the rest,
    // widening the dialog when the targets would not show whole.
    void fit_lists();
    // The pack whose targets are shown keeps the ticks made so far.
    void keep_ticks();

    std::unique_ptr<Ui::apply_pack> ui_;
    QMap<QString, model_structures::device_list> targets_;
    pack_list_model packs_;
    pack_content_model content_;
    QString shown_;
};
