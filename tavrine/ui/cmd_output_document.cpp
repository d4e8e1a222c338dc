#include "ui/cmd_output_document.h"

#include <QImage>
#include <QImageReader>

namespace {

// Pictures come from devices and the network: one that says it is larger is not decoded, so
// that a small file cannot make the program claim gigabytes (32 M pixels, 128 MB decoded).
constexpr qint64 max_picture_pixels = qint64(32) * 1024 * 1024;

QImage read_picture(const QString& path)
{
    QImageReader reader(path);
    // A format that cannot tell its size before decoding is decoded as it is.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > max_picture_pixels)
        return QImage();
    return reader.read();
}

}  // namespace

cmd_output_document::cmd_output_document(QObject* parent) : QTextDocument(parent) { }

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
        image = read_picture(name.toLocalFile());
    else if (name.scheme() == QLatin1String("qrc"))
        image = read_picture(QLatin1Char(':') + name.path());
    const QVariant picture = image.isNull() ? QVariant() : QVariant::fromValue(image);
    pictures_.insert(name, picture);
    return picture;
}
