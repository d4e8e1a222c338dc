// The console's turning bar (animation kind 1): the frames of waiting replaced by "/", "-",
// "\" and "|". Used by one thread at a time.
#pragma once

#include "ui/text_animations_waiting.h"

namespace text_animations {

class spinning : public waiting {
public:
    spinning();
    ~spinning() override;
};

}  // namespace text_animations
