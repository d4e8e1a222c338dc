/*
 * Checks the typed accessors over a task line's parameter map. Reading a line that holds nothing
 * gives empty or false values, and what the setters write comes back through the matching getters.
 * Both tests build their own line from the same text, so they share no state.
 */
#include "model/tasks/task_variables.h"

#include <gtest/gtest.h>

namespace {

TEST(task_variables, missing_variables_read_as_empty_values)
{
    tasks::line l(QStringLiteral("{flow}"));
    EXPECT_FALSE(tasks::vars::has(l, tasks::vars::serial));
    EXPECT_TRUE(tasks::vars::text(l, tasks::vars::serial).isEmpty());
    EXPECT_FALSE(tasks::vars::is_selected(l));
    EXPECT_FALSE(tasks::vars::has_result(l));
    EXPECT_TRUE(tasks::vars::result_of(l).text.isEmpty());
    // Absence shows in the kind here: the getter still returns a device, marked with no_data_kind.
    EXPECT_EQ(tasks::vars::device_of(l).kind, device::no_data_kind);
    EXPECT_TRUE(tasks::vars::pack_firmware_of(l).isEmpty());
}

TEST(task_variables, typed_values_come_back_under_their_names)
{
    tasks::line l(QStringLiteral("{flow}"));
    endpoint e;
    e.host = QStringLiteral("127.0.0.5");
    e.port = 8000;
    tasks::vars::set_endpoint(l, e);
    tasks::vars::set_selected(l, true);
    tasks::vars::set_result(l, QStringLiteral("Done upgrading"), true);
    tasks::vars::set_text(l, tasks::vars::serial, QStringLiteral("SN1"));

    EXPECT_EQ(tasks::vars::endpoint_of(l).host, QStringLiteral("127.0.0.5"));
    EXPECT_EQ(tasks::vars::endpoint_of(l).port, 8000);
    EXPECT_TRUE(tasks::vars::is_selected(l));
    EXPECT_EQ(tasks::vars::result_of(l).text, QStringLiteral("Done upgrading"));
    EXPECT_TRUE(tasks::vars::result_of(l).ok);
    // These two checks go past the getters to the raw map and pin the keys "serial" and
    // "endpoint". Renaming a key would fail here even if setter and getter still agreed.
    EXPECT_EQ(l.params().value(QStringLiteral("serial")).toString(), QStringLiteral("SN1"));
    EXPECT_TRUE(l.params().contains(QStringLiteral("endpoint")));
}

}  // namespace
