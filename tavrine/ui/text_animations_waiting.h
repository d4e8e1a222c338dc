// The small animations of the console's status line, handed out one frame at a time: growing
// dots (kind 0). The spinning bar (kind 1) and the scanning marker (kind 2) derive from it and
// only bring other frames. Used by one thread at a time (the console's output thread).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace text_animations {

class waiting {
public:
    waiting();
    virtual ~waiting();

    // The next call of next returns the first frame again.
    virtual void reset();
    // The frame at the position, moving on and wrapping after the last; empty without frames.
    virtual QString next();

    // The animation of the console's kind number: 1 spinning, 2 scanning, any other waiting.
    static std::unique_ptr<waiting> of_kind(int kind);

protected:
    std::uint32_t index = 0;
    QStringList frames;
};

}  // namespace text_animations
