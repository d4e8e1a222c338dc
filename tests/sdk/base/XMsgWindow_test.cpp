/*
 * Sends messages to a window callback and checks what it is handed and how its answer turns into
 * the return value. Window copies what it gets into the Seen passed as context, and the tests read
 * that Seen straight after the send, without waiting, so the callback must have run by the time a
 * send returns. The first test varies the object and param1 to see which data arrives; the second
 * varies the answer.
 */
#include "base/XData.h"
#include "base/XMSG.h"
#include "base/XMsgWindow.h"

#include <gtest/gtest.h>

#include <string>

using namespace XBASIC;

namespace {

struct Seen {
    int calls = 0;
    int answer = 1;
    SHwndMsg last{};
    std::string text;
    std::string data;
};

int Window(void* context, int windowMsg, int msgId, const SHwndMsg* record)
{
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    EXPECT_EQ(windowMsg, 0x900);
    EXPECT_EQ(msgId, record->id);
    // The copied record still holds pointers into the message, so text and bytes are copied here,
    // while the callback runs. The markers tell a null pointer from an empty text.
    seen->last = *record;
    seen->text = record->str != nullptr ? record->str : "(null)";
    seen->data = record->data != nullptr
        ? std::string(static_cast<const char*>(record->data), static_cast<std::size_t>(record->length))
        : "(none)";
    return seen->answer;
}

class Other : public XBASIC::CXObject { };

}  // namespace

TEST(XMsgWindow, the_data_handed_on_depends_on_what_the_message_carries)
{
    Seen seen;
    SXMsgWindow window{&Window, &seen};
    char raw[] = "0123456789";
    struct Case {
        const char* name;
        XBASIC::IReferable* object;
        int param1;
        const char* expected;
    };
    auto* bytes = new XData("payload", 7, 1);
    bytes->AddRef();
    auto* other = new Other;
    other->AddRef();
    for (const Case& c : {Case{"attached XData: its bytes", bytes, 3, "payload"},
                          Case{"other object: data pointer and param1", other, 4, "0123"},
                          Case{"other object, param1 0", other, 0, "(none)"},
                          Case{"other object, param1 too large", other, 10000000, "(none)"},
                          Case{"no object, even with a data pointer", nullptr, 4, "(none)"}}) {
        // Raw is passed in each case, so only the object and param1 decide: the XData gives its
        // own 7 bytes although param1 is 3, while the other object gives raw cut to 4 bytes,
        // "0123".
        XMSG* msg = XMSG::NewMsgFrom(77, 900, c.param1, 2, 3, raw, "text", c.object, 9);
        SendXMsgToHwnd(&window, msg);
        EXPECT_EQ(seen.data, c.expected) << c.name;
        EXPECT_EQ(seen.last.sender, 77);
        EXPECT_EQ(seen.last.param4, 9);
        EXPECT_EQ(seen.text, "text");
    }
    bytes->Release();
    other->Release();
}

TEST(XMsgWindow, only_an_answer_of_1_counts_as_handled_and_no_window_gets_nothing)
{
    Seen seen;
    SXMsgWindow window{&Window, &seen};
    EXPECT_EQ(SendMsgToHwnd(5, &window, 1, 0, 0, 0, "", nullptr, 0, 0), 1);
    seen.answer = 2;
    EXPECT_EQ(SendMsgToHwnd(5, &window, 1, 0, 0, 0, "", nullptr, 0, 0), 0);
    EXPECT_EQ(SendMsgToHwnd(5, nullptr, 1, 0, 0, 0, "", nullptr, 0, 0), 0);
    EXPECT_EQ(seen.calls, 2);

    const int pooled = XMSG::GetPooledCount();
    // The answer is still 2, hence 0. The third argument, 4, arrives as param4, and the last three
    // as param1 to param3.
    EXPECT_EQ(SendIntMsgToHwnd(&window, 42, 4, 1, 2, 3), 0);
    EXPECT_EQ(seen.last.id, 42);
    EXPECT_EQ(seen.last.param1, 1);
    EXPECT_EQ(seen.last.param3, 3);
    EXPECT_EQ(seen.last.param4, 4);
    EXPECT_EQ(seen.text, "");
    EXPECT_EQ(seen.data, "(none)");
    EXPECT_EQ(XMSG::GetPooledCount(), pooled) << "the message went back to the pool";
}
