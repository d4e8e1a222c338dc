// The device's "SystemFunction" answer: nine groups of yes/no abilities bound by the devices' own
// key spellings (some misspelt on the devices, kept as they are). One thread at a time, like every
// JObject record.
#pragma once

#include "json/JObject.h"

namespace ULVR_CFG {

// Groups here follow one pattern: a class derived from JObject, built from a parent and a name,
// whose abilities are separate JBoolObj members. The base is constructed before the members, so a
// constructor can already hand itself to them as their parent, as SystemInfo's does. A new ability
// needs both a member here and its key in the constructor's initializer list.
class AlarmFunction : public JObject {
public:
    AlarmFunction(JObject* parent, const char* name);

    JBoolObj AlarmConfig;
    JBoolObj BlindDetect;
    JBoolObj IPCAlarm;
    JBoolObj LossDetect;
    JBoolObj MotionDetect;
    // NetAbort and NetAbortExtend are two separate values; nothing in this type derives one from
    // the other, so a caller that depends on both must read both.
    JBoolObj NetAbort;
    JBoolObj NetAbortExtend;
    JBoolObj NetAlarm;
    JBoolObj NetIpConflict;
    JBoolObj StorageFailure;
    JBoolObj StorageLowSpace;
    JBoolObj StorageNotExist;
    JBoolObj VideoAnalyze;
};

class CommFunction : public JObject {
public:
    CommFunction(JObject* parent, const char* name);

    JBoolObj CommRS232;
    JBoolObj CommRS485;
};

// Abilities only, no settings: a true value here tells what the device can do, not which stream or
// codec is in use at the moment.
class EncodeFunction : public JObject {
public:
    EncodeFunction(JObject* parent, const char* name);

    JBoolObj DoubleStream;
    JBoolObj CombineStream;
    JBoolObj SnapStream;
    JBoolObj WaterMark;
    JBoolObj IFrameRange;
    JBoolObj LowBitRate;
    // SmartH264, SmartH264Plus and SmartH264V2 are independent flags, not levels of one value. A
    // later variant being true does not set an earlier one, so test the exact variant needed.
    JBoolObj SmartH264;
    JBoolObj IntelligentEncode;
    JBoolObj SmartH264Plus;
    JBoolObj SmartH264V2;
    JBoolObj CustomChnDAMode;
    JBoolObj SmartEncodeDigital;
    JBoolObj MultiChannel;
};

class InputMethod : public JObject {
public:
    InputMethod(JObject* parent, const char* name);

    // Worded in the negative: true denies the ability, the reverse of most flags in the other
    // groups. Code that treats every true as "available" would read it backwards.
    JBoolObj NoSupportChinese;
};

class MobileDVR : public JObject {
public:
    MobileDVR(JObject* parent, const char* name);

    JBoolObj CarPlateSet;
    JBoolObj DVRBootType;
    JBoolObj DelaySet;
    JBoolObj GpsTiming;
    JBoolObj StatusExchange;
};

// The largest group after OtherFunction, and flat like it: protocols, mail, mobile and platform
// services stand side by side with no nesting, so related entries are linked by nothing but their
// names.
class NetServerFunction : public JObject {
public:
    NetServerFunction(JObject* parent, const char* name);

