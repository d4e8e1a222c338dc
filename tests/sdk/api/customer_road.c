/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so, driving the whole road against a simulated device: start, login, configuration
   read and write, a raw request, a dead handle, the reset-password exchange, the device commands (alarms, PTZ,
   recording searches, clock, snapshot, key frame, password change) and their blocking forms, the firmware upgrade
   through the device's restart, logout and stop. Results come through the callback on the library's threads; this
   program waits for them with a mutex and a condition variable. Usage: customer_road HOST PORT PASSWORD FIRMWARE_FILE
   FIRMWARE_SIZE */
#include "customer_devsim.h"
#include "customer_results.h"

#include <stdlib.h>

/* Waits up to seconds until n results with the id and object came from index start on. */
static int wait_for_count(int start, int32_t id, int32_t object, int n, int seconds)
{
    /* The deadline is an absolute CLOCK_REALTIME time, as pthread_cond_timedwait expects, so
       wakeups by unrelated results don't extend the wait. */
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&seen.mutex);
    for (;;) {
        int found = 0;
        /* The count starts afresh after every wakeup, under the recorder's mutex, so results that
           came before the call count as well as those that arrive during it. */
        for (int i = start; i < seen.count; ++i)
            found += seen.results[i].id == id && seen.results[i].object == object;
        /* When enough results are there the wait is skipped; pthread_cond_timedwait gives up the
           mutex only while it sleeps, so on both ways out it is held and must be released here. */
        if (found >= n || pthread_cond_timedwait(&seen.changed, &seen.mutex, &until) != 0) {
            pthread_mutex_unlock(&seen.mutex);
            return found >= n;
        }
    }
}

/* The upgrade's end: stage 6 with 100 or a negative value. */
static int wait_for_upgrade_end(int32_t upgrade, int seconds, struct result* out)
{
    /* Index from which the next end result is looked for; it moves past each intermediate one,
       such as {6, 50}. The seconds bound each wait and not the whole, so the call can last longer
       than that. */
    int from = 0;
    while (wait_for(from, ULVR_MSG_UPGRADE, upgrade, ULVR_UPGRADE_END, seconds, out)) {
        if (out->param2 == 100 || out->param2 < 0)
            return 1;
        /* wait_for hands back a copy without its index, so the intermediate result is found again
           by stage and value. Without stepping past it the next wait_for would return the same
           result at once. With {6, 50} at index 40, for example, the search goes on from 41 and
           can reach {6, 100}. */
        pthread_mutex_lock(&seen.mutex);
        for (from = 0; from < seen.count; ++from)
            if (seen.results[from].id == ULVR_MSG_UPGRADE && seen.results[from].param1 == ULVR_UPGRADE_END &&
                seen.results[from].param2 == out->param2)
                break;
        ++from;
        pthread_mutex_unlock(&seen.mutex);
    }
    return 0;
}

/* The steps share one device handle and one growing list of results. A wait may start at index 0
   only where no earlier result could match its id, object and param1; where an id comes back, the
   program first notes result_count() and waits from there. The sequence numbers 11 to 22 differ
   from request to request, which ties an answer to its call. */
