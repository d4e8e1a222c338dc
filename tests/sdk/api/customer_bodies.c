/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so: every export that hands on a body a device sent, given bodies of every form, from
   a device that speaks in clear and from one whose bodies travel under the payload cipher, which
   pads each with 1 to 16 zero bytes and sends no length.
   In clear every body arrives as the device sent it. Under the cipher a text answer (a
   configuration answer and those of the commands answered as one, the calendar's, a serial port's
   first start, the login's) ends at its NUL: the padding behind it comes off, as far as 16 bytes
   in all could be padding, and a text sent without a NUL gets the padding's first zero byte as its
   NUL; a body with other bytes than zeros behind its first NUL is no text and keeps them all. Every
   other body (a raw request's answer, a snapshot, the search by time, a serial port's data and the
   answer to a write to it, a message the device sends unasked) arrives as it came, the padding
   behind the device's bytes: the device's own zero bytes at its end cannot be told from the
   padding, and none of them is lost. The reset-password exchange travels on a link of its own,
   never under the cipher. An alarm reaches the alarm listener as its text.
   The result each export tells with the body: the device's Ret 100 (0) for a JSON body. A body that
   is no JSON is no answer (ULVR_EE_REPLY_UNREADABLE) to a request whose answer must be JSON (a
   configuration request, a command of the library's own making, the searches); a raw request, a
   request the caller names by its own command id and a message the device sends unasked take it as
   it came, with 0, unless the cipher could not decipher it. Under the cipher two more bodies come:
   the device's own answer sealed under a stale key (garbage once deciphered, which a raw request
   cannot tell from bytes of the device's) and bytes sent in clear that the cipher cannot
   decipher. A snapshot, the search by time and a serial port's data are bytes whatever came.
   For each export the simulator puts the body in place of its own in the message the answer comes
   with, through its control channel. The library logs into FOLDER/console.log.
   Usage: customer_bodies CLEAR_HOST SEALED_HOST PORT PASSWORD CONTROL_PORT FOLDER */
#include "customer_results.h"
#include "customer_devsim.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BLOCK 16
#define MAX_BODY 64
#define SEQ 77

/* How the device sends a body: the bytes given, sealed when the link seals; its own answer sealed
   under a key of no session of the link; or the bytes given in clear where the link seals them. The
   last two come only from the device under the cipher. */
enum serving { SERVED, STALE, UNDECIPHERABLE };

/* One body the device sends. sealed_text: the length of a text answer of it under the cipher.
   json: whether it reads as a JSON text (with Ret 100). */
struct body {
    const char* name;
    unsigned char bytes[MAX_BODY];
    int length;
    int sealed_text;
    int json;
    enum serving how;
};

static const struct body bodies[] = {
    {"a text and its NUL", "{\"Name\":\"OPX\",\"Ret\":100}", 25, 25, 1, SERVED},
    {"a text without a NUL", "{\"Name\":\"OPX\",\"Ret\":100}", 24, 25, 1, SERVED},
    {"a text and its NUL of two blocks", "{\"Name\":\"OPXY\",\"Ret\":100,\"A\":1}", 32, 32, 1, SERVED},
    {"a JSON text cut short", "{\"Name\":\"OPX\",\"Ret\":10", 23, 23, 0, SERVED},
    {"a text and its NUL that is no JSON", "Done", 5, 5, 0, SERVED},
    {"bytes ending in zero bytes", {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 7, 3, 0, SERVED},
    {"bytes with zero bytes inside and at the end", {0x01, 0x02, 0x00, 0x04, 0x05, 0xA0, 0x00, 0x00}, 8, 16, 0, SERVED},
    {"a serial frame", {0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29}, 7, 16, 0, SERVED},
    {"two letters and two zero bytes", "AB\0", 4, 3, 0, SERVED},
    {"three letters", "ABC", 3, 4, 0, SERVED},
    {"a block ending in a zero byte", "ZZZZZZZZZZZZZZZ", 16, 16, 0, SERVED},
    {"bytes ending in no zero byte", {0x00, 0xFF, 0x00, 0xFF, 0x7E}, 5, 16, 0, SERVED},
    {"the device's own answer sealed under a stale key", {0}, -1, -1, 0, STALE},
    {"a serial frame sent in clear", {0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29}, 7, 7, 0, UNDECIPHERABLE},
};

/* How an export hands the body on. */
enum form {
    TEXT, /* a text answer: under the cipher it ends at its NUL */
    BYTES, /* as it came, under the cipher with the padding */
    STRING, /* as the text up to its first NUL */
    UNSEALED, /* on a link of its own that is never under the cipher: as the device sent it */
    RECORDS, /* no body: the records read from it, none from these bodies */
};

/* Where the caller finds the body. */
enum way {
    CALLBACK, /* in the result the export's answer comes with: its data and its length */
    COPIED, /* copied into the blocking call's buffer, its length in *pnLen */
    RETURNED, /* the blocking call returns its length, its bytes at the start of the block */
    RETURNED_ALONE, /* the blocking call returns its length and hands on no bytes of it */
};

/* How an export takes the body. */
enum reading {
    NEEDS_JSON, /* reads it as JSON: one that is none is no answer */
    TAKES_ANY, /* any body is the answer as it came, but one the cipher could not decipher */
    TAKES_BYTES, /* bytes, deciphered or not: a picture, the search by time, a serial port's data, and
                    the reset exchange, whose link is never under the cipher */
};

/* Where the caller finds the result: in the callback's param1 or param2, in what the blocking call
   returns (for RETURNED and RETURNED_ALONE the length when it is no error), or nowhere. */
enum told { IN_PARAM1, IN_PARAM2, IN_RETURN, UNTOLD };

enum call {
    GET_SYS,
    GET_CHN,
    SET_SYS,
    SET_CHN,
    GET_SYS_SYN,
    GET_CHN_SYN,
    SET_SYS_SYN,
    SET_CHN_SYN,
    PTZ_PRESET,
    PTZ_TOUR_POINT,
    PTZ_TOUR,
    PTZ_TOUR_DELETE,
    SYN_TIME,
    PASSWORD,
    CALENDAR,
    FIND_FILE,
    FIND_FILE_SYN,
    TRANS_COM_START,
    SEND_DATA,
    SEND_DATA_EX,
    SNAP,
    SNAP_SYN,
    BY_TIME,
    TRANS_COM_WRITE,
    TRANS_COM_DATA,
    UNASKED,
    ALARM,
    RESET_GET,
    RESET_SET,
};

/* served: the id of the device's message that carries the body; extra: further faults for the
   simulator. answer: the result id of a CALLBACK, by_param1 when param1 names the length there.
   The configuration exports that take any body are given the caller's own command ids. */
static const struct export
{
    const char* name;
    enum call call;
    enum form form;
    enum way way;
    int served;
    const char* extra;
    int32_t answer;
    int by_param1;
    enum reading reading;
    enum told told;
}
exports[] = {
    {"ULVR_DevGetSysConfig", GET_SYS, TEXT, CALLBACK, 1043, "", ULVR_MSG_GET_SYS_CONFIG, 0, NEEDS_JSON, IN_PARAM1},
    {"ULVR_DevGetChnConfig", GET_CHN, TEXT, CALLBACK, 1043, "", ULVR_MSG_GET_CHN_CONFIG, 0, NEEDS_JSON, IN_PARAM1},
    {"ULVR_DevSetSysConfig", SET_SYS, TEXT, CALLBACK, 1041, "", ULVR_MSG_SET_SYS_CONFIG, 0, NEEDS_JSON, IN_PARAM1},
    {"ULVR_DevSetChnConfig", SET_CHN, TEXT, CALLBACK, 1041, "", ULVR_MSG_SET_CHN_CONFIG, 0, NEEDS_JSON, IN_PARAM1},
    {"ULVR_DevGetSysConfigSyn", GET_SYS_SYN, TEXT, COPIED, 1043, "", 0, 0, NEEDS_JSON, IN_RETURN},
    {"ULVR_DevGetChnConfigSyn", GET_CHN_SYN, TEXT, COPIED, 1043, "", 0, 0, NEEDS_JSON, IN_RETURN},
    {"ULVR_DevSetSysConfigSyn", SET_SYS_SYN, TEXT, COPIED, 1041, "", 0, 0, NEEDS_JSON, IN_RETURN},
    {"ULVR_DevSetChnConfigSyn", SET_CHN_SYN, TEXT, COPIED, 1041, "", 0, 0, NEEDS_JSON, IN_RETURN},
    {"ULVR_DevGetSysConfig (own id)", GET_SYS, TEXT, CALLBACK, 1021, "", ULVR_MSG_GET_SYS_CONFIG, 0, TAKES_ANY,
     IN_PARAM1},
    {"ULVR_DevGetChnConfig (own id)", GET_CHN, TEXT, CALLBACK, 1021, "", ULVR_MSG_GET_CHN_CONFIG, 0, TAKES_ANY,
     IN_PARAM1},
    {"ULVR_DevSetSysConfig (own id)", SET_SYS, TEXT, CALLBACK, 1573, "", ULVR_MSG_SET_SYS_CONFIG, 0, TAKES_ANY,
     IN_PARAM1},
    {"ULVR_DevSetChnConfig (own id)", SET_CHN, TEXT, CALLBACK, 1573, "", ULVR_MSG_SET_CHN_CONFIG, 0, TAKES_ANY,
     IN_PARAM1},
    {"ULVR_DevGetSysConfigSyn (own id)", GET_SYS_SYN, TEXT, COPIED, 1021, "", 0, 0, TAKES_ANY, IN_RETURN},
    {"ULVR_DevGetChnConfigSyn (own id)", GET_CHN_SYN, TEXT, COPIED, 1021, "", 0, 0, TAKES_ANY, IN_RETURN},
    {"ULVR_DevSetSysConfigSyn (own id)", SET_SYS_SYN, TEXT, COPIED, 1573, "", 0, 0, TAKES_ANY, IN_RETURN},
    {"ULVR_DevSetChnConfigSyn (own id)", SET_CHN_SYN, TEXT, COPIED, 1573, "", 0, 0, TAKES_ANY, IN_RETURN},
    {"ULVR_DevPtzPreset", PTZ_PRESET, TEXT, CALLBACK, 1401, "", ULVR_MSG_SET_SYS_CONFIG, 0, NEEDS_JSON, IN_PARAM1},
    {"ULVR_SetPtzTourPoint", PTZ_TOUR_POINT, TEXT, CALLBACK, 1401, "", ULVR_MSG_SET_SYS_CONFIG, 0, NEEDS_JSON,
     IN_PARAM1},
    {"ULVR_DevPtzTour", PTZ_TOUR, TEXT, CALLBACK, 1401, "", ULVR_MSG_SET_SYS_CONFIG, 0, NEEDS_JSON, IN_PARAM1},
    {"ULVR_DeleteDevPtzTour", PTZ_TOUR_DELETE, TEXT, CALLBACK, 1401, "", ULVR_MSG_SET_SYS_CONFIG, 0, NEEDS_JSON,
     IN_PARAM1},
    {"ULVR_DevSynTime", SYN_TIME, TEXT, CALLBACK, 1451, "", ULVR_MSG_SET_SYS_CONFIG, 0, NEEDS_JSON, IN_PARAM1},
    {"ULVR_DevModifyIPConfig", PASSWORD, TEXT, CALLBACK, 1489, "", ULVR_MSG_SET_SYS_CONFIG, 0, NEEDS_JSON, IN_PARAM1},
    {"ULVR_SearchCalendarSyn", CALENDAR, TEXT, RETURNED_ALONE, 1447, "", 0, 0, NEEDS_JSON, IN_RETURN},
    {"ULVR_DevFindFile", FIND_FILE, RECORDS, CALLBACK, 1441, "", ULVR_MSG_FIND_FILE, 0, NEEDS_JSON, IN_PARAM1},
    {"ULVR_DevFindFileSyn", FIND_FILE_SYN, RECORDS, RETURNED_ALONE, 1441, "", 0, 0, NEEDS_JSON, IN_RETURN},
    /* The device's own Ret refuses the start, so that it sends no data after it. */
    {"ULVR_OpenTransCom (its first start)", TRANS_COM_START, TEXT, CALLBACK, 1579, ", \"ret\": {\"1578\": 101}",
     ULVR_MSG_TRANS_COM_START, 0, NEEDS_JSON, IN_PARAM1},
    {"ULVR_DevSendData", SEND_DATA, BYTES, CALLBACK, 1021, "", 12400, 0, TAKES_ANY, IN_PARAM1},
    /* A raw request takes any body also when it asks for a configuration. */
    {"ULVR_DevSendDataEx", SEND_DATA_EX, BYTES, CALLBACK, 1043, "", 12401, 0, TAKES_ANY, IN_PARAM1},
    {"ULVR_DevSnap", SNAP, BYTES, CALLBACK, 1561, "", ULVR_MSG_SNAP, 0, TAKES_BYTES, IN_PARAM1},
    {"ULVR_ULVR_DevSnapSyn", SNAP_SYN, BYTES, COPIED, 1561, "", 0, 0, TAKES_BYTES, IN_RETURN},
    {"ULVR_DevFindFileByTimeSyn", BY_TIME, BYTES, RETURNED, 1445, "", 0, 0, TAKES_BYTES, IN_RETURN},
    {"ULVR_TransComWrite", TRANS_COM_WRITE, BYTES, CALLBACK, 1573, "", ULVR_MSG_TRANS_COM_WRITE, 0, TAKES_ANY,
     IN_PARAM1},
    {"ULVR_OpenTransCom (its data)", TRANS_COM_DATA, BYTES, CALLBACK, 1581, "", ULVR_MSG_TRANS_COM_DATA, 1, TAKES_BYTES,
     UNTOLD},
    /* An alarm after a subscription sent as a raw request, which no alarm listener claims: it
       reaches the caller under its NETIP id. */
    {"ULVR_DevLogin (a message the device sends unasked)", UNASKED, BYTES, CALLBACK, 1504, "", 1504, 1, TAKES_ANY,
     IN_PARAM2},
    {"ULVR_DevSetAlarmListener", ALARM, STRING, CALLBACK, 1504, "", ULVR_MSG_ALARM, 1, TAKES_BYTES, UNTOLD},
    {"ULVR_GetResetPswInfo", RESET_GET, UNSEALED, CALLBACK, 1651, "", ULVR_MSG_RESET_INFO, 1, TAKES_BYTES, IN_PARAM2},
    {"ULVR_SetResetPswInfo", RESET_SET, UNSEALED, CALLBACK, 1651, "", ULVR_MSG_RESET_INFO, 1, TAKES_BYTES, IN_PARAM2},
};

static int control_port;
static const char* host[2];
static int device_port;
static const char* password;

/* Puts the body in place of the device's own in its messages of the id (with the extra faults), or
   seals the device's own under a stale key, or sends the body in clear where the link seals it. */
static void serve_body(const char* device, const struct export* x, const struct body* b)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char text[(MAX_BODY + 2) / 3 * 4 + 1];
    int o = 0;
    for (int i = 0; i < b->length; i += 3) {
        const unsigned v = (unsigned)b->bytes[i] << 16 | (i + 1 < b->length ? (unsigned)b->bytes[i + 1] << 8 : 0u) |
            (i + 2 < b->length ? (unsigned)b->bytes[i + 2] : 0u);
        text[o++] = digits[v >> 18 & 63];
        text[o++] = digits[v >> 12 & 63];
        text[o++] = i + 1 < b->length ? digits[v >> 6 & 63] : '=';
        text[o++] = i + 2 < b->length ? digits[v & 63] : '=';
    }
    text[o] = '\0';
    char line[512];
    snprintf(line, sizeof line, "{\"cmd\": \"clear_faults\", \"device\": \"%s\"}\n", device);
    expect(control(control_port, line), "the simulator clears its faults", 0);
    char faults[256];
    if (b->how == STALE)
        snprintf(faults, sizeof faults, "\"stale_key\": [%d]", x->served);
    else if (b->how == UNDECIPHERABLE)
        snprintf(faults, sizeof faults, "\"bodies\": {\"%d\": \"%s\"}, \"unsealed\": [%d]", x->served, text, x->served);
    else
        snprintf(faults, sizeof faults, "\"bodies\": {\"%d\": \"%s\"}", x->served, text);
    snprintf(line, sizeof line, "{\"cmd\": \"set_faults\", \"device\": \"%s\", \"faults\": {%s%s}}\n", device, faults,
             x->extra);
    expect(control(control_port, line), "the simulator takes the body", x->served);
}

/* The buffer of the blocking calls: large enough for the search by time's block. */
static char buffer[ULVR_FILE_BY_TIME_BLOCK_SIZE];

static const char location[] = "{\"Name\": \"General.Location\", \"General.Location\": {\"Language\": \"English\"}}";

/* What a configuration export asks for: a configuration (1042 to read, 1040 to write), or, given
   the caller's own command ids, the system's information (1020) and a write to the serial port
   (1572). */
struct asking {
    const char* read_sys;
    const char* read_chn;
    int32_t read_id;
    const char* write_sys;
    const char* write_chn;
    const void* written;
    int32_t written_length;
    int32_t write_id;
};

/* Makes the export's call: its result (the post's, the blocking call's, or the handle it gives). A
   blocking call copies into buffer and *length. */
static int32_t make_call(const struct export* x, int32_t device, int sealed, int32_t* length)
{
    static const unsigned char written[] = {0x10, 0x00, 0x20};
    static const char reset[] = "{\"Name\": \"SetResetInfo\", \"SetResetInfo\": {}}";
    static const struct asking configuration = {
        "NetWork.NetCommon", "Camera.Param", 1042, "General.Location", "Camera.Param", location, sizeof location, 1040};
    static const struct asking own = {"SystemInfo",  "SystemInfo", 1020,           "SerialWrite",
                                      "SerialWrite", written,      sizeof written, 1572};
    /* A configuration export that takes any body is given the caller's own ids. */
    const struct asking* a = x->reading == TAKES_ANY ? &own : &configuration;
    ULVR_UserPassParam user;
    ULVR_CalendarParam month;
    ULVR_FileQueryParam query;
    ULVR_FileQueryByTimeParam day;
    ULVR_FileInfo files[2];
    memset(&query, 0, sizeof query);
    snprintf(query.szBeginTime, sizeof query.szBeginTime, "2026-12-01 00:00:00");
    snprintf(query.szEndTime, sizeof query.szEndTime, "2026-12-01 23:59:59");
    snprintf(query.szFileType, sizeof query.szFileType, "h264");
    snprintf(query.szEvent, sizeof query.szEvent, "*");
    switch (x->call) {
    case GET_SYS:
        return ULVR_DevGetSysConfig(device, a->read_sys, SEQ, ANSWER_MS, a->read_id);
    case GET_CHN:
        return ULVR_DevGetChnConfig(device, 0, a->read_chn, SEQ, ANSWER_MS, a->read_id);
    case SET_SYS:
        return ULVR_DevSetSysConfig(device, a->write_sys, a->written, a->written_length, SEQ, ANSWER_MS, a->write_id);
    case SET_CHN:
        return ULVR_DevSetChnConfig(device, 0, a->write_chn, a->written, a->written_length, SEQ, ANSWER_MS,
                                    a->write_id);
    case GET_SYS_SYN:
        return ULVR_DevGetSysConfigSyn(device, a->read_sys, buffer, length, ANSWER_MS, a->read_id);
    case GET_CHN_SYN:
        return ULVR_DevGetChnConfigSyn(device, 0, a->read_chn, buffer, length, ANSWER_MS, a->read_id);
    case SET_SYS_SYN:
        return ULVR_DevSetSysConfigSyn(device, a->write_sys, a->written, a->written_length, buffer, length, ANSWER_MS,
                                       a->write_id);
    case SET_CHN_SYN:
        return ULVR_DevSetChnConfigSyn(device, 0, a->write_chn, a->written, a->written_length, buffer, length,
                                       ANSWER_MS, a->write_id);
    case PTZ_PRESET:
        return ULVR_DevPtzPreset(device, 0, "SetPreset", 1);
    case PTZ_TOUR_POINT:
        return ULVR_SetPtzTourPoint(device, 0, 1, 5, 0, 1);
    case PTZ_TOUR:
        return ULVR_DevPtzTour(device, 0, 0, 1);
    case PTZ_TOUR_DELETE:
        return ULVR_DeleteDevPtzTour(device, 0, 0);
    case SYN_TIME:
        return ULVR_DevSynTime(device, "2026-12-01 10:00:00", SEQ);
    case PASSWORD:
        /* The password stays what it was. */
        memset(&user, 0, sizeof user);
        snprintf(user.szUserName, sizeof user.szUserName, "admin");
        snprintf(user.szPassword, sizeof user.szPassword, "%s", password);
        snprintf(user.szNewPassword, sizeof user.szNewPassword, "%s", password);
        return ULVR_DevModifyIPConfig(device, &user, 0, SEQ, ANSWER_MS);
    case CALENDAR:
        memset(&month, 0, sizeof month);
        month.nYear = 2026;
        month.nMonth = 12;
        return ULVR_SearchCalendarSyn(device, &month, buffer, ANSWER_MS);
    case FIND_FILE:
        return ULVR_DevFindFile(device, &query, ANSWER_MS, SEQ);
    case FIND_FILE_SYN:
        return ULVR_DevFindFileSyn(device, &query, files, 2, ANSWER_MS);
    case TRANS_COM_START:
    case TRANS_COM_DATA:
        return ULVR_OpenTransCom(device, "");
    case SEND_DATA:
        return ULVR_DevSendData(device, "SystemInfo", NULL, 0, SEQ, ANSWER_MS, 1020, 12400);
    case SEND_DATA_EX:
        return ULVR_DevSendDataEx(device, "NetWork.NetCommon", NULL, 0, SEQ, ANSWER_MS, 1042, 12401, 0, 0, 0, 0);
    case SNAP:
        return ULVR_DevSnap(device, 0, NULL, SEQ);
    case SNAP_SYN:
        return ULVR_ULVR_DevSnapSyn(device, 0, NULL, buffer, length);
    case BY_TIME:
        memset(&day, 0, sizeof day);
        snprintf(day.szBeginTime, sizeof day.szBeginTime, "2026-12-01 00:00:00");
        snprintf(day.szEndTime, sizeof day.szEndTime, "2026-12-01 23:59:59");
        return ULVR_DevFindFileByTimeSyn(device, &day, buffer, ANSWER_MS);
    case TRANS_COM_WRITE:
        return ULVR_TransComWrite(device, 0, written, (int32_t)sizeof written, SEQ);
    case UNASKED:
        return ULVR_DevSendData(device, "", NULL, 0, SEQ, ANSWER_MS, 1500, 12402);
    case ALARM:
        return ULVR_DevSetAlarmListener(device, 1);
    case RESET_GET:
        return ULVR_GetResetPswInfo(device_port, host[sealed], "GetResetInfo", SEQ, ANSWER_MS);
    case RESET_SET:
        return ULVR_SetResetPswInfo(device_port, host[sealed], "SetResetInfo", reset, (int32_t)sizeof reset, SEQ,
                                    ANSWER_MS);
    }
    return ULVR_EE_BAD_PARAM;
}

/* What one export gave of the body: the length it named (or its error, where one number tells
   both), its first bytes and the result it told (when it tells one). */
#define MAX_RECEIVED 255
struct got {
    long named;
    unsigned char bytes[MAX_RECEIVED];
    int have_bytes;
    long result;
};

static struct got keep(long named, const void* bytes, long n, long result)
{
    struct got g;
    g.named = named;
    g.have_bytes = bytes != NULL;
    memset(g.bytes, 0, sizeof g.bytes);
    if (bytes != NULL && n > 0)
        memcpy(g.bytes, bytes, (size_t)(n < MAX_RECEIVED ? n : MAX_RECEIVED));
    g.result = result;
    return g;
}

/* No answer came: an error no export tells. */
#define NO_ANSWER (-1L)

/* Runs the export with the body served: what reached the caller. */
static struct got run(const struct export* x, int32_t device, int sealed, const struct body* b, const char* name)
{
    serve_body(name, x, b);
    const int start = result_count();
    int32_t length = (int32_t)sizeof buffer;
    memset(buffer, 0, sizeof buffer);
    const int32_t made = make_call(x, device, sealed, &length);
    switch (x->way) {
    case COPIED:
        return keep(length, buffer, length, made);
    case RETURNED:
        return keep(made, buffer, made, made < 0 ? made : 0);
    case RETURNED_ALONE:
        return keep(made, NULL, 0, made < 0 ? made : 0);
    case CALLBACK:
        break;
    }
    expect(made >= 0, "the export is made", made);
    /* The reset exchange answers from its connection, a serial port's reports come from no object. */
    const int32_t from = x->call == RESET_GET || x->call == RESET_SET ? made
        : x->call == TRANS_COM_START || x->call == TRANS_COM_DATA     ? -1
                                                                      : device;
    struct result r;
    const int answered = wait_for(start, x->answer, from, -1, ANSWER_S, &r);
    if (x->call == TRANS_COM_START || x->call == TRANS_COM_DATA)
        ULVR_CloseTransCom(made);
    if (x->call == ALARM)
        expect(ULVR_DevSetAlarmListener(device, 0) >= 0, "the alarm listener is taken back", 0);
    if (!answered)
        return keep(NO_ANSWER, NULL, 0, NO_ANSWER);
    const long named = x->by_param1 ? r.param1 : r.param2;
    const long result = x->told == IN_PARAM1 ? r.param1 : r.param2;
    return x->form == STRING ? keep(named, r.text, (long)strlen(r.text), result) : keep(named, r.data, named, result);
}

/* The result the caller must be told of the body. */
static long expected_result(const struct export* x, const struct body* b)
{
    if (b->json || x->reading == TAKES_BYTES)
        return 0;
    if (x->reading == NEEDS_JSON || b->how == UNDECIPHERABLE)
        return ULVR_EE_REPLY_UNREADABLE;
    return 0;
}

/* The length the caller must get of the body through an export of the form. */
static long expected(const struct body* b, enum form form, int sealed)
{
    if (form == RECORDS)
        return 0;
    if (form == STRING) {
        const unsigned char* nul = memchr(b->bytes, 0, (size_t)b->length);
        return nul != NULL ? (long)(nul - b->bytes) : b->length;
    }
    /* What the cipher could not decipher arrives as it was sent. */
    if (!sealed || form == UNSEALED || b->how == UNDECIPHERABLE)
        return b->length;
    /* Under the cipher: the device's bytes and 1 to 16 zero bytes up to whole blocks. */
    return form == TEXT ? b->sealed_text : (b->length / BLOCK + 1) * BLOCK;
}

/* The first n bytes got are the body's, and zero bytes where the body has ended. */
static int same_bytes(const struct got* g, const struct body* b, long n)
{
    for (long i = 0; i < n && i < MAX_RECEIVED; ++i) {
        const unsigned char want = i < b->length ? b->bytes[i] : 0;
        if (g->bytes[i] != want)
            return 0;
    }
    return 1;
}

/* A length not known: a stale key's garbage, of which any length will do. */
#define ANY_LENGTH LONG_MIN

/* The length the caller must be named through the export: a call that returns one number for
   both names the error in place of the length. */
static long wanted_length(const struct export* x, const struct body* b, int sealed, long result)
{
    if ((x->way == RETURNED || x->way == RETURNED_ALONE) && result < 0)
        return result;
    return b->how == STALE ? ANY_LENGTH : expected(b, x->form, sealed);
}

/* Whether what reached the caller is what must: the result told, and the body's length and bytes
   where the body is known. */
static int as_wanted(const struct export* x, const struct body* b, const struct got* g, long named, long result)
{
    if (named == ANY_LENGTH)
        return g->named >= 0 && (x->told == UNTOLD || g->result == result);
    const int bytes_ok = !g->have_bytes || named < 0 || same_bytes(g, b, named);
    return g->named == named && bytes_ok && (x->told == UNTOLD || g->result == result);
}

int main(int argc, char** argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: %s CLEAR_HOST SEALED_HOST PORT PASSWORD CONTROL_PORT FOLDER\n", argv[0]);
        return 2;
    }
    host[0] = argv[1];
    host[1] = argv[2];
    device_port = atoi(argv[3]);
    password = argv[4];
    control_port = atoi(argv[5]);
    char console[512];
    snprintf(console, sizeof console, "%s/console.log", argv[6]);
    if (freopen(console, "w", stdout) == NULL) {
        fprintf(stderr, "FAILED: standard output cannot go to %s\n", console);
        return 1;
    }
    start_library_logging(4);

    static const char* const names[] = {"clear", "sealed"};
    for (int sealed = 0; sealed < 2; ++sealed) {
        ULVR_LoginParam login = login_param(host[sealed], device_port, password);
        forget_results();
        const int32_t device = ULVR_DevLogin(&login, ANSWER_MS, 1);
        struct result r;
        expect(wait_for(0, ULVR_MSG_DEV_STATE, device, ULVR_DEV_STATE_LOGGED_IN, ANSWER_S, &r), "the device logs in",
               sealed);
        /* The login's answer is a text too: the JSON text and its NUL. */
        expect(wait_for(0, ULVR_MSG_LOGIN, device, -1, ANSWER_S, &r) && r.param1 >= 0 &&
                   r.param2 == (int32_t)strlen(r.data) + 1,
               "the login's answer is its text and its NUL", r.param2);
        for (size_t e = 0; e < sizeof exports / sizeof exports[0]; ++e) {
            const struct export* x = &exports[e];
            for (size_t i = 0; i < sizeof bodies / sizeof bodies[0]; ++i) {
                const struct body* b = &bodies[i];
                /* A stale key and what the cipher cannot decipher are the sealing link's; a stale
                   key's garbage is unknown where no result is told of it, and on the reset
                   exchange's own link the device's own answer comes in clear. */
                if (b->how != SERVED && (!sealed || (b->how == STALE && (x->told == UNTOLD || x->form == UNSEALED))))
                    continue;
                forget_results();
                const struct got g = run(x, device, sealed, b, names[sealed]);
                const long result = expected_result(x, b);
                const long named = wanted_length(x, b, sealed, result);
                if (!as_wanted(x, b, &g, named, result)) {
                    fprintf(
                        stderr,
                        "FAILED: %s of the %s device, %s: result %ld (%ld wanted), %ld bytes named (%ld wanted)%s\n",
                        x->name, names[sealed], b->name, g.result, result, g.named, named,
                        named == ANY_LENGTH || !g.have_bytes || named < 0 || same_bytes(&g, b, named)
                            ? ""
                            : ", not the bytes the device sent");
                    ++failures;
                }
            }
        }
        ULVR_DevLogout(device);
    }
    expect(ULVR_UnInit() >= 0, "ULVR_UnInit", 0);
    return failures == 0 ? 0 : 1;
}
