/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so and gives every export that takes a handle the handles of every kind. It makes one
   live object of each kind against a simulated device (a device, a live session, a talk session, a
   download, a firmware upgrade, a cloud upgrade, a file sent to the device, a serial port, the
   registration server, a reset-password connection) and a stale handle, while the device holds the
   requests that would let the short-lived ones end. An export given a handle of a kind it does not
   take answers as for a handle that names nothing (ULVR_EE_OBJ_NOT_EXIST where it returns or reports
   a result, nothing done where it returns none); once the device answers again, every object still
   works. The runner then reads from devsim what the talk, serial port and cloud upgrade sent last.
   Usage: customer_handles HOST PORT PASSWORD CONTROL_PORT FOLDER STREAM_BYTES RECORDING_BYTES */
#define MAX_RESULTS 8192
#include "customer_devsim.h"
#include "customer_results.h"

#include <stdlib.h>

enum kind { DEVICE, LIVE, TALK, RECORD, UPGRADE, CLOUD, TRANSFER, SERIAL, SERVER, CONNECTION, STALE, KINDS };

static const char* const kind_names[KINDS] = {"device",  "live session",  "talk session",  "download",
                                              "upgrade", "cloud upgrade", "file transfer", "serial port",
                                              "server",  "connection",    "stale"};

#define ONLY(k) (1u << (k))
#define EVERY_LIVE_KIND (ONLY(STALE) - 1u)
#define MEDIA_KINDS (ONLY(LIVE) | ONLY(TALK) | ONLY(RECORD))

/* The time-out of a request the device holds until the walk is over: ten minutes, longer than the
   whole run may take, so that however slowly a busy machine walks, only the device's answer ends it. */
#define HELD_MS 600000

/* The attribute that tells each object is still there, and what the getter answers without it. */
#define PROBE_KEY 7001
#define NO_VALUE (-7)

/* What the media callbacks saw, in order; its own lock, apart from the result recorder's. */
#define MAX_MEDIA 16384
static struct {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    struct {
        int32_t object, type, param1;
    } events[MAX_MEDIA];
    int count;
} media = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {{0, 0, 0}}, 0};

static void on_media(int32_t hObject, char* pData, int32_t nParam1, int32_t nType, void* pInfo, int32_t nInfoSize,
                     void* pUserData)
{
    (void)pData, (void)pInfo, (void)nInfoSize, (void)pUserData;
    pthread_mutex_lock(&media.mutex);
    if (media.count < MAX_MEDIA) {
        media.events[media.count].object = hObject;
        media.events[media.count].type = nType;
        media.events[media.count].param1 = nParam1;
        ++media.count;
    }
    pthread_cond_broadcast(&media.changed);
    pthread_mutex_unlock(&media.mutex);
}

/* Under the lock: the sum of param1 (sum non-zero) or the number of the object's events of the type
   (and with param1, unless it is -1). */
static long long media_tally(int32_t object, int32_t type, int32_t param1, int sum)
{
    long long tally = 0;
    for (int i = 0; i < media.count; ++i)
        if (media.events[i].object == object && media.events[i].type == type &&
            (sum || param1 == -1 || media.events[i].param1 == param1))
            tally += sum ? media.events[i].param1 : 1;
    return tally;
}

/* Whether the tally reached wanted; the tally in *got. */
static int media_reached(int32_t object, int32_t type, int32_t param1, int sum, long long wanted, long long* got)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ANSWER_S;
    pthread_mutex_lock(&media.mutex);
    while ((*got = media_tally(object, type, param1, sum)) < wanted &&
           pthread_cond_timedwait(&media.changed, &media.mutex, &until) == 0) {
    }
    pthread_mutex_unlock(&media.mutex);
    return *got >= wanted;
}

