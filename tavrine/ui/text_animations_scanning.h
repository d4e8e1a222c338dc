// The console's scanning marker (animation kind 2): a bar that runs to the right end of a
// bracket and back, each end shown once a cycle. Used by one thread at a time.
#pragma once

#include "ui/text_animations_waiting.h"

namespace text_animations {

class scanning : public waiting {
public:
    scanning();
    ~scanning() override;
};

}  // namespace text_animations
