/* A program of the SDK's users that calls the NAT-traversal entry points the library exports: it
   sees only the public header and links only libUlvarSDK.so. Each answers as a library that never
   starts, whether the SDK runs or not, and none calls back.
   Usage: customer_nat */
#include "UlvarSDK.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Runs the same list of NAT calls three times: before ULVR_Init, between it and ULVR_UnInit, and
   after ULVR_UnInit. Each answer is compared with a fixed value through expect, which counts
   mismatches in failures and lets the run go on. The handlers given to the library only add to
   callbacks, which main reads once after the last pass and expects to be 0. The exit status is 1
   when anything was counted in failures. */
static int failures;
static int callbacks;

static void expect(int good, const char* what, long got)
{
    if (!good) {
        fprintf(stderr, "FAILED: %s (got %ld)\n", what, got);
        ++failures;
    }
}

static void on_connected(int32_t nSession)
{
    (void)nSession;
    ++callbacks;
}

static void on_closed(int32_t nSession, int32_t nReason)
{
    (void)nSession, (void)nReason;
    ++callbacks;
}

static void on_data(int32_t nSession, const char* pData, int32_t nLength)
{
    (void)nSession, (void)pData, (void)nLength;
    ++callbacks;
}

static int32_t on_report(const char* szReport)
{
    (void)szReport;
    ++callbacks;
    return 0;
}

/* The text in when starts each failure message, so that a failed call can be told apart between
   the three passes. */
static void call_every_entry_point(const char* when)
{
    ULVR_NatCallbacks record;
    memset(&record, 0, sizeof record);
    record.pfnConnected = on_connected;
    record.pfnClosed = on_closed;
    record.pfnData = on_data;
    ULVR_DevStatusQuery query;
    memset(&query, 0, sizeof query);
    snprintf(query.szDevId, sizeof query.szDevId, "%s", "abcdef0123456789");
    query.nMask = 6209;
    const char bytes[] = "payload";
    char what[128];

/* Evaluates call twice, once to compare and once for the number printed, even when the check
   passes: a call put here must give the same answer when repeated. */
#define CHECK(call, wanted)                                                                                            \
    do {                                                                                                               \
        snprintf(what, sizeof what, "%s: %s gives %s", when, #call, #wanted);                                          \
        expect((call) == (wanted), what, (long)(call));                                                                \
    } while (0)

    CHECK(xtsnat_init(NULL, &record), -1);
    CHECK(xtsnat_init(NULL, NULL), -1);
    CHECK(xtsnat_connect(NULL, 0, 0), -1);
    CHECK(xtsnat_connect_ex("abcdef0123456789", 1, 0, "xts"), -1);
    CHECK(xtsnat_connect_ex("abcdef0123456789", 1, 0, "xtc"), -1);
    /* The size counts the closing NUL: 8 bytes for "payload". */
    CHECK(xtsnat_adv_safe_send(7, bytes, (int32_t)sizeof bytes, 1), -1);
    CHECK(xtsnat_get_status(), 1);
    xtsnat_close(7);
    CHECK(xtsnat_status_query_callback_set(on_report), -1);
    CHECK(xtsnat_status_query(&query, 0), -1);
    /* The pointer is compared inside the call argument, so the macro sees an int: 1 when the
       result is NULL. */
    CHECK(xtsnat_status_query_cancel(query.szDevId) == NULL, 1);
    CHECK(xtsnat_exit(), -1);
#undef CHECK
}

/* Leaves callbacks alone, so a result message from the library itself is not taken for a NAT
   callback. */
static int32_t on_result(int32_t hObject, int32_t nMsgId, int32_t nParam1, int32_t nParam2, int32_t nParam3,
                         const char* szString, void* pData, int32_t nSeq, void* pUserData)
{
    (void)hObject, (void)nMsgId, (void)nParam1, (void)nParam2, (void)nParam3;
    (void)szString, (void)pData, (void)nSeq, (void)pUserData;
    return 0;
}

int main(void)
{
    call_every_entry_point("before ULVR_Init");
    ULVR_InitParam param;
    memset(&param, 0, sizeof param);
    param.pfnCallback = on_result;
    const int32_t started = ULVR_Init(&param);
    expect(started == 0, "ULVR_Init returns 0", started);
    call_every_entry_point("while the library runs");
    const int32_t stopped = ULVR_UnInit();
    expect(stopped == 0, "ULVR_UnInit after a clean run returns 0", stopped);
    call_every_entry_point("after ULVR_UnInit");
    /* Nothing resets the counter between passes, so one check covers all three. */
    expect(callbacks == 0, "no entry point calls back", callbacks);
    return failures == 0 ? 0 : 1;
}