/* The records the exports are given. */
static char firmware_path[512], send_path[512], export_path[512];
static ULVR_RealPlayParam live_param;
static ULVR_FaceImageParam face_param;
static ULVR_TalkParam talk_param;
static ULVR_RecordPlayParam record_param;
static ULVR_CloudUpgradeParam cloud_param;
static ULVR_FileQueryParam file_query;
static ULVR_FileQueryByTimeParam by_time_query;
static ULVR_CalendarParam calendar_query;
static ULVR_UserPassParam user_pass;
static const char location[] = "{\"Name\": \"General.Location\", \"General.Location\": {\"Language\": \"English\"}}";
static char pcm[640];
static char buffer[ULVR_FILE_BY_TIME_BLOCK_SIZE];

static int32_t buffer_length(void)
{
    return (int32_t)sizeof buffer;
}

static int32_t set_int_attr(int32_t h)
{
    return ULVR_SetObjIntAttr(h, PROBE_KEY + 1, 1);
}
static int32_t get_int_attr(int32_t h)
{
    return ULVR_GetObjIntAttr(h, PROBE_KEY, NO_VALUE);
}
static int32_t set_str_attr(int32_t h)
{
    return ULVR_SetObjStrAttr(h, PROBE_KEY + 1, "x");
}
/* The length of the text the getter wrote over "zzz". */
static int32_t get_str_attr(int32_t h)
{
    char text[8] = "zzz";
    ULVR_GetObjStrAttr(h, PROBE_KEY + 1, text, (int32_t)sizeof text);
    return (int32_t)strlen(text);
}
static int32_t dev_logout(int32_t h)
{
    ULVR_DevLogout(h);
    return 0;
}
static int32_t get_sys_config(int32_t h)
{
    return ULVR_DevGetSysConfig(h, "NetWork.NetCommon", 0, 5000, 1042);
}
static int32_t get_chn_config(int32_t h)
{
    return ULVR_DevGetChnConfig(h, 0, "Camera.Param", 0, 5000, 1042);
}
static int32_t set_sys_config(int32_t h)
{
    return ULVR_DevSetSysConfig(h, "General.Location", location, (int32_t)sizeof location, 0, 5000, 1040);
}
static int32_t set_chn_config(int32_t h)
{
    return ULVR_DevSetChnConfig(h, 0, "Camera.Param", NULL, 0, 0, 5000, 1040);
}
static int32_t send_data(int32_t h)
{
    return ULVR_DevSendData(h, "SystemInfo", NULL, 0, 0, 5000, 1020, 12400);
}
static int32_t send_data_ex(int32_t h)
{
    return ULVR_DevSendDataEx(h, "SystemInfo", NULL, 0, 0, 5000, 1020, 12400, 0, 0, 0, 0);
}
static int32_t dev_upgrade(int32_t h)
{
    return ULVR_DevUpgrade(h, firmware_path, 0, 0);
}
static int32_t upgrade_cloud(int32_t h)
{
    return ULVR_Upgrade_Cloud(h, &cloud_param);
}
static int32_t stop_upgrade_cloud(int32_t h)
{
    ULVR_Stop_Upgrade_Cloud(h);
    return 0;
}
static int32_t send_file(int32_t h)
{
    return ULVR_SendFileToDev(h, send_path, 0, 0);
}
static int32_t export_file(int32_t h)
{
    return ULVR_ExportFileFromDev(h, export_path, 0, 0, 0);
}
static int32_t stop_server(int32_t h)
{
    return ULVR_StopDASServer(h);
}
static int32_t real_play(int32_t h)
{
    return ULVR_MediaRealPlay(h, &live_param, 0, 5000);
}
static int32_t face_image(int32_t h)
{
    return ULVR_MediaGetFaceImage(h, &face_param, 0, 5000);
}
static int32_t start_talk(int32_t h)
{
    return ULVR_StartTalk(h, &talk_param);
}
static int32_t talk_nvr(int32_t h)
{
    return ULVR_Talk_NVRCrossIPC(h, 1, &talk_param);
}
static int32_t send_talk(int32_t h)
{
    return ULVR_SendTalkData(h, pcm, (int32_t)sizeof pcm);
}
static int32_t open_trans_com(int32_t h)
{
    return ULVR_OpenTransCom(h, "");
}
static int32_t close_trans_com(int32_t h)
{
    ULVR_CloseTransCom(h);
    return 0;
}
static int32_t trans_com_write(int32_t h)
{
    return ULVR_TransComWrite(h, 1, "ab", 2, 0);
}
static int32_t media_stop(int32_t h)
{
    return ULVR_MediaStop(h);
}
static int32_t media_stop_asyn(int32_t h)
{
    return ULVR_MediaStopAsyn(h);
}
static int32_t alarm_listener(int32_t h)
{
    return ULVR_DevSetAlarmListener(h, 1);
}
static int32_t ptz_control(int32_t h)
{
    return ULVR_DevPtzControl(h, 0, "DirectionUp", 3, 0);
}
static int32_t ptz_preset(int32_t h)
{
    return ULVR_DevPtzPreset(h, 0, "GotoPreset", 1);
}
static int32_t tour_point(int32_t h)
{
    return ULVR_SetPtzTourPoint(h, 0, 1, 1, 1, 1);
}
static int32_t ptz_tour(int32_t h)
{
    return ULVR_DevPtzTour(h, 0, 1, 1);
}
static int32_t delete_tour(int32_t h)
{
    return ULVR_DeleteDevPtzTour(h, 0, 1);
}
static int32_t find_file(int32_t h)
{
    return ULVR_DevFindFile(h, &file_query, 5000, 0);
}
static int32_t syn_time(int32_t h)
{
    return ULVR_DevSynTime(h, "2026-12-13 10:00:00", 0);
}
static int32_t dev_snap(int32_t h)
{
    return ULVR_DevSnap(h, 0, NULL, 0);
}
static int32_t key_frame(int32_t h)
{
    return ULVR_MakeKeyFrame(h, 0, 0);
}
static int32_t modify_password(int32_t h)
{
    return ULVR_DevModifyIPConfig(h, &user_pass, 0, 0, 5000);
}
static int32_t get_sys_config_syn(int32_t h)
{
    int32_t length = buffer_length();
    return ULVR_DevGetSysConfigSyn(h, "NetWork.NetCommon", buffer, &length, 1000, 1042);
}
static int32_t get_chn_config_syn(int32_t h)
{
    int32_t length = buffer_length();
    return ULVR_DevGetChnConfigSyn(h, 0, "Camera.Param", buffer, &length, 1000, 1042);
}
static int32_t set_sys_config_syn(int32_t h)
{
    return ULVR_DevSetSysConfigSyn(h, "General.Location", location, (int32_t)sizeof location, NULL, NULL, 1000, 1040);
}
static int32_t set_chn_config_syn(int32_t h)
{
    int32_t length = buffer_length();
    return ULVR_DevSetChnConfigSyn(h, 0, "Camera.Param", NULL, 0, buffer, &length, 1000, 1040);
}
static int32_t snap_syn(int32_t h)
{
    int32_t length = buffer_length();
    return ULVR_ULVR_DevSnapSyn(h, 0, NULL, buffer, &length);
}
static int32_t find_file_syn(int32_t h)
{
    ULVR_FileInfo files[2];
    return ULVR_DevFindFileSyn(h, &file_query, files, 2, 1000);
}
static int32_t find_file_by_time_syn(int32_t h)
{
    return ULVR_DevFindFileByTimeSyn(h, &by_time_query, buffer, 1000);
}
static int32_t calendar_syn(int32_t h)
{
    return ULVR_SearchCalendarSyn(h, &calendar_query, buffer, 1000);
}
static int32_t record_play(int32_t h)
{
    return ULVR_MediaRecordPlay(h, &record_param, 0, 5000);
}
static int32_t record_play_by_name(int32_t h)
{
    return ULVR_MediaRecordPlayByName(h, &record_param, 0, 5000);
}
static int32_t record_download(int32_t h)
{
    return ULVR_MediaRecordDownload(h, &record_param, 0, 5000);
}
static int32_t record_download_by_name(int32_t h)
{
    return ULVR_MediaRecordDownloadByName(h, &record_param, 0, 5000);
}
static int32_t media_pause(int32_t h)
{
    return ULVR_MediaPause(h, 1);
}
static int32_t media_seek(int32_t h)
{
    return ULVR_MediaSeekToTime(h, "2024-01-05 10:00:10");
}
static int32_t media_speed(int32_t h)
{
    return ULVR_MediaSetSpeed(h, 2);
}

