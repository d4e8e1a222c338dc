// The document of the console's output view. It loads the pictures that the output shows from
// their local files (none larger than 32 M pixels) and keeps each until told to forget it,
// when the line that showed it has gone; a plain document would keep every picture it ever
// loaded until it is cleared, which the console's output, appended to and cut at its ends,
// never is. GUI thread only.
#pragma once

#include <QHash>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

class cmd_output_document : public QTextDocument {
    Q_OBJECT

public:
    explicit cmd_output_document(QObject* parent);

    void forget(const QUrl& url);
    // The pictures held now.
    int pictures() const { return pictures_.size(); }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QHash<QUrl, QVariant> pictures_;
};
