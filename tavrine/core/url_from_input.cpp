#include "core/url_from_input.h"

#include <QCoreApplication>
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

bool names_a_media_pipeline(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("gst-pipeline"), Qt::CaseInsensitive) == 0;
}

QString media_pipeline_refusal(const QString& address)
{
    return QCoreApplication::translate("url_from_input",
                                       "Not played: %1 is a media pipeline, not the address of a stream or a file")
        .arg(address);
}
