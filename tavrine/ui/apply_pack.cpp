#include "ui/apply_pack.h"

#include "ui_apply_pack.h"

#include <QItemSelectionModel>
#include <QKeyEvent>

apply_pack::apply_pack() : QDialog(nullptr), ui_(std::make_unique<Ui::apply_pack>())
{
    ui_->setupUi(this);
    ui_->l_packs->setModel(&packs_);
    ui_->l_devices->setModel(&content_);
    ui_->l_packs->installEventFilter(this);
}

apply_pack::~apply_pack() = default;

void apply_pack::show_packs(const QList<pack_entry>& packs)
{
    packs_.clear();
    shown_.clear();
    for (const pack_entry& entry : packs) {
        targets_.insert(entry.path, entry.targets);
        packs_.append(entry.path, !entry.failed);
    }
    const QModelIndex first = packs_.index(0, 0);
    ui_->l_packs->selectionModel()->select(first, QItemSelectionModel::Select);
    on_l_packs_activated(first);
    show();
}

bool apply_pack::eventFilter(QObject* watched, QEvent* event)
{
    // Enter on the pack list shows that pack's targets, as the list's activation does, and goes
    // no further: it must not reach the dialog's OK, which would flash the targets unseen.
    if (watched == ui_->l_packs && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QModelIndex current = ui_->l_packs->currentIndex();
            if (current.isValid() && current.flags().testFlag(Qt::ItemIsEnabled))
                on_l_packs_activated(current);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void apply_pack::keep_ticks()
{
    if (!shown_.isEmpty() && targets_.contains(shown_))
        targets_[shown_] = content_.content();
}

void apply_pack::on_l_packs_activated(const QModelIndex& index)
{
    keep_ticks();
    shown_ = index.data(Qt::UserRole).toString();
    content_.set_content(targets_.value(shown_));
}

void apply_pack::on_buttonBox_accepted()
{
    emit pack_accepted(model_structures::device_list::checked_copy(content_.content()));
}

void apply_pack::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui_->retranslateUi(this);
    QDialog::changeEvent(event);
}
