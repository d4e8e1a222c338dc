/*
 * Lets the user pick a firmware pack and tick its target devices, then emits the ticked ones.
 * show_packs stores each pack's targets by path; activating a pack saves the ticks of the one
 * shown before and loads the new one's into the content model. That model holds the live ticks,
 * and targets_ holds those of the other packs.
 */
#include "ui/apply_pack.h"

#include "ui_apply_pack.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

apply_pack::apply_pack() : QDialog(nullptr), ui_(std::make_unique<Ui::apply_pack>())
{
    // Must come first: it creates the widgets used below and connects the on_... slots by their
    // names, so renaming a slot or its widget would silently break the link.
    ui_->setupUi(this);
    ui_->l_packs->setModel(&packs_);
    ui_->l_devices->setModel(&content_);
    ui_->l_packs->installEventFilter(this);
    // Packs show by their short names; the targets' names and kinds get the room.
    ui_->splitter->setStretchFactor(0, 0);
    ui_->splitter->setStretchFactor(1, 1);
}

// Defined here because the unique_ptr needs the complete Ui::apply_pack to delete it.
apply_pack::~apply_pack() = default;

void apply_pack::show_packs(const QList<pack_entry>& packs)
{
    packs_.clear();
    // Without this the activation below would save the old ticks over a new entry with the same
    // path.
    shown_.clear();
    for (const pack_entry& entry : packs) {
        targets_.insert(entry.path, entry.targets);
        packs_.append(entry.path, !entry.failed);
    }
    const QModelIndex first = packs_.index(0, 0);
    ui_->l_packs->selectionModel()->select(first, QItemSelectionModel::Select);
    // Called directly, since selecting an index in code doesn't activate it.
    on_l_packs_activated(first);
    show();
    // After show, because the splitter has its real sizes only once the dialog is laid out.
    fit_lists();
}

void apply_pack::fit_lists()
{
    const auto needed = [](QListView* list) {
        // The scroll bar's width is counted even while it is hidden, so that its appearance covers
        // no text.
        return list->sizeHintForColumn(0) + 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
    };
    const int packs = std::max(needed(ui_->l_packs), ui_->label->sizeHint().width());
    const int targets = needed(ui_->l_devices);
    const QList<int> sizes = ui_->splitter->sizes();
    const int room = sizes.value(0) + sizes.value(1);
    // Wider when both lists cannot show whole, as far as the screen allows.
    if (room < packs + targets) {
        // Adds just what is missing: with a width of 600, a need of 580 and room for 560 it asks
        // for 620.
        const int wanted = width() + packs + targets - room;
        const QScreen* shown_on = screen();
        resize(shown_on != nullptr ? std::min(wanted, shown_on->availableGeometry().width()) : wanted, height());
        // Lays the dialog out at once, so that the sizes read next are those after the resize.
        layout()->activate();
    }
    const QList<int> now = ui_->splitter->sizes();
    const int total = now.value(0) + now.value(1);
    // With a total of 600, a need of 250 gives 250 and 350, while a need of 400 is cut to 300 and
    // 300.
    ui_->splitter->setSizes({std::min(packs, total / 2), total - std::min(packs, total / 2)});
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
            // Swallowed even when the current pack is disabled or there is none.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void apply_pack::keep_ticks()
{
    // The test for the path keeps operator[] from adding an entry for an unknown one.
    if (!shown_.isEmpty() && targets_.contains(shown_))
        targets_[shown_] = content_.content();
}

void apply_pack::on_l_packs_activated(const QModelIndex& index)
{
    // Before shown_ changes, or the ticks would be filed under the wrong pack.
    keep_ticks();
    shown_ = index.data(Qt::UserRole).toString();
    content_.set_content(targets_.value(shown_));
}

void apply_pack::on_buttonBox_accepted()
{
    // Takes only the model's content; ticks kept for other packs are not sent.
    emit pack_accepted(model_structures::device_list::checked_copy(content_.content()));
}

void apply_pack::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui_->retranslateUi(this);
    QDialog::changeEvent(event);
}
