/*
 * Hands out a list of text frames in a circle and builds the animation for a kind number; derived
 * classes swap the list and inherit the stepping.
 */
#include "ui/text_animations_waiting.h"

#include "ui/text_animations_scanning.h"
#include "ui/text_animations_spinning.h"

namespace text_animations {

waiting::waiting() : frames{QStringLiteral("."), QStringLiteral(".."), QStringLiteral("...")} { }

waiting::~waiting() = default;

void waiting::reset()
{
    index = 0;
}

QString waiting::next()
{
    if (frames.isEmpty())
        return QString();
    const QString frame = frames.at(static_cast<int>(index));
    ++index;
    // With three frames the index runs 0, 1, 2, 0, so at() stays in range.
    if (index >= static_cast<std::uint32_t>(frames.size()))
        index = 0;
    return frame;
}

std::unique_ptr<waiting> waiting::of_kind(int kind)
{
    switch (kind) {
    case 1:
        return std::make_unique<spinning>();
    case 2:
        return std::make_unique<scanning>();
    default:
        return std::make_unique<waiting>();
    }
}

}  // namespace text_animations
