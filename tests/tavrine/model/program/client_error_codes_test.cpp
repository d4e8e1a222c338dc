/*
 * Pins the client error codes and their two wordings, the long text and the short one. The first
 * test goes from code to text, the second fixes the numbers behind the names.
 */
#include "model/program/client_error_codes.h"

#include <gtest/gtest.h>

TEST(client_error_text, gives_long_and_short_text_for_every_code)
{
    // Codes without a text of their own fall back to one that includes the number. 11 is there
    // because the sign counts: only -11 is a connection error.
    const struct {
        int code;
        const char* text;
        const char* short_text;
    } cases[] = {
        {client::connection_error, "Connection error", "connection error"},
        {client::malformed_response, "Malformed response data", "malformed data"},
        {client::server_error, "General server error", "server error"},
        {client::confirm_failed, "Can't confirm the device firmware upgrade to the service",
         "can't confirm the update"},
        {-20, "Unknown error -20", "unknown error -20"},
        {0, "Unknown error 0", "unknown error 0"},
        {11, "Unknown error 11", "unknown error 11"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client_error_text(c.code), c.text) << c.code;
        EXPECT_EQ(client_error_text_short(c.code), c.short_text) << c.code;
    }
}

TEST(client_error_codes, have_the_service_clients_values)
{
    // Literal numbers are needed here, as the table above uses the names and would still pass
    // after a renumbering.
    EXPECT_EQ(client::connection_error, -11);
    EXPECT_EQ(client::malformed_response, -12);
    EXPECT_EQ(client::server_error, -13);
    EXPECT_EQ(client::confirm_failed, -14);
}