/* Where a handle of a kind the export does not take shows: its result, nothing (the export has
   none; the object stays), a media session whose open answer is -1 and whose handle is gone at
   once, or a job whose report ends it with ULVR_EE_OBJ_NOT_EXIST. */
enum answer { RETURNS, NOTHING, MEDIA_OPEN, REPORT };

struct export_case {
    const char* name;
    int32_t (*call)(int32_t handle);
    unsigned takes; /* the kinds it acts on, skipped here */
    enum answer answer;
    int32_t stale; /* RETURNS: what a stale handle gets */
    int32_t report_id; /* MEDIA_OPEN: the open answer's id; REPORT: the report's */
    int32_t stage; /* REPORT: the stage (param1) whose param2 is the code; -1: param1 is the code */
};

#define GONE ULVR_EE_OBJ_NOT_EXIST
#define DEVICE_CALL(name, call)                                                                                        \
    {                                                                                                                  \
        name, call, ONLY(DEVICE), RETURNS, GONE, 0, 0                                                                  \
    }

static const struct export_case exports[] = {
    /* Attributes take every object. */
    {"ULVR_SetObjIntAttr", set_int_attr, EVERY_LIVE_KIND, RETURNS, GONE, 0, 0},
    {"ULVR_GetObjIntAttr", get_int_attr, EVERY_LIVE_KIND, RETURNS, NO_VALUE, 0, 0},
    {"ULVR_SetObjStrAttr", set_str_attr, EVERY_LIVE_KIND, RETURNS, GONE, 0, 0},
    {"ULVR_GetObjStrAttr", get_str_attr, EVERY_LIVE_KIND, RETURNS, 0, 0, 0},
    DEVICE_CALL("ULVR_DevGetSysConfig", get_sys_config),
    DEVICE_CALL("ULVR_DevGetChnConfig", get_chn_config),
    DEVICE_CALL("ULVR_DevSetSysConfig", set_sys_config),
    DEVICE_CALL("ULVR_DevSetChnConfig", set_chn_config),
    DEVICE_CALL("ULVR_DevSendData", send_data),
    DEVICE_CALL("ULVR_DevSendDataEx", send_data_ex),
    {"ULVR_DevUpgrade", dev_upgrade, ONLY(DEVICE), REPORT, 0, ULVR_MSG_UPGRADE, ULVR_UPGRADE_END},
    DEVICE_CALL("ULVR_Upgrade_Cloud", upgrade_cloud),
    {"ULVR_SendFileToDev", send_file, ONLY(DEVICE), REPORT, 0, ULVR_MSG_SEND_FILE, 6},
    {"ULVR_ExportFileFromDev", export_file, ONLY(DEVICE), REPORT, 0, ULVR_MSG_EXPORT_FILE, -1},
    {"ULVR_MediaRealPlay", real_play, ONLY(DEVICE), MEDIA_OPEN, 0, ULVR_MSG_MEDIA_REAL_PLAY, 0},
    {"ULVR_MediaGetFaceImage", face_image, ONLY(DEVICE), MEDIA_OPEN, 0, ULVR_MSG_MEDIA_FACE_IMAGE, 0},
    {"ULVR_StartTalk", start_talk, ONLY(DEVICE), MEDIA_OPEN, 0, ULVR_MSG_MEDIA_TALK, 0},
    {"ULVR_Talk_NVRCrossIPC", talk_nvr, ONLY(DEVICE), MEDIA_OPEN, 0, ULVR_MSG_MEDIA_TALK, 0},
    {"ULVR_SendTalkData", send_talk, ONLY(TALK), RETURNS, GONE, 0, 0},
    {"ULVR_OpenTransCom", open_trans_com, ONLY(DEVICE), REPORT, 0, ULVR_MSG_TRANS_COM_START, -1},
    DEVICE_CALL("ULVR_TransComWrite", trans_com_write),
    DEVICE_CALL("ULVR_DevSetAlarmListener", alarm_listener),
    DEVICE_CALL("ULVR_DevPtzControl", ptz_control),
    DEVICE_CALL("ULVR_DevPtzPreset", ptz_preset),
    DEVICE_CALL("ULVR_SetPtzTourPoint", tour_point),
    DEVICE_CALL("ULVR_DevPtzTour", ptz_tour),
    DEVICE_CALL("ULVR_DeleteDevPtzTour", delete_tour),
    DEVICE_CALL("ULVR_DevFindFile", find_file),
    DEVICE_CALL("ULVR_DevSynTime", syn_time),
    DEVICE_CALL("ULVR_DevSnap", dev_snap),
    DEVICE_CALL("ULVR_MakeKeyFrame", key_frame),
    DEVICE_CALL("ULVR_DevModifyIPConfig", modify_password),
    DEVICE_CALL("ULVR_DevGetSysConfigSyn", get_sys_config_syn),
    DEVICE_CALL("ULVR_DevGetChnConfigSyn", get_chn_config_syn),
    DEVICE_CALL("ULVR_DevSetSysConfigSyn", set_sys_config_syn),
    DEVICE_CALL("ULVR_DevSetChnConfigSyn", set_chn_config_syn),
    DEVICE_CALL("ULVR_ULVR_DevSnapSyn", snap_syn),
    DEVICE_CALL("ULVR_DevFindFileSyn", find_file_syn),
    DEVICE_CALL("ULVR_DevFindFileByTimeSyn", find_file_by_time_syn),
    DEVICE_CALL("ULVR_SearchCalendarSyn", calendar_syn),
    {"ULVR_MediaRecordPlay", record_play, ONLY(DEVICE), MEDIA_OPEN, 0, ULVR_MSG_MEDIA_PLAY_BY_TIME, 0},
    {"ULVR_MediaRecordPlayByName", record_play_by_name, ONLY(DEVICE), MEDIA_OPEN, 0, ULVR_MSG_MEDIA_PLAY_BY_NAME, 0},
    {"ULVR_MediaRecordDownload", record_download, ONLY(DEVICE), MEDIA_OPEN, 0, ULVR_MSG_MEDIA_DOWNLOAD_BY_TIME, 0},
    {"ULVR_MediaRecordDownloadByName", record_download_by_name, ONLY(DEVICE), MEDIA_OPEN, 0,
     ULVR_MSG_MEDIA_DOWNLOAD_BY_NAME, 0},
    {"ULVR_MediaPause", media_pause, ONLY(RECORD), RETURNS, GONE, 0, 0},
    {"ULVR_MediaSeekToTime", media_seek, ONLY(RECORD), RETURNS, GONE, 0, 0},
    {"ULVR_MediaSetSpeed", media_speed, ONLY(RECORD), RETURNS, GONE, 0, 0},
    /* Those that end what they take come last: one that ended an object of another kind would leave
       the cells after it nothing alive to give. */
    {"ULVR_DevLogout", dev_logout, ONLY(DEVICE), NOTHING, 0, 0, 0},
    {"ULVR_Stop_Upgrade_Cloud", stop_upgrade_cloud, ONLY(CLOUD), NOTHING, 0, 0, 0},
    {"ULVR_StopDASServer", stop_server, ONLY(SERVER), RETURNS, GONE, 0, 0},
    {"ULVR_CloseTransCom", close_trans_com, ONLY(SERIAL), NOTHING, 0, 0, 0},
    /* A stop of a handle already gone is no error. */
    {"ULVR_MediaStop", media_stop, MEDIA_KINDS, RETURNS, 0, 0, 0},
    {"ULVR_MediaStopAsyn", media_stop_asyn, MEDIA_KINDS, RETURNS, 0, 0, 0},
};