int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s HOST PORT PASSWORD FIRMWARE_FILE FIRMWARE_SIZE\n", argv[0]);
        return 2;
    }
    const int32_t firmware_size = (int32_t)atol(argv[5]);
    /* wait_for fills this only when it finds a match, so the checks that read it belong directly
       to the wait before them. */
    struct result r;

    /* Has to precede every other use of the recorder, since it initialises the mutex and condition
       variable. The results are not forgotten during the run, so saved indexes stay valid, but the
       whole run has to fit in MAX_RESULTS: on_result drops what comes after that. */
    start_library();

    ULVR_LoginParam login = login_param(argv[1], atoi(argv[2]), argv[3]);
    /* Replaces the host that login_param set with one padded by spaces, and the next line sets the
       type to -1, so that the check after the login can see the library write the trimmed host and
       the decided type 0 back into the caller's record. */
    snprintf(login.szHost, sizeof login.szHost, " %s ", argv[1]);
    login.nConnectType = -1;
    const int32_t device = ULVR_DevLogin(&login, ANSWER_MS, 11);
    expect(device > 0, "ULVR_DevLogin gives a device handle", device);
    expect(strcmp(login.szHost, argv[1]) == 0 && login.nConnectType == 0, "the host is trimmed and the type decided",
           login.nConnectType);
    /* The -1 accepts whatever param1 the answer has, so a refused login is found too and the next
       check reports its code instead of a timeout. */
    expect(wait_for(0, ULVR_MSG_LOGIN, device, -1, ANSWER_S, &r), "the login answer 12001 comes", 0);
    expect(r.param1 >= 0 && r.param3 == 1001 && r.seq == 11, "12001 says logged in, with the caller's sequence",
           r.param1);
    expect(wait_for(0, ULVR_MSG_DEV_STATE, device, 6, ANSWER_S, &r), "12500 with state 6 comes", 0);
    expect(r.param2 == 0 && r.param3 > 0 && r.seq == 0, "12500 {6, 0, channels}", r.param3);

    /* The return value only tells that the request was posted; the device's answer comes later
       through the callback under its own id. */
    expect(ULVR_DevGetSysConfig(device, "NetWork.NetCommon", 12, ANSWER_MS, 1042) >= 0, "config get is posted", 0);
    expect(wait_for(0, ULVR_MSG_GET_SYS_CONFIG, device, -1, ANSWER_S, &r), "12101 comes", 0);
    /* The recorder keeps at most 255 bytes of data and ends them with a zero, so strstr can search
       them, but the key has to appear within those first 255 bytes. */
    expect(r.param1 == 0 && r.seq == 12 && strstr(r.data, "TCPPort") != NULL, "12101 carries the configuration",
           r.param1);
    /* An array and not a pointer, so that sizeof gives the text's length; that length includes the
       terminating zero. */
    static const char location[] =
        "{\"Name\": \"General.Location\", \"General.Location\": {\"Language\": \"English\"}}";
    expect(ULVR_DevSetSysConfig(device, "General.Location", location, (int32_t)sizeof location, 13, ANSWER_MS, 1040) >=
               0,
           "config set is posted", 0);
    expect(wait_for(0, ULVR_MSG_SET_SYS_CONFIG, device, -1, ANSWER_S, &r), "12102 comes", 0);
    expect(r.param1 == 0 && r.seq == 13, "12102 says stored", r.param1);
    expect(ULVR_DevGetChnConfig(device, 0, "Camera.Param", 14, ANSWER_MS, 1042) >= 0, "channel config get is posted",
           0);
    expect(wait_for(0, ULVR_MSG_GET_CHN_CONFIG, device, -1, ANSWER_S, &r), "12103 comes", 0);
    /* Only the sequence is checked, because the device refuses this channel read: the blocking
       form further down gets -70607 for the same name. */
    expect(r.seq == 14, "12103 carries the caller's sequence", r.seq);
    expect(ULVR_DevSetChnConfig(device, 0, "Camera.Param", NULL, 0, 15, ANSWER_MS, 1040) >= 0, "channel config set", 0);
    expect(wait_for(0, ULVR_MSG_SET_CHN_CONFIG, device, -1, ANSWER_S, &r), "12104 comes", 0);
    /* The last two arguments are the request's message id, 1020, and the id under which the caller
       wants the answer, 12400; the device's own reply id, 1021, arrives in param3. */
    expect(ULVR_DevSendData(device, "SystemInfo", NULL, 0, 16, ANSWER_MS, 1020, 12400) >= 0, "a raw request is posted",
           0);
    expect(wait_for(0, 12400, device, -1, ANSWER_S, &r), "the raw answer comes with the caller's id", 0);
    expect(r.param1 == 0 && r.param3 == 1021 && r.seq == 16 && strstr(r.data, "SerialNo") != NULL,
           "the raw answer carries the device's reply", r.param1);

    /* A handle that names nothing: the code at once and the answer through the callback. */
    const int32_t dead = 0x7FFFFFF0;
    expect(ULVR_DevGetSysConfig(dead, "NetWork.NetCommon", 17, 5000, 1042) == ULVR_EE_OBJ_NOT_EXIST,
           "a dead handle gives -1239510", 0);
    expect(wait_for(0, ULVR_MSG_GET_SYS_CONFIG, dead, ULVR_EE_OBJ_NOT_EXIST, ANSWER_S, &r),
           "its answer -1239510 reaches the callback", 0);
    /* The upgrade gets a handle of its own even though the device handle is dead, so its failure
       is reported under that handle and has to be awaited there, not under the dead one. */
    const int32_t orphan = ULVR_DevUpgrade(dead, argv[4], 0, 15000);
    expect(orphan > 0, "an upgrade of a dead handle still has an object", orphan);
    expect(wait_for(0, ULVR_MSG_UPGRADE, orphan, ULVR_UPGRADE_END, ANSWER_S, &r) && r.param2 == ULVR_EE_OBJ_NOT_EXIST,
           "that upgrade ends with {6, -1239510}", r.param2);

    /* The reset-password exchange goes without login, over a connection of its own. */
    const int32_t reset = ULVR_GetResetPswInfo(atoi(argv[2]), argv[1], "GetResetInfo", 18, ANSWER_MS);
    expect(reset > 0, "ULVR_GetResetPswInfo gives a connection handle", reset);
    expect(wait_for(0, ULVR_MSG_RESET_INFO, reset, -1, ANSWER_S, &r), "1651 comes", 0);
    /* In this answer param1 is the length of the data and param2 the result code, the other way
       round from the configuration answers. */
    expect(r.param2 == 0 && r.param1 > 0 && strcmp(r.text, "GetResetInfo") == 0, "1651 carries the device's answer",
           r.param2);

    expect(User_Init(0) == ULVR_EE_NOT_SUPPORTED, "User_ stubs answer -99994", 0);
    /* Eight characters of hash and the terminating zero. The refusal below depends on the size
       passed, 8, not on the array's real size. */
    char hash[9];
    expect(ULVR_EncryptPassword("", hash, sizeof hash) == 1 && strcmp(hash, "tlJwpbo6") == 0,
           "the hash of the empty password", 0);
    expect(ULVR_EncryptPassword("admin", hash, 8) == 0, "a buffer of 8 bytes is refused", 0);

    /* The device commands and their blocking forms (the device holds three recordings on
       2026-12-01, channel folders 001 and 003). */
    int from = result_count();
    expect(ULVR_DevSetAlarmListener(device, 1) >= 0, "the alarm listener is set", 0);
    expect(wait_for(from, ULVR_MSG_ALARM, device, -1, ANSWER_S, &r) && strstr(r.text, "VideoMotion") != NULL,
           "the device's alarm reaches the callback", 0);
    expect(ULVR_DevPtzControl(device, 0, "DirectionUp", 3, 0) >= 0, "a PTZ move is posted", 0);
    expect(ULVR_DevPtzControl(device, 0, NULL, 0, 1) >= 0, "its stop is posted", 0);
    from = result_count();
    expect(ULVR_DevPtzPreset(device, 0, "GotoPreset", 2) >= 0, "a preset is posted", 0);
    expect(ULVR_SetPtzTourPoint(device, 0, 2, 5, 1, 1) >= 0, "a tour point is posted", 0);
    expect(ULVR_DevPtzTour(device, 0, 1, 1) >= 0, "a tour start is posted", 0);
    expect(ULVR_DeleteDevPtzTour(device, 0, 1) >= 0, "a tour removal is posted", 0);
    /* The four operations since the last result_count(), preset, tour point, tour start and tour
       removal, answer under the same id and take no sequence from the caller, so they are counted,
       not matched one by one. */
    expect(wait_for_count(from, ULVR_MSG_SET_SYS_CONFIG, device, 4, ANSWER_S),
           "each PTZ operation is answered with 12102", 0);
    expect(wait_for(from, ULVR_MSG_SET_SYS_CONFIG, device, 0, ANSWER_S, &r) && r.param3 == 1401,
           "the PTZ answers are the device's 1401", r.param3);
    ULVR_FileQueryParam files;
    memset(&files, 0, sizeof files);
    snprintf(files.szBeginTime, sizeof files.szBeginTime, "2026-12-01 00:00:00");
    snprintf(files.szEndTime, sizeof files.szEndTime, "2026-12-01 23:59:59");
    snprintf(files.szFileType, sizeof files.szFileType, "h264");
    snprintf(files.szEvent, sizeof files.szEvent, "*");
    from = result_count();
    expect(ULVR_DevFindFile(device, &files, ANSWER_MS, 19) >= 0, "a file search is posted", 0);
    expect(wait_for(from, ULVR_MSG_FIND_FILE, device, -1, ANSWER_S, &r), "12105 comes", 0);
    /* param1 is the size in bytes, 3 * 276 = 828, and param2 the number of records. The recorder
       takes param2 as the data's length and so keeps just 3 bytes here, which is why the records'
       contents are checked through the blocking search. */
    expect(r.param1 == 3 * (int32_t)sizeof(ULVR_FileInfo) && r.param2 == 3 && r.seq == 19,
           "12105 carries three 276-byte records", r.param1);
    /* Room for two of the device's three recordings, to see that the search stops at the caller's
       limit. */
    ULVR_FileInfo found[2];
    expect(ULVR_DevFindFileSyn(device, &files, found, 2, ANSWER_MS) == 2, "the blocking search copies two records", 0);
    /* The channel is the folder's number less one: folder 001 reads as channel 0, and 003 below as
       channel 2. */
    expect(found[0].nChannel == 0 && strcmp(found[0].szTag, "M") == 0 && strcmp(found[0].szFileType, "h264") == 0,
           "the first record reads its name", found[0].nChannel);
    expect(found[1].nChannel == 2 && found[1].nStream == 2, "the /mnt/sd form's folder 003 is channel 2",
           found[1].nChannel);
    ULVR_FileQueryByTimeParam by_time;
    memset(&by_time, 0, sizeof by_time);
    snprintf(by_time.szBeginTime, sizeof by_time.szBeginTime, "2026-12-01 00:00:00");
    snprintf(by_time.szEndTime, sizeof by_time.szEndTime, "2026-12-01 23:59:59");
    static char block[ULVR_FILE_BY_TIME_BLOCK_SIZE];
    const int32_t by_time_length = ULVR_DevFindFileByTimeSyn(device, &by_time, block, ANSWER_MS);
    expect(by_time_length > 0 && strstr(block, "OPFileQuery") != NULL, "the by-time block holds the answer",
           by_time_length);
    ULVR_CalendarParam calendar;
    memset(&calendar, 0, sizeof calendar);
    calendar.nYear = 2026;
    calendar.nMonth = 12;
    int32_t mask = 0;
    /* The recordings fall on 2026-12-01 alone, so only the lowest bit is set and the mask is
       exactly 1; a recording on another day of that month would change it. */
    expect(ULVR_SearchCalendarSyn(device, &calendar, &mask, ANSWER_MS) > 0 && mask == 1, "the calendar marks day 1",
           mask);
    /* The clock answers with 12102 like the PTZ operations, whose four answers have been awaited
       by now and so lie before this index. */
    from = result_count();
    expect(ULVR_DevSynTime(device, "2026-12-13 10:00:00", 20) >= 0, "the clock is posted", 0);
    expect(wait_for(from, ULVR_MSG_SET_SYS_CONFIG, device, 0, ANSWER_S, &r) && r.seq == 20, "the clock is set",
           r.param1);
    expect(ULVR_DevSnap(device, 1, NULL, 21) >= 0, "a snapshot is posted", 0);
    /* The casts matter where char is signed, as 0xFF would otherwise compare as -1. A JPEG picture
       begins with the bytes FF D8. */
    expect(wait_for(from, ULVR_MSG_SNAP, device, 0, ANSWER_S, &r) && (unsigned char)r.data[0] == 0xFF &&
               (unsigned char)r.data[1] == 0xD8 && r.seq == 21,
           "12106 carries a JPEG picture", r.param2);
    char picture[4096];
    int32_t picture_length = (int32_t)sizeof picture;
    /* picture_length goes in as the buffer's room and comes out as the picture's size. r still
       holds the posted snapshot, whose param2 is that size, so no other wait may use r before the
       short-buffer check below. */
    expect(ULVR_ULVR_DevSnapSyn(device, 1, NULL, picture, &picture_length) == 0 && picture_length == r.param2,
           "the blocking snapshot copies the picture", picture_length);
    /* Set again because the call before overwrote it; 4 bytes are too few, and the call must still
       report the full size. */
    picture_length = 4;
    expect(ULVR_ULVR_DevSnapSyn(device, 1, NULL, picture, &picture_length) == ULVR_EE_BUFFER_SMALL &&
               picture_length == r.param2,
           "a short buffer gives -99981 and the needed length", picture_length);
    expect(ULVR_MakeKeyFrame(device, 0, 0) >= 0, "a key frame is asked for", 0);
    char config[2048];
    int32_t config_length = (int32_t)sizeof config;
    expect(ULVR_DevGetSysConfigSyn(device, "NetWork.NetCommon", config, &config_length, ANSWER_MS, 1042) == 0 &&
               strstr(config, "TCPPort") != NULL,
           "the blocking configuration read", config_length);
    config_length = (int32_t)sizeof config;
    expect(ULVR_DevGetChnConfigSyn(device, 0, "Camera.Param", config, &config_length, ANSWER_MS, 1042) == -70607,
           "the blocking channel read gives the device's refusal", 0);
    /* The two NULLs stand where the channel write below passes a buffer and its length: this
       caller takes no answer text. */
    expect(ULVR_DevSetSysConfigSyn(device, "General.Location", location, (int32_t)sizeof location, NULL, NULL,
                                   ANSWER_MS, 1040) == 0,
           "the blocking configuration write", 0);
    config_length = (int32_t)sizeof config;
    expect(ULVR_DevSetChnConfigSyn(device, 0, "Camera.Param", NULL, 0, config, &config_length, ANSWER_MS, 1040) ==
               -70607,
           "the blocking channel write gives the device's refusal", 0);
    ULVR_DevSearchInfo searched[1];
    expect(ULVR_SearchDevicesSyn(searched, 0) == ULVR_EE_BAD_PARAM, "a blocking search without room is refused", 0);
    ULVR_UserPassParam change;
    memset(&change, 0, sizeof change);
    snprintf(change.szUserName, sizeof change.szUserName, "admin");
    snprintf(change.szPassword, sizeof change.szPassword, "%s", argv[3]);
    /* The new password equals the old one, so the blocking login below and the login after the
       upgrade's restart still work with the same password. */
    snprintf(change.szNewPassword, sizeof change.szNewPassword, "%s", argv[3]);
    from = result_count();
    expect(ULVR_DevModifyIPConfig(device, &change, 0, 22, ANSWER_MS) >= 0, "a password change is posted", 0);
    expect(wait_for(from, ULVR_MSG_SET_SYS_CONFIG, device, -1, ANSWER_S, &r) && r.param1 == 0 && r.seq == 22,
           "the password change is accepted", r.param1);
    /* A copy, since a login writes into the record it is given; the first device stays logged in
       while the second comes and goes. */
    ULVR_LoginParam again = login;
    const int32_t second = ULVR_DevLoginSyn(&again, ANSWER_MS);
    expect(second > 0, "a blocking login gives a second device", second);
    ULVR_DevLogout(second);
    expect(ULVR_DevSetAlarmListener(device, 0) >= 0, "the alarm listener is removed", 0);

    /* The upgrade as the flashing tool starts it, through the device's restart. */
    const int first = result_count();
    const int32_t upgrade = ULVR_DevUpgrade(device, argv[4], 0, 15000);
    expect(upgrade > 0, "ULVR_DevUpgrade gives an upgrade handle", upgrade);
    expect(wait_for(first, ULVR_MSG_UPGRADE, upgrade, ULVR_UPGRADE_SENDING, ANSWER_S, &r) && r.param3 == firmware_size,
           "stage 2 with the file size", r.param3);
    expect(wait_for(first, ULVR_MSG_UPGRADE, upgrade, ULVR_UPGRADE_PROGRESS, ANSWER_S, &r), "stage 4 comes", 0);
    /* After 515 the device restarts; the session logs in again, within its retry delay. */
    expect(wait_for_upgrade_end(upgrade, 150, &r) && r.param2 == 100, "the upgrade ends with {6, 100}", r.param2);
    /* Looks back at results already recorded: the wait for the end stepped past {6, 50} to reach
       {6, 100}, while a search from first meets the 50 before the 100. */
    expect(wait_for(first, ULVR_MSG_UPGRADE, upgrade, ULVR_UPGRADE_END, ANSWER_S, &r) && r.param2 == 50,
           "{6, 50} when the device went away to restart", r.param2);
    expect(wait_for(first, ULVR_MSG_DEV_STATE, device, 2, ANSWER_S, &r), "12500 with state 2 on the restart", 0);
    /* Starting at first is essential here: from index 0 the state 6 of the original login would
       satisfy the wait. */
    expect(wait_for(first, ULVR_MSG_DEV_STATE, device, 6, ANSWER_S, &r), "12500 with state 6 after it", 0);

    ULVR_DevLogout(device);
    expect(ULVR_UnInit() >= 0, "ULVR_UnInit", 0);
    /* Counted once ULVR_UnInit has returned; a callback that still came within the next 200 ms
       would raise the count. */
    const int after_stop = result_count();
    struct timespec pause = {0, 200 * 1000 * 1000};
    nanosleep(&pause, NULL);
    expect(result_count() == after_stop, "nothing reaches the callback after ULVR_UnInit", result_count());
    expect(!seen.overlapped, "the callback never ran twice at once", 0);
    /* expect only counts a failure and lets the program go on, so one run reports every check that
       failed, and the exit code sums them up as 0 or 1. */
    return failures == 0 ? 0 : 1;
}
