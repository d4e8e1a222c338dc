// Every reader of the services' JSON refuses a reply that repeats a key in one object, and
// such replies cost no memory (checked by LeakSanitizer in the sanitizer build).
#include "services/rpc.h"
#include "services/service_protocol.h"
#include "services/update_repository.h"
#include "tavrine/model/leak_check.h"

#include <gtest/gtest.h>

namespace {

int read_every_way()
{
    if (client::parse_update_json(R"({"resp":{"a":[]},"resp":"[]"})"))
        return 2;
    if (update_repository::parse_check_answer(R"({"build":{"x":{}},"build":2000,"url":"u","signature":"s"})"))
        return 3;
    const rpc::response answer =
        rpc::parse_response(R"({"jsonrpc":"2.0","id":1,"result":{"a":[]},"result":{"b":1}})", 1);
    if (answer.code != -1)
        return 4;
    return 0;
}

TEST(services_json, replies_that_repeat_a_key_are_refused_by_every_reader)
{
    EXPECT_EQ(leak_checked_run(read_every_way), 0);
}

}  // namespace
