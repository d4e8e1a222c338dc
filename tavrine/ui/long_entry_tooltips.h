// An event filter for the viewport of an item view whose entries may be cut short: an entry's
// tooltip shows only while its display text is wider than its cell, so short entries show none
// and long ones can be read whole (as plain text). Its parent is the view it serves. GUI thread only.
#pragma once

#include <QObject>

class long_entry_tooltips : public QObject {
    Q_OBJECT

public:
    explicit long_entry_tooltips(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;
};
