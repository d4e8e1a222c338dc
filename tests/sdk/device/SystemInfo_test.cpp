/*
 * Parses device answers into the SystemInfo and SystemFunction records and reads them back through
 * their typed leaves. Parse looks for the member with the record's name and binds each leaf to the
 * key of its own name; a leaf without a matching key answers a default. A misspelt key therefore
 * raises no error and shows only as a default value, which is why these tests read the leaves one
 * by one.
 */
#include "device/SystemFunction.h"
#include "device/SystemInfo.h"

#include <gtest/gtest.h>

#include <string>

// A new record already answers from a built-in example, before any Parse call. Parsing an empty
// text removes that binding, and the leaves then give 0 and "" instead of going back to the
// example.
TEST(SystemInfo, answers_the_example_until_an_empty_text_unbinds_it)
{
    ULVR_CFG::SystemInfo info(nullptr, "SystemInfo");
    EXPECT_EQ(info.AlarmInChannel.Value(), 2);
    EXPECT_EQ(info.AlarmOutChannel.Value(), 1);
    EXPECT_EQ(info.VideoInChannel.Value(), 1);
    EXPECT_EQ(info.TalkInChannel.Value(), 1);
    EXPECT_STREQ(info.SoftWareVersion.Value(), "Unknown");
    // The leaf holds hexadecimal text. The qualified call reads that text, while the plain Value()
    // in the next check converts it to a number.
    EXPECT_STREQ(info.UpdataType.JStrObj::Value(), "0x00000000");
    EXPECT_EQ(info.UpdataType.Value(), 0);
    info.Parse("");
    EXPECT_STREQ(info.ToString(), "");
    EXPECT_EQ(info.AlarmInChannel.Value(), 0);
    // An unbound text leaf gives an empty string, not null, so callers can use the pointer
    // directly.
    EXPECT_STREQ(info.SerialNo.Value(), "");
}

// The twelve numbers and seven texts below make up the nineteen keys. Their values all differ, so
// a leaf bound to the wrong key fails the comparison.
TEST(SystemInfo, binds_all_nineteen_keys_of_a_device_answer)
{
    ULVR_CFG::SystemInfo info(nullptr, "SystemInfo");
    // The record sits beside Name, Ret and SessionID as in a full reply, and only the SystemInfo
    // member is bound.
    EXPECT_EQ(
        info.Parse(R"({"Name":"SystemInfo","Ret":100,"SessionID":"0x1","SystemInfo":{)"
                   R"("AlarmInChannel":4,"AlarmOutChannel":5,"AudioInChannel":6,"BuildTime":"2020-01-02 03:04:05",)"
                   R"("CombineSwitch":7,"DeviceRunTime":"0x0000ABCD","DigChannel":8,"EncryptVersion":"E",)"
                   R"("ExtraChannel":9,"HardWare":"HW","HardWareVersion":"HV","SerialNo":"SN123",)"
                   R"("SoftWareVersion":"V4.02","TalkInChannel":10,"TalkOutChannel":11,"UpdataTime":"UT",)"
                   R"("UpdataType":"0x10","VideoInChannel":12,"VideoOutChannel":13}})"),
        0);
    // The order must match the expected list, because a failure prints only the index. The two
    // hexadecimal texts appear as numbers: "0x0000ABCD" as 0xABCD and "0x10" as 16.
    const int ints[] = {info.AlarmInChannel.Value(), info.AlarmOutChannel.Value(), info.AudioInChannel.Value(),
                        info.CombineSwitch.Value(),  info.DeviceRunTime.Value(),   info.DigChannel.Value(),
                        info.ExtraChannel.Value(),   info.TalkInChannel.Value(),   info.TalkOutChannel.Value(),
                        info.UpdataType.Value(),     info.VideoInChannel.Value(),  info.VideoOutChannel.Value()};
    const int expected[] = {4, 5, 6, 7, 0xABCD, 8, 9, 10, 11, 16, 12, 13};
    for (std::size_t i = 0; i < sizeof ints / sizeof ints[0]; ++i)
        EXPECT_EQ(ints[i], expected[i]) << i;
    // Stored as std::string so that the comparison is by content and not by pointer.
    const std::string texts[] = {
        info.BuildTime.Value(), info.EncryptVersion.Value(),  info.HardWare.Value(),  info.HardWareVersion.Value(),
        info.SerialNo.Value(),  info.SoftWareVersion.Value(), info.UpdataTime.Value()};
    const std::string expectedTexts[] = {"2020-01-02 03:04:05", "E", "HW", "HV", "SN123", "V4.02", "UT"};
    for (std::size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i)
        EXPECT_EQ(texts[i], expectedTexts[i]) << i;
}

