/*
 * Builds a tree of named JObjects: SystemFunction at the top, nine groups below it, and the single
 * entries below each group. Every constructor works alike: it hands its own parent and name to the
 * JObject base, then creates each member with itself as parent and a fixed text as key. Creating
 * one SystemFunction therefore creates the whole tree; its encodeFunction member, for example,
 * runs the EncodeFunction constructor, which creates SmartH264 under the key "SmartH264". The
 * constructor bodies are empty, so no entry is given a value here.
 */
#include "device/SystemFunction.h"

namespace ULVR_CFG {

// The JObject base is complete before any member is built, which is why the members may take this
// as their parent. Members are built in the order the class declares them, whatever order this
// list has, so reordering the list alone does not change the order in which the children attach to
// their parent.
AlarmFunction::AlarmFunction(JObject* parent, const char* name)
    : JObject(parent, name), AlarmConfig(this, "AlarmConfig"), BlindDetect(this, "BlindDetect"),
      IPCAlarm(this, "IPCAlarm"), LossDetect(this, "LossDetect"), MotionDetect(this, "MotionDetect"),
      NetAbort(this, "NetAbort"), NetAbortExtend(this, "NetAbortExtend"), NetAlarm(this, "NetAlarm"),
      NetIpConflict(this, "NetIpConflict"), StorageFailure(this, "StorageFailure"),
      StorageLowSpace(this, "StorageLowSpace"), StorageNotExist(this, "StorageNotExist"),
      VideoAnalyze(this, "VideoAnalyze")
{
}

// The smallest picture of the pattern with more than one entry: CommRS232 and CommRS485 share this
// object as parent and differ only in their key. The parent and name parameters concern this
// object alone and are not passed on to the members.
CommFunction::CommFunction(JObject* parent, const char* name)
    : JObject(parent, name), CommRS232(this, "CommRS232"), CommRS485(this, "CommRS485")
{
}

// SmartH264, SmartH264Plus and SmartH264V2 are three separate entries with their own keys, and
// nothing here derives one from another. Code that wants to know about any of them has to look at
// each.
EncodeFunction::EncodeFunction(JObject* parent, const char* name)
    : JObject(parent, name), DoubleStream(this, "DoubleStream"), CombineStream(this, "CombineStream"),
      SnapStream(this, "SnapStream"), WaterMark(this, "WaterMark"), IFrameRange(this, "IFrameRange"),
      LowBitRate(this, "LowBitRate"), SmartH264(this, "SmartH264"), IntelligentEncode(this, "IntelligentEncode"),
      SmartH264Plus(this, "SmartH264Plus"), SmartH264V2(this, "SmartH264V2"), CustomChnDAMode(this, "CustomChnDAMode"),
      SmartEncodeDigital(this, "SmartEncodeDigital"), MultiChannel(this, "MultiChannel")
{
}

// A group with a single entry still forms its own level, so the entry sits at InputMethod, then
// NoSupportChinese, and not directly under SystemFunction. The key states a negative and is kept
// that way; nothing here inverts it.
InputMethod::InputMethod(JObject* parent, const char* name)
    : JObject(parent, name), NoSupportChinese(this, "NoSupportChinese")
{
}

// A new entry needs both a member in the class and a line here. A member left out of this list
// would be default-constructed, without this parent and key, or would not compile if its type has
// no default constructor.
MobileDVR::MobileDVR(JObject* parent, const char* name)
    : JObject(parent, name), CarPlateSet(this, "CarPlateSet"), DVRBootType(this, "DVRBootType"),
      DelaySet(this, "DelaySet"), GpsTiming(this, "GpsTiming"), StatusExchange(this, "StatusExchange")
{
}

// The quoted keys are data that the compiler does not check against the member names. Each key
// here equals its member's name to the letter, "NetMutliCast" included, so renaming a member must
// leave its key alone: a changed letter makes a child of another name. A key copied from the
// neighbouring line would compile just as well.
NetServerFunction::NetServerFunction(JObject* parent, const char* name)
    : JObject(parent, name), MACProtocol(this, "MACProtocol"), MonitorPlatform(this, "MonitorPlatform"),
      NATProtocol(this, "NATProtocol"), Net3G(this, "Net3G"), NetARSP(this, "NetARSP"),
      NetAlarmCenter(this, "NetAlarmCenter"), NetAnJuP2P(this, "NetAnJuP2P"), NetBaiduCloud(this, "NetBaiduCloud"),
      NetBjlThy(this, "NetBjlThy"), NetDAS(this, "NetDAS"), NetDDNS(this, "NetDDNS"), NetDHCP(this, "NetDHCP"),
      NetDNS(this, "NetDNS"), NetEmail(this, "NetEmail"), NetFTP(this, "NetFTP"),
      NetGodEyeAlarm(this, "NetGodEyeAlarm"), NetIPFilter(this, "NetIPFilter"), NetKaiCong(this, "NetKaiCong"),
      NetKeyboard(this, "NetKeyboard"), NetLocalSdkPlatform(this, "NetLocalSdkPlatform"), NetMobile(this, "NetMobile"),
      NetMobileWatch(this, "NetMobileWatch"), NetMutliCast(this, "NetMutliCast"), NetNTP(this, "NetNTP"),
      NetNat(this, "NetNat"), NetOpenVPN(this, "NetOpenVPN"), NetPMS(this, "NetPMS"), NetPPPoE(this, "NetPPPoE"),
      NetPhoneMultimediaMsg(this, "NetPhoneMultimediaMsg"), NetPhoneShortMsg(this, "NetPhoneShortMsg"),
      NetPlatMega(this, "NetPlatMega"), NetPlatShiSou(this, "NetPlatShiSou"), NetPlatVVEye(this, "NetPlatVVEye"),
      NetPlatXingWang(this, "NetPlatXingWang"), NetRTSP(this, "NetRTSP"), NetSPVMN(this, "NetSPVMN"),
      NetTUTKIOTC(this, "NetTUTKIOTC"), NetUPNP(this, "NetUPNP"), NetVPN(this, "NetVPN"), NetWifi(this, "NetWifi"),
      PlatFormGBeyes(this, "PlatFormGBeyes"), QHHeartBeat(this, "QHHeartBeat")
{
}

// Many keys here differ by little and are still separate entries: SupportFaceDetect and
// SupportFaceDetectV2, SupportAlarmVoiceTips and SupportAlarmVoiceTipsType, or
// SupportCloudUpgrade, SupportCloudUpgradeIPC and SupportCfgCloudupgrad. Spelling and case are
// part of the key, as in "SuppportChangeOnvifPort" and "Supportonviftitle". Positive and negative
// keys stand side by side, such as SupportBT and NotSupportTalk, and each is stored under its own
// wording, so one rule for reading them all would turn some of them round.
OtherFunction::OtherFunction(JObject* parent, const char* name)
    : JObject(parent, name), DownLoadPause(this, "DownLoadPause"), USBsupportRecord(this, "USBsupportRecord"),
      SDsupportRecord(this, "SDsupportRecord"), SupportOnvifClient(this, "SupportOnvifClient"),
      SupportNetLocalSearch(this, "SupportNetLocalSearch"), SupportMaxPlayback(this, "SupportMaxPlayback"),
      SupportNVR(this, "SupportNVR"), SupportC7Platform(this, "SupportC7Platform"),
      SupportMailTest(this, "SupportMailTest"), SupportOSDInfo(this, "SupportOSDInfo"),
      HideDigital(this, "HideDigital"), NotSupportAH(this, "NotSupportAH"), NotSupportAV(this, "NotSupportAV"),
      SupportBT(this, "SupportBT"), NotSupportTalk(this, "NotSupportTalk"), AlterDigitalName(this, "AlterDigitalName"),
      SupportShowConnectStatus(this, "SupportShowConnectStatus"),
      SupportPlayBackExactSeek(this, "SupportPlayBackExactSeek"), TitleAndStateUpload(this, "TitleAndStateUpload"),
      NOHDDRECORD(this, "NOHDDRECORD"), MusicFilePlay(this, "MusicFilePlay"), SupportSetDigIP(this, "SupportSetDigIP"),
      SupportShowProductType(this, "SupportShowProductType"), SupportCamareStyle(this, "SupportCamareStyle"),
      Supportonviftitle(this, "Supportonviftitle"), SupportDimenCode(this, "SupportDimenCode"),
      SupportStorageNAS(this, "SupportStorageNAS"), ShowFalseCheckTime(this, "ShowFalseCheckTime"),
      SupportTimeZone(this, "SupportTimeZone"), ShowAlarmLevelRegion(this, "ShowAlarmLevelRegion"),
      SupportPOS(this, "SupportPOS"), HddLowSpaceUseMB(this, "HddLowSpaceUseMB"),
      SupportCustomOemInfo(this, "SupportCustomOemInfo"), SupportDigitalEncode(this, "SupportDigitalEncode"),
      SupportResumePtzState(this, "SupportResumePtzState"), SupportSnapCfg(this, "SupportSnapCfg"),
      SupportAbnormitySendMail(this, "SupportAbnormitySendMail"), SupportDigitalPre(this, "SupportDigitalPre"),
      SupportWriteLog(this, "SupportWriteLog"), SuppportChangeOnvifPort(this, "SuppportChangeOnvifPort"),
      SupportCommDataUpload(this, "SupportCommDataUpload"), SupportTextPassword(this, "SupportTextPassword"),
      SupportCloudUpgrade(this, "SupportCloudUpgrade"), SupportUserProgram(this, "SupportUserProgram"),
      SupportModifyFrontcfg(this, "SupportModifyFrontcfg"), SupportFTPTest(this, "SupportFTPTest"),
      SupportPtzIdleState(this, "SupportPtzIdleState"), SupportImpRecord(this, "SupportImpRecord"),
      SupportCameraMotorCtrl(this, "SupportCameraMotorCtrl"), SupportEncodeAddBeep(this, "SupportEncodeAddBeep"),
      SupportFishEye(this, "SupportFishEye"), SupportSPVMNNasServer(this, "SupportSPVMNNasServer"),
      SupportSmallChnTitleFont(this, "SupportSmallChnTitleFont"), SupportCfgCloudupgrad(this, "SupportCfgCloudupgrad"),
      SupportStorageFailReboot(this, "SupportStorageFailReboot"), SupportSplitControl(this, "SupportSplitControl"),
      SupportRTSPClient(this, "SupportRTSPClient"), SupportLowLuxMode(this, "SupportLowLuxMode"),
      SupportSwitchResolution(this, "SupportSwitchResolution"), SupportSlowMotion(this, "SupportSlowMotion"),
      SupportCorridorMode(this, "SupportCorridorMode"), SupportWIFINVR(this, "SupportWIFINVR"),
      SupportSnapSchedule(this, "SupportSnapSchedule"), SupportPWDSafety(this, "SupportPWDSafety"),
      SupportPlateDetect(this, "SupportPlateDetect"), SupportBreviary(this, "SupportBreviary"),
      SupportIntelligentPlayBack(this, "SupportIntelligentPlayBack"), SupportFaceDetect(this, "SupportFaceDetect"),
      SupportDeviceInfoNew(this, "SupportDeviceInfoNew"),
      SupportBallCameraTrackDetect(this, "SupportBallCameraTrackDetect"), SpecialNight(this, "SpecialNight"),
      SupportSetHardwareAbility(this, "SupportSetHardwareAbility"), SupportSafetyEmail(this, "SupportSafetyEmail"),
      SupportSensorAbilitySetting(this, "SupportSensorAbilitySetting"),
      SupportAlarmVoiceTips(this, "SupportAlarmVoiceTips"), SupportAlarmLinkLight(this, "SupportAlarmLinkLight"),
      SupportSetRtcTime(this, "SupportSetRtcTime"), SupportAudioFormat(this, "SupportAudioFormat"),
      SupportSoftPhotosensitive(this, "SupportSoftPhotosensitive"),
      SupportCloudUpgradeIPC(this, "SupportCloudUpgradeIPC"), SupportFileUpgradeIPC(this, "SupportFileUpgradeIPC"),
      SupportParkingGuide(this, "SupportParkingGuide"), SupportLimitNetLoginUsers(this, "SupportLimitNetLoginUsers"),
      SupportCoaxialParamCtrl(this, "SupportCoaxialParamCtrl"), SupportShowH265X(this, "SupportShowH265X"),
      SupportLogStorageCtrl(this, "SupportLogStorageCtrl"), SupportAdminContactInfo(this, "SupportAdminContactInfo"),
      SupportWarnWeakPWD(this, "SupportWarnWeakPWD"), SupportStringChangedXPOE(this, "SupportStringChangedXPOE"),
      SupportAlarmVoiceTipsType(this, "SupportAlarmVoiceTipsType"), SupportAcrossIPCTalk(this, "SupportAcrossIPCTalk"),
      SupportSetVolume(this, "SupportSetVolume"), SupportFaceDetectV2(this, "SupportFaceDetectV2"),
      SupportFaceksHumanDetect(this, "SupportFaceksHumanDetect"),
      SupportFacekshttpcommunication(this, "SupportFacekshttpcommunication"),
      SupportFaceRecognition(this, "SupportFaceRecognition"), SupportCustomizeLpRect(this, "SupportCustomizeLpRect")
{
}

// The group does not fix its own key: "PreviewFunction" comes from the SystemFunction constructor.
// Built with another parent or name, it would still have the same two children, GUISet and Tour.
PreviewFunction::PreviewFunction(JObject* parent, const char* name)
    : JObject(parent, name), GUISet(this, "GUISet"), Tour(this, "Tour")
{
}

// Members are destroyed in reverse order of their construction and before the JObject base, so the
// parent's base part is still alive while these three entries go.
TipShow::TipShow(JObject* parent, const char* name)
    : JObject(parent, name), NoBeepTipShow(this, "NoBeepTipShow"), NoEmailTipShow(this, "NoEmailTipShow"),
      NoFTPTipShow(this, "NoFTPTipShow")
{
}

// Here alone the keys differ from the member names: the member alarmFunction has the key
// "AlarmFunction", with a capital first letter, and so on for all nine. Each member's constructor
// fills its own group before the next member is built, so the tree is complete when this
// constructor returns. The name of the top object is the caller's choice.
SystemFunction::SystemFunction(JObject* parent, const char* name)
    : JObject(parent, name), alarmFunction(this, "AlarmFunction"), commFunction(this, "CommFunction"),
      encodeFunction(this, "EncodeFunction"), inputMethod(this, "InputMethod"), mobileDVR(this, "MobileDVR"),
      netServerFunction(this, "NetServerFunction"), otherFunction(this, "OtherFunction"),
      previewFunction(this, "PreviewFunction"), tipShow(this, "TipShow")
{
}

}  // namespace ULVR_CFG