    JBoolObj MACProtocol;
    JBoolObj MonitorPlatform;
    // Not the same flag as NetNat further down: the two are distinct members with distinct values,
    // and reading one says nothing about the other.
    JBoolObj NATProtocol;
    JBoolObj Net3G;
    JBoolObj NetARSP;
    JBoolObj NetAlarmCenter;
    JBoolObj NetAnJuP2P;
    JBoolObj NetBaiduCloud;
    JBoolObj NetBjlThy;
    JBoolObj NetDAS;
    JBoolObj NetDDNS;
    JBoolObj NetDHCP;
    JBoolObj NetDNS;
    JBoolObj NetEmail;
    JBoolObj NetFTP;
    JBoolObj NetGodEyeAlarm;
    JBoolObj NetIPFilter;
    JBoolObj NetKaiCong;
    JBoolObj NetKeyboard;
    JBoolObj NetLocalSdkPlatform;
    JBoolObj NetMobile;
    JBoolObj NetMobileWatch;
    // The transposed letters belong to the device's spelling. Correcting them in the bound key
    // would make it differ from the one the device sends, and the value would no longer be found.
    JBoolObj NetMutliCast;
    JBoolObj NetNTP;
    JBoolObj NetNat;
    JBoolObj NetOpenVPN;
    JBoolObj NetPMS;
    JBoolObj NetPPPoE;
    JBoolObj NetPhoneMultimediaMsg;
    JBoolObj NetPhoneShortMsg;
    JBoolObj NetPlatMega;
    JBoolObj NetPlatShiSou;
    JBoolObj NetPlatVVEye;
    JBoolObj NetPlatXingWang;
    JBoolObj NetRTSP;
    JBoolObj NetSPVMN;
    JBoolObj NetTUTKIOTC;
    JBoolObj NetUPNP;
    JBoolObj NetVPN;
    JBoolObj NetWifi;
    JBoolObj PlatFormGBeyes;
    JBoolObj QHHeartBeat;
};

// Holds the abilities that have no group of their own. Wording and polarity vary from member to
// member, so check the name of each flag before testing it.
class OtherFunction : public JObject {
public:
    OtherFunction(JObject* parent, const char* name);

    JBoolObj DownLoadPause;
    // The lower-case "s" here and in SDsupportRecord matters, because names in JSON that differ
    // only in case are different names.
    JBoolObj USBsupportRecord;
    JBoolObj SDsupportRecord;
    JBoolObj SupportOnvifClient;
    JBoolObj SupportNetLocalSearch;
    JBoolObj SupportMaxPlayback;
    JBoolObj SupportNVR;
    JBoolObj SupportC7Platform;
    JBoolObj SupportMailTest;
    JBoolObj SupportOSDInfo;
    JBoolObj HideDigital;
    // This flag, NotSupportAV and NotSupportTalk are negative, while their Support... neighbours
    // are positive. For talk to be offered, NotSupportTalk has to read false.
    JBoolObj NotSupportAH;
    JBoolObj NotSupportAV;
    JBoolObj SupportBT;
    JBoolObj NotSupportTalk;
    JBoolObj AlterDigitalName;
    JBoolObj SupportShowConnectStatus;
    JBoolObj SupportPlayBackExactSeek;
    JBoolObj TitleAndStateUpload;
    JBoolObj NOHDDRECORD;
    JBoolObj MusicFilePlay;
    JBoolObj SupportSetDigIP;
    JBoolObj SupportShowProductType;
    JBoolObj SupportCamareStyle;
    JBoolObj Supportonviftitle;
    JBoolObj SupportDimenCode;
    JBoolObj SupportStorageNAS;
    JBoolObj ShowFalseCheckTime;
    JBoolObj SupportTimeZone;
    JBoolObj ShowAlarmLevelRegion;
    JBoolObj SupportPOS;
    JBoolObj HddLowSpaceUseMB;
    JBoolObj SupportCustomOemInfo;
    JBoolObj SupportDigitalEncode;
    JBoolObj SupportResumePtzState;
    JBoolObj SupportSnapCfg;
    JBoolObj SupportAbnormitySendMail;
    JBoolObj SupportDigitalPre;
    JBoolObj SupportWriteLog;
    // Spelt with three p's, unlike its neighbours, so a search for "SupportChange" does not find
    // it.
    JBoolObj SuppportChangeOnvifPort;
    JBoolObj SupportCommDataUpload;
    JBoolObj SupportTextPassword;
    JBoolObj SupportCloudUpgrade;
    JBoolObj SupportUserProgram;
    JBoolObj SupportModifyFrontcfg;
    JBoolObj SupportFTPTest;
    JBoolObj SupportPtzIdleState;
    JBoolObj SupportImpRecord;
    JBoolObj SupportCameraMotorCtrl;
    JBoolObj SupportEncodeAddBeep;
    JBoolObj SupportFishEye;
    JBoolObj SupportSPVMNNasServer;
    JBoolObj SupportSmallChnTitleFont;
    JBoolObj SupportCfgCloudupgrad;
    JBoolObj SupportStorageFailReboot;
    JBoolObj SupportSplitControl;
    JBoolObj SupportRTSPClient;
    JBoolObj SupportLowLuxMode;
    JBoolObj SupportSwitchResolution;
    JBoolObj SupportSlowMotion;
    JBoolObj SupportCorridorMode;
    JBoolObj SupportWIFINVR;
    JBoolObj SupportSnapSchedule;
    JBoolObj SupportPWDSafety;
    JBoolObj SupportPlateDetect;
    JBoolObj SupportBreviary;
    JBoolObj SupportIntelligentPlayBack;
    JBoolObj SupportFaceDetect;
    JBoolObj SupportDeviceInfoNew;
    JBoolObj SupportBallCameraTrackDetect;
    JBoolObj SpecialNight;
    JBoolObj SupportSetHardwareAbility;
    JBoolObj SupportSafetyEmail;
    JBoolObj SupportSensorAbilitySetting;
    JBoolObj SupportAlarmVoiceTips;
    JBoolObj SupportAlarmLinkLight;
    JBoolObj SupportSetRtcTime;
    JBoolObj SupportAudioFormat;
    JBoolObj SupportSoftPhotosensitive;
    JBoolObj SupportCloudUpgradeIPC;
    JBoolObj SupportFileUpgradeIPC;
    JBoolObj SupportParkingGuide;
    JBoolObj SupportLimitNetLoginUsers;
    JBoolObj SupportCoaxialParamCtrl;
    JBoolObj SupportShowH265X;
    JBoolObj SupportLogStorageCtrl;
    JBoolObj SupportAdminContactInfo;
    JBoolObj SupportWarnWeakPWD;
    JBoolObj SupportStringChangedXPOE;
    JBoolObj SupportAlarmVoiceTipsType;
    JBoolObj SupportAcrossIPCTalk;
    JBoolObj SupportSetVolume;
    // Separate from SupportFaceDetect above: a device may report either one, so neither can stand
    // in for the other.
    JBoolObj SupportFaceDetectV2;
    JBoolObj SupportFaceksHumanDetect;
    JBoolObj SupportFacekshttpcommunication;
    JBoolObj SupportFaceRecognition;
    JBoolObj SupportCustomizeLpRect;
};

class PreviewFunction : public JObject {
public:
    PreviewFunction(JObject* parent, const char* name);