// The answer holds a single ability. Its neighbours in the same group, and groups that are absent
// altogether, must still read false.
TEST(SystemFunction, one_ability_set_leaves_every_other_at_its_default)
{
    ULVR_CFG::SystemFunction functions(nullptr, "SystemFunction");
    EXPECT_EQ(functions.Parse(
                  R"({"Name": "SystemFunction", "SystemFunction": {"OtherFunction": {"SupportCloudUpgrade": true}}})"),
              0);
    EXPECT_TRUE(functions.otherFunction.SupportCloudUpgrade.Value());
    EXPECT_FALSE(functions.otherFunction.SupportCloudUpgradeIPC.Value());
    EXPECT_FALSE(functions.otherFunction.DownLoadPause.Value());
    EXPECT_FALSE(functions.alarmFunction.MotionDetect.Value());
    EXPECT_FALSE(functions.netServerFunction.NetDHCP.Value());
}

// Keys such as SuppportChangeOnvifPort and NetMutliCast are spelt the way devices send them. Name
// matching ignores case but not letters, so correcting the spelling of a key would leave its leaf
// unbound and reading false.
TEST(SystemFunction, the_devices_own_spellings_bind)
{
    ULVR_CFG::SystemFunction functions(nullptr, "SystemFunction");
    // Every ability is sent as true, because false could not be told apart from a leaf that was
    // not bound. The sixteen keys are spread over nine groups, so nested binding is covered too.
    functions.Parse(
        R"({"SystemFunction": {"OtherFunction": {"SuppportChangeOnvifPort": true, "SupportCamareStyle": true,)"
        R"("SupportCfgCloudupgrad": true, "Supportonviftitle": true, "NOHDDRECORD": true, "SupportCustomizeLpRect": true},)"
        R"("NetServerFunction": {"NetMutliCast": true, "QHHeartBeat": true, "MACProtocol": true},)"
        R"("AlarmFunction": {"VideoAnalyze": true}, "CommFunction": {"CommRS485": true},)"
        R"("EncodeFunction": {"MultiChannel": true}, "InputMethod": {"NoSupportChinese": true},)"
        R"("MobileDVR": {"StatusExchange": true}, "PreviewFunction": {"Tour": true}, "TipShow": {"NoFTPTipShow": true}}})");
    const bool values[] = {functions.otherFunction.SuppportChangeOnvifPort.Value(),
                           functions.otherFunction.SupportCamareStyle.Value(),
                           functions.otherFunction.SupportCfgCloudupgrad.Value(),
                           functions.otherFunction.Supportonviftitle.Value(),
                           functions.otherFunction.NOHDDRECORD.Value(),
                           functions.otherFunction.SupportCustomizeLpRect.Value(),
                           functions.netServerFunction.NetMutliCast.Value(),
                           functions.netServerFunction.QHHeartBeat.Value(),
                           functions.netServerFunction.MACProtocol.Value(),
                           functions.alarmFunction.VideoAnalyze.Value(),
                           functions.commFunction.CommRS485.Value(),
                           functions.encodeFunction.MultiChannel.Value(),
                           functions.inputMethod.NoSupportChinese.Value(),
                           functions.mobileDVR.StatusExchange.Value(),
                           functions.previewFunction.Tour.Value(),
                           functions.tipShow.NoFTPTipShow.Value()};
    // The index printed on failure is the position in the list above.
    for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        EXPECT_TRUE(values[i]) << i;
}
