// The modal moments of the windows (file choosers, message boxes, questions, item choosers,
// dialogs run with exec) and the links they hand to the desktop, behind one set of function objects that the front end
// holds, so that tests answer them instead of a person. standard() asks the person. GUI thread only.
#pragma once

#include "core/front_end.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QDialog;
class QWidget;

struct dialogs {
    // A file to open; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> open_file;
    // Files to open, in the order chosen; empty when cancelled.
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& filter)> open_files;
    // A file to save; a name typed without a suffix gets default_suffix. Empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter,
                          const QString& default_suffix)>
        save_file;
    // A box with the one button OK. The text is plain text.
    std::function<void(QWidget* parent, front_end::box kind, const QString& title, const QString& text)> message;
    // Yes and No, and Cancel when with_cancel; closing the box is Cancel (No without Cancel);
    // Return gives preferred.
    std::function<front_end::answer(QWidget* parent, const QString& title, const QString& text,
                                    const QString& informative, bool with_cancel, front_end::answer preferred)>
        ask;
    // One of the items, current preselected; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                          int current)>
        choose_item;
    // Runs the dialog modally; its result code (QDialog::Accepted or Rejected).
    std::function<int(QDialog& dialog)> run;
    // Opens a link of a window in the desktop's browser or viewer.
    std::function<void(const QUrl& url)> open_url;

    static dialogs standard();
};
