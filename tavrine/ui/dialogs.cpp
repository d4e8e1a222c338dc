/*
 * Fills a table of callables with Qt's own dialogs, so that a window such as the console asks
 * through the table and another set can take its place. The dialog calls return only once the user
 * has answered, and events run meanwhile. A cancelled file or item choice comes back empty, which
 * callers test instead of a separate flag. The lambdas capture nothing, so the table depends on no
 * other object's lifetime.
 */
#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

QMessageBox::Icon icon_of(front_end::box kind)
{
    switch (kind) {
    case front_end::box::information:
        return QMessageBox::Information;
    case front_end::box::warning:
        return QMessageBox::Warning;
    case front_end::box::critical:
        return QMessageBox::Critical;
    }
    // Reached only by a value outside the three enumerators.
    return QMessageBox::NoIcon;
}

}  // namespace

dialogs dialogs::standard()
{
    dialogs d;
    d.open_file = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    d.open_files = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
    };
    d.save_file = [](QWidget* parent, const QString& caption, const QString& filter, const QString& default_suffix) {
        // A dialog object is needed here because the static getSaveFileName takes no default
        // suffix.
        QFileDialog dialog(parent, caption, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(default_suffix);
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        return dialog.selectedFiles().value(0);
    };
    d.message = [](QWidget* parent, front_end::box kind, const QString& title, const QString& text) {
        QMessageBox box(icon_of(kind), title, text, QMessageBox::Ok, parent);
        // Texts carry device names, addresses and file names: never markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    d.ask = [](QWidget* parent, const QString& title, const QString& text, const QString& informative, bool with_cancel,
               front_end::answer preferred) {
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
        if (with_cancel)
            buttons |= QMessageBox::Cancel;
        QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
        box.setInformativeText(informative);
        // Escape and closing the box count as this button, so without Cancel they answer no.
        box.setEscapeButton(with_cancel ? QMessageBox::Cancel : QMessageBox::No);
        switch (preferred) {
        case front_end::answer::yes:
            box.setDefaultButton(QMessageBox::Yes);
            break;
        case front_end::answer::no:
            box.setDefaultButton(QMessageBox::No);
            break;
        case front_end::answer::cancel:
            // Without a Cancel button the preference for it falls back to No, the answer that
            // Escape gives too.
            box.setDefaultButton(with_cancel ? QMessageBox::Cancel : QMessageBox::No);
            break;
        }
        switch (box.exec()) {
        case QMessageBox::Yes:
            return front_end::answer::yes;
        case QMessageBox::No:
            return front_end::answer::no;
        default:
            return front_end::answer::cancel;
        }
    };
    d.choose_item = [](QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                       int current) {
        bool ok = false;
        // The false makes the list fixed, so the user can pick an item but not type one.
        const QString chosen = QInputDialog::getItem(parent, title, label, items, current, false, &ok);
        return ok ? chosen : QString();
    };
    d.run = [](QDialog& dialog) { return dialog.exec(); };
    d.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return d;
}
