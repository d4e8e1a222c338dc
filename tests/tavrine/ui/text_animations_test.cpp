// The console's three animations hand out their frames in order and wrap after the last.
#include "ui/text_animations_scanning.h"
#include "ui/text_animations_spinning.h"
#include "ui/text_animations_waiting.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Advances the animation it is given and does not rewind it, so a second call on the same object
// goes on from where this one stopped.
QStringList frames_of(text_animations::waiting& a, int calls)
{
    QStringList out;
    for (int i = 0; i < calls; ++i)
        out.append(a.next());
    return out;
}

struct kind_case {
    int kind;
    // One more than the cycle's length shows the wrap: 4 for three dots frames, 5 for four
    // spinning ones, 13 for the scan's twelve, whose bar turns back without repeating an end
    // frame.
    int calls;
    QStringList expected;
};

}  // namespace

TEST(text_animations, each_kind_hands_out_its_frames_and_starts_again_after_the_last)
{
    const kind_case cases[] = {
        {0, 4, {".", "..", "...", "."}},
        {1, 5, {"/", "-", "\\", "|", "/"}},
        {2,
         13,
         {"[|------]", "[-|-----]", "[--|----]", "[---|---]", "[----|--]", "[-----|-]", "[------|]", "[-----|-]",
          "[----|--]", "[---|---]", "[--|----]", "[-|-----]", "[|------]"}},
        // A kind that no caller gives is the waiting dots.
        {7, 3, {".", "..", "..."}},
    };
    for (const kind_case& c : cases) {
        const auto animation = text_animations::waiting::of_kind(c.kind);
        EXPECT_EQ(frames_of(*animation, c.calls), c.expected) << "kind " << c.kind;
    }
}

TEST(text_animations, reset_in_the_middle_of_a_cycle_starts_from_the_first_frame)
{
    text_animations::scanning a;
    // Five calls end on "[----|--]", so without the reset the next frame would be "[-----|-]".
    frames_of(a, 5);
    a.reset();
    EXPECT_EQ(a.next(), QStringLiteral("[|------]"));
    text_animations::spinning s;
    // Uses up "/"; without the reset "-" would follow.
    s.next();
    s.reset();
    EXPECT_EQ(s.next(), QStringLiteral("/"));
}
