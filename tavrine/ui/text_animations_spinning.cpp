/*
 * Overwrites the base constructor's dots with four one-character frames for the inherited next.
 */
#include "ui/text_animations_spinning.h"

namespace text_animations {

spinning::spinning()
{
    frames = QStringList{QStringLiteral("/"), QStringLiteral("-"), QStringLiteral("\\"), QStringLiteral("|")};
}

spinning::~spinning() = default;

}  // namespace text_animations
