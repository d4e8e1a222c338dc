// Every reader of the services' JSON refuses a reply that repeats a key in one object, and
// such replies cost no memory (checked by LeakSanitizer in the sanitizer build).
#include "services/rpc.h"
#include "services/service_protocol.h"
#include "services/update_repository.h"
#include "tavrine/model/leak_check.h"

#include <gtest/gtest.h>

namespace {

// Each reader that takes the reply sets its own bit (bit 0 stands for lost memory).
int read_every_way()
{
    int accepted = 0;
    if (client::parse_update_json(R"({"resp":{"a":[]},"resp":"[]"})"))
        accepted |= 2;
    if (update_repository::parse_check_answer(R"({"latest":1970,"time":"2026-12-01 10:00:00","changelog":{"a":[]},)"
                                              R"("changelog":{"0000":{"message":"x"}},"signature":"AAAA"})"))
        accepted |= 4;
    const rpc::response answer =
        rpc::parse_response(R"({"jsonrpc":"2.0","id":1,"result":{"a":[]},"result":{"b":1}})", 1);
    if (answer.code != -1)
        accepted |= 8;
    return accepted;
}

TEST(services_json, replies_that_repeat_a_key_are_refused_by_every_reader)
{
    EXPECT_EQ(leak_checked_run(read_every_way), 0);
}

}  // namespace