    JBoolObj GUISet;
    JBoolObj Tour;
};

// All three flags are negative: true means that the tip is not shown.
class TipShow : public JObject {
public:
    TipShow(JObject* parent, const char* name);

    JBoolObj NoBeepTipShow;
    JBoolObj NoEmailTipShow;
    JBoolObj NoFTPTipShow;
};

// The whole answer as one record, with the groups held by value. An ability is reached in two
// steps, for example otherFunction.SupportNVR or alarmFunction.MotionDetect. A pointer or
// reference to a group or flag is valid only as long as this record lives.
class SystemFunction : public JObject {
public:
    SystemFunction(JObject* parent, const char* name);

    // Members are constructed in the order declared, from alarmFunction to tipShow, and destroyed
    // in reverse before the JObject base. Each group therefore ends while the base of the record
    // that contains it still exists.
    ULVR_CFG::AlarmFunction alarmFunction;
    ULVR_CFG::CommFunction commFunction;
    ULVR_CFG::EncodeFunction encodeFunction;
    ULVR_CFG::InputMethod inputMethod;
    ULVR_CFG::MobileDVR mobileDVR;
    ULVR_CFG::NetServerFunction netServerFunction;
    ULVR_CFG::OtherFunction otherFunction;
    ULVR_CFG::PreviewFunction previewFunction;
    ULVR_CFG::TipShow tipShow;
};

}  // namespace ULVR_CFG