#define EXPORTS (sizeof exports / sizeof exports[0])

/* A report that a call of the walk made, checked once the walk is over. */
struct awaited {
    const struct export_case* export;
    int kind;
    int32_t object;
};

static struct awaited awaited[EXPORTS * KINDS];
static int awaited_count;

/* Every export that takes a handle, given the handle of every kind it does not take. */
static void walk(const int32_t handles[KINDS])
{
    char what[192];
    for (size_t e = 0; e < EXPORTS; ++e) {
        const struct export_case* x = &exports[e];
        for (int k = 0; k < KINDS; ++k) {
            if (x->takes & ONLY(k))
                continue;
            snprintf(what, sizeof what, "%s given the %s handle", x->name, kind_names[k]);
            const int32_t got = x->call(handles[k]);
            if (x->answer == RETURNS) {
                expect(got == (k == STALE ? x->stale : GONE), what, got);
            } else if (x->answer == MEDIA_OPEN || x->answer == REPORT) {
                expect(got > 0, what, got);
                /* A session made around no device ends before its export returns. */
                if (x->answer == MEDIA_OPEN)
                    expect(ULVR_SetObjIntAttr(got, PROBE_KEY, 1) == GONE, what, got);
                awaited[awaited_count].export = x;
                awaited[awaited_count].kind = k;
                awaited[awaited_count].object = got;
                ++awaited_count;
            }
        }
    }
}

