/*
 * Compares the JSON built from an application hash and a queued device with the exact text
 * expected. Whole-string comparison fixes the key order, the four-space indent and the final
 * newline as well as the values. The cases cover a filled request, a default one, and texts that
 * need escaping.
 */
#include "model/program/device_info_request.h"

#include <gtest/gtest.h>

TEST(device_request_json, writes_every_member_in_key_order)
{
    client::queued_data request;
    request.serial = "a1b2c3";
    // The closing true comes out as flags 1, while the default request below gives 0. The serial
    // set above appears nowhere in the output.
    request.info = {
        1, "HI3516EV300_85H50AI", "V5.00.R02.000529B1", "2023-06-11", "00:12:34:ab:cd:ef", "192.168.1.10", 34567, true};
    EXPECT_EQ(device_request_json("0f1e2d", request),
              "{\n"
              "    \"app\": {\n"
              "        \"hash\": \"0f1e2d\"\n"
              "    },\n"
              "    \"device\": {\n"
              "        \"address\": \"192.168.1.10\",\n"
              "        \"build_date\": \"2023-06-11\",\n"
              "        \"hardware\": \"HI3516EV300_85H50AI\",\n"
              "        \"mac\": \"00:12:34:ab:cd:ef\",\n"
              "        \"port\": 34567,\n"
              "        \"type\": 1,\n"
              "        \"version\": \"V5.00.R02.000529B1\"\n"
              "    },\n"
              "    \"request\": {\n"
              "        \"flags\": 1\n"
              "    },\n"
              "    \"version\": 3\n"
              "}\n");
}

TEST(device_request_json, keeps_empty_texts_as_empty_strings)
{
    // A null hash and unset texts must be written as \"\", not as null or left out. The type is
    // still 1, which is the default of the info, not zero.
    const QString json = device_request_json(QString(), client::queued_data{});
    EXPECT_EQ(json,
              "{\n"
              "    \"app\": {\n"
              "        \"hash\": \"\"\n"
              "    },\n"
              "    \"device\": {\n"
              "        \"address\": \"\",\n"
              "        \"build_date\": \"\",\n"
              "        \"hardware\": \"\",\n"
              "        \"mac\": \"\",\n"
              "        \"port\": 0,\n"
              "        \"type\": 1,\n"
              "        \"version\": \"\"\n"
              "    },\n"
              "    \"request\": {\n"
              "        \"flags\": 0\n"
              "    },\n"
              "    \"version\": 3\n"
              "}\n");
}

TEST(device_request_json, escapes_texts_and_keeps_utf8)
{
    client::queued_data request;
    request.info.hardware = QStringLiteral("Камера \"A\"\\1");
    // The largest 16-bit port must stay positive; a signed 16-bit conversion would turn it into
    // -1.
    request.info.port = 65535;
    const QString json = device_request_json("h", request);
    EXPECT_TRUE(json.contains(QStringLiteral("\"hardware\": \"Камера \\\"A\\\"\\\\1\""))) << json.toStdString();
    EXPECT_TRUE(json.contains("\"port\": 65535"));
}
