#include "ui/text_animations_scanning.h"

namespace text_animations {

namespace {

// The marker at one of the seven places inside the brackets.
QString frame(int place)
{
    QString bar(7, QLatin1Char('-'));
    bar[place] = QLatin1Char('|');
    return QLatin1Char('[') + bar + QLatin1Char(']');
}

}  // namespace

scanning::scanning()
{
    QStringList out;
    for (int place = 0; place < 7; ++place)
        out.append(frame(place));
    for (int place = 5; place > 0; --place)
        out.append(frame(place));
    frames = out;
}

scanning::~scanning() = default;

}  // namespace text_animations