/* The open answers and reports the walk's sessions and jobs owe: each with -1 or -1239510. */
static void check_awaited(void)
{
    char what[192];
    struct result r;
    long long got = 0;
    for (int i = 0; i < awaited_count; ++i) {
        const struct awaited* a = &awaited[i];
        const struct export_case* x = a->export;
        if (x->answer == MEDIA_OPEN) {
            snprintf(what, sizeof what, "%s given the %s handle: the open answer -1", x->name, kind_names[a->kind]);
            expect(media_reached(a->object, x->report_id, -1, 0, 1, &got), what, got);
        } else if (x->stage >= 0) {
            snprintf(what, sizeof what, "%s given the %s handle: stage %d with -1239510", x->name, kind_names[a->kind],
                     x->stage);
            expect(wait_for(0, x->report_id, a->object, x->stage, ANSWER_S, &r) && r.param2 == GONE, what, r.param2);
        } else {
            snprintf(what, sizeof what, "%s given the %s handle: its report -1239510", x->name, kind_names[a->kind]);
            expect(wait_for(0, x->report_id, a->object, -1, ANSWER_S, &r) && r.param1 == GONE, what, r.param1);
        }
    }
}

static void fill_records(const char* folder)
{
    snprintf(firmware_path, sizeof firmware_path, "%s/firmware.bin", folder);
    snprintf(send_path, sizeof send_path, "%s/send.bin", folder);
    snprintf(export_path, sizeof export_path, "%s/exported.bin", folder);
    live_param.pfnCallback = on_media;
    face_param.pfnCallback = on_media;
    talk_param.nSampleRate = 8000;
    talk_param.nBitsPerSample = 16;
    snprintf(talk_param.szEncodeType, sizeof talk_param.szEncodeType, "G711_ALAW");
    talk_param.pfnCallback = on_media;
    snprintf(record_param.szStartTime, sizeof record_param.szStartTime, "2024-01-05 10:00:00");
    snprintf(record_param.szFileName, sizeof record_param.szFileName, "/idea0/2024-01-05/001/10.00.00-10.00.49.h264");
    record_param.pfnCallback = on_media;
    snprintf(cloud_param.szVersionName, sizeof cloud_param.szVersionName, "V5.0.1.R");
    snprintf(cloud_param.szVersionDate, sizeof cloud_param.szVersionDate, "2026-11-30");
    cloud_param.nLength = 7340032;
    snprintf(file_query.szBeginTime, sizeof file_query.szBeginTime, "2026-12-01 00:00:00");
    snprintf(file_query.szEndTime, sizeof file_query.szEndTime, "2026-12-01 23:59:59");
    snprintf(file_query.szFileType, sizeof file_query.szFileType, "h264");
    snprintf(file_query.szEvent, sizeof file_query.szEvent, "*");
    snprintf(by_time_query.szBeginTime, sizeof by_time_query.szBeginTime, "2026-12-01 00:00:00");
    snprintf(by_time_query.szEndTime, sizeof by_time_query.szEndTime, "2026-12-01 23:59:59");
    calendar_query.nYear = 2026;
    calendar_query.nMonth = 12;
    snprintf(user_pass.szUserName, sizeof user_pass.szUserName, "admin");
    snprintf(user_pass.szPassword, sizeof user_pass.szPassword, "secret");
    snprintf(user_pass.szNewPassword, sizeof user_pass.szNewPassword, "changed");
}

