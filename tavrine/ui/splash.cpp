/*
 * Keeps the last announced start-up step and paints it over the picture. show_progress stores the
 * step and forces a paint, and drawContents then takes the text from label and the bar's length
 * from fraction, placing every box by the window's current size.
 */
#include "ui/splash.h"

#include "model/program/capabilities.h"

#include <QCoreApplication>
#include <QPainter>

splash::splash() : QSplashScreen(QPixmap(QStringLiteral(":arts/splash"))) { }

splash::~splash() = default;

void splash::show_progress(const QString& text, quint64 value, quint64 total)
{
    text_ = text;
    value_ = value;
    total_ = total;
    // repaint draws at once, where update would wait for an event loop that may not run yet; other
    // pending events are handled here too.
    repaint();
    QCoreApplication::processEvents();
}

QString splash::label() const
{
    return value_ < total_ ? tr("Loading: %1").arg(text_) : text_;
}

float splash::fraction() const
{
    // No step has been announced yet while the total is 0; a step past the total fills the bar.
    if (total_ == 0)
        return 0.0f;
    // Step 3 of 8 gives 0.375: in a window 420 wide that fills 150 of the bar's 400 pixels and
    // reads "37%", as both casts cut the fraction off.
    const float f = static_cast<float>(value_) / static_cast<float>(total_);
    return f > 1.0f ? 1.0f : f;
}

void splash::drawContents(QPainter* painter)
{
    QSplashScreen::drawContents(painter);
    const int w = painter->window().width();
    const int h = painter->window().height();
    painter->setFont(QFont(QStringLiteral("Arial"), 12));

    const QString l = label();
    const QString v = version_text();
    // Only measures the text, so the font must be set before this.
    const QRect lsize = painter->boundingRect(QRect(), Qt::AlignLeft, l);
    const QRect vsize = painter->boundingRect(QRect(), Qt::AlignLeft, v);
    const QRect label_box(10, h - lsize.height() - 10, lsize.width(), lsize.height());
    const QRect version_box(w - vsize.width() - 10, h - vsize.height() - 10, vsize.width(), vsize.height());
    const QRect bar(10, h - 70, w - 20, 20);
    const QRect fill(10, h - 70, static_cast<int>(fraction() * static_cast<float>(w - 20)), 20);

    const QColor dark(25, 75, 127);
    const QColor light(50, 150, 255);
    const QColor outline(18, 22, 82);
    painter->fillRect(bar, dark);
    painter->fillRect(fill, light);
    painter->setPen(Qt::white);
    painter->drawText(bar, Qt::AlignCenter, QStringLiteral("%1%").arg(static_cast<int>(fraction() * 100.0f)));
    painter->setPen(outline);
    painter->drawRect(bar);

    // Ten pixels wider than the text, which is drawn 5 further right to leave equal margins.
    const QRect label_back = label_box.adjusted(0, 0, 10, 0);
    painter->fillRect(label_back, light);
    painter->setPen(outline);
    painter->drawRect(label_back);

    painter->setPen(Qt::white);
    painter->drawText(label_box.translated(5, 0), Qt::AlignLeft, l);
    painter->drawText(version_box, Qt::AlignRight, v);
}
