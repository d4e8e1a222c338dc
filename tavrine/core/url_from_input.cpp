#include "core/url_from_input.h"

#include <QDir>
#include <QFileInfo>

QUrl url_from_input(const QString& text)
{
    QString path = text;
    if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    const QFileInfo file(path);
    if (file.exists())
        return QUrl::fromLocalFile(file.absoluteFilePath());
    // Not a file here: "~/" means nothing to an address, so the text goes as it was typed.
    return QUrl::fromUserInput(text);
}
