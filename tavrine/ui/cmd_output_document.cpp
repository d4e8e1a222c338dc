#include "ui/cmd_output_document.h"

#include <QImage>

cmd_output_document::cmd_output_document(QObject* parent) : QTextDocument(parent) {}

void cmd_output_document::forget(const QUrl& url)
{
    pictures_.remove(url);
}

QVariant cmd_output_document::loadResource(int type, const QUrl& name)
{
    if (type != ImageResource)
        return QTextDocument::loadResource(type, name);
    const auto it = pictures_.constFind(name);
    if (it != pictures_.constEnd())
        return *it;
    // Local files and the program's own pictures only: the output never reaches out to the
    // network by itself. A picture that does not load is remembered as missing, so that it is
    // not read again at every repaint.
    QImage image;
    if (name.isLocalFile())
        image.load(name.toLocalFile());
    else if (name.scheme() == QLatin1String("qrc"))
        image.load(QLatin1Char(':') + name.path());
    const QVariant picture = image.isNull() ? QVariant() : QVariant::fromValue(image);
    pictures_.insert(name, picture);
    return picture;
}