int main(int argc, char** argv)
{
    if (argc != 8) {
        fprintf(stderr, "usage: %s HOST PORT PASSWORD CONTROL_PORT FOLDER STREAM_BYTES RECORDING_BYTES\n", argv[0]);
        return 2;
    }
    const int device_port = atoi(argv[2]);
    const int control_port = atoi(argv[4]);
    const long long stream_bytes = atoll(argv[6]);
    const long long recording_bytes = atoll(argv[7]);
    fill_records(argv[5]);
    struct result r;
    long long got = 0;
    int32_t handles[KINDS];

    start_library();
    ULVR_LoginParam login = login_param(argv[1], device_port, argv[3]);
    handles[DEVICE] = ULVR_DevLogin(&login, ANSWER_MS, 1);
    expect(wait_for(0, ULVR_MSG_DEV_STATE, handles[DEVICE], ULVR_DEV_STATE_LOGGED_IN, ANSWER_S, &r),
           "the device logs in", 0);

    /* One object of each kind. The device holds the requests that would let the live session,
       the download, the upgrade, the file transfer and the connection go on and end. */
    handles[LIVE] = ULVR_MediaRealPlay(handles[DEVICE], &live_param, 2, HELD_MS);
    handles[TALK] = ULVR_StartTalk(handles[DEVICE], &talk_param);
    expect(media_reached(handles[TALK], ULVR_MSG_MEDIA_TALK, 0, 0, 1, &got), "the talk opens", got);
    handles[RECORD] = ULVR_MediaRecordDownloadByName(handles[DEVICE], &record_param, 3, HELD_MS);
    expect(media_reached(handles[RECORD], ULVR_MSG_MEDIA_DOWNLOAD_BY_NAME, 0, 0, 1, &got), "the download opens", got);
    handles[UPGRADE] = ULVR_DevUpgrade(handles[DEVICE], firmware_path, 0, 0);
    handles[CLOUD] = ULVR_Upgrade_Cloud(handles[DEVICE], &cloud_param);
    expect(wait_for(0, ULVR_MSG_CLOUD_UPGRADE, handles[CLOUD], 4, ANSWER_S, &r), "the cloud upgrade reports progress",
           0);
    handles[TRANSFER] = ULVR_SendFileToDev(handles[DEVICE], send_path, 0, 0);
    handles[SERIAL] = ULVR_OpenTransCom(handles[DEVICE], "");
    expect(wait_for(0, ULVR_MSG_TRANS_COM_START, -1, -1, ANSWER_S, &r) && r.param1 == 0, "the serial port starts",
           r.param1);
    const int server_port = free_port();
    handles[SERVER] = ULVR_StartDASServer("127.0.0.1", server_port);
    expect(wait_for(0, ULVR_MSG_DAS_LISTEN, handles[SERVER], -1, ANSWER_S, &r) && r.param1 == 0, "the server listens",
           r.param1);
    handles[CONNECTION] = ULVR_GetResetPswInfo(device_port, argv[1], "GetResetInfo", 4, HELD_MS);
    handles[STALE] = ULVR_DevLogin(&login, ANSWER_MS, 5);
    ULVR_DevLogout(handles[STALE]);
    for (int k = 0; k < STALE; ++k) {
        expect(handles[k] > 0, kind_names[k], handles[k]);
        expect(ULVR_SetObjIntAttr(handles[k], PROBE_KEY, 1000 + k) >= 0, "the probe attribute is set", k);
    }

    walk(handles);
    check_awaited();

    /* Every object is still there, and works once the device answers what it held. */
    for (int k = 0; k < STALE; ++k)
        expect(ULVR_GetObjIntAttr(handles[k], PROBE_KEY, NO_VALUE) == 1000 + k, kind_names[k],
               ULVR_GetObjIntAttr(handles[k], PROBE_KEY, NO_VALUE));
    expect(control(control_port, "{\"cmd\": \"set_faults\", \"device\": \"dev\", \"faults\": {\"hold\": []}}\n"),
           "the device answers what it held", 0);
    int32_t length = buffer_length();
    expect(ULVR_DevGetSysConfigSyn(handles[DEVICE], "NetWork.NetCommon", buffer, &length, ANSWER_MS, 1042) == 0 &&
               strstr(buffer, "TCPPort") != NULL,
           "the device answers a configuration read", 0);
    expect(media_reached(handles[LIVE], ULVR_MSG_MEDIA_LIVE, -1, 1, stream_bytes, &got) && got == stream_bytes,
           "the live session delivers the whole stream", got);
    expect(ULVR_SendTalkData(handles[TALK], pcm, (int32_t)sizeof pcm) >= 0, "the talk sends", 0);
    expect(media_reached(handles[RECORD], ULVR_MSG_MEDIA_DOWNLOAD, -1, 1, recording_bytes, &got) &&
               got == recording_bytes,
           "the download delivers the whole recording", got);
    expect(media_reached(handles[RECORD], ULVR_MSG_MEDIA_STATE, ULVR_MEDIA_RECORDING_ENDED, 0, 1, &got),
           "the download ends", got);
    expect(wait_for(0, ULVR_MSG_UPGRADE, handles[UPGRADE], ULVR_UPGRADE_END, ANSWER_S, &r) &&
               r.param2 == ULVR_UPGRADE_DONE,
           "the upgrade ends with {6, 100}", r.param2);
    expect(wait_for(0, ULVR_MSG_SEND_FILE, handles[TRANSFER], 6, ANSWER_S, &r) && r.param2 == 100,
           "the file transfer ends with {6, 100}", r.param2);
    expect(wait_for(0, ULVR_MSG_RESET_INFO, handles[CONNECTION], -1, ANSWER_S, &r) && r.param2 == 0 &&
               strstr(r.data, "SerialNo") != NULL,
           "the connection passes the device's answer on", r.param2);
    char line[256];
    snprintf(line, sizeof line,
             "{\"cmd\": \"register\", \"device\": \"dev\", \"server\": \"127.0.0.1\", \"port\": %d, "
             "\"device_id\": \"handles-das\"}\n",
             server_port);
    expect(control(control_port, line), "the device registers", 0);
    expect(wait_for(0, ULVR_MSG_DAS_DEVICE, -1, (int32_t)sizeof(ULVR_DASDevInfo), ANSWER_S, &r) &&
               strcmp(r.text, "handles-das") == 0,
           "the server takes the registration", 0);
    expect(ULVR_StopDASServer(handles[SERVER]) == 0, "the server stops", 0);
    /* What these send reaches devsim, whose record the runner reads. */
    ULVR_Stop_Upgrade_Cloud(handles[CLOUD]);
    ULVR_CloseTransCom(handles[SERIAL]);
    for (int k = LIVE; k <= RECORD; ++k)
        expect(ULVR_MediaStop(handles[k]) == 0, kind_names[k], k);
    ULVR_DevLogout(handles[DEVICE]);
    printf("customer_handles: %s\n", failures == 0 ? "all passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
