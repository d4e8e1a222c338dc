// Entry points of the older device library, reached by ordinal: brevik_ordinal(n) gives the
// function behind ordinal n (1, 4, 5, 7, 13, 14) or null. Every entry point may be called from any
// thread; each call blocks its caller for at most the waits it is given.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The device description that a login fills; callers reserve it and may ignore it.
typedef struct brevik_device_info {
    uint32_t session_id;
    int32_t channels;
    char device_type[32];
    uint8_t reserved[88];
} brevik_device_info;

// Ordinal 1: library start-up; 1 when ready.
typedef int32_t (*brevik_init_fn)(int32_t, int32_t);
// Ordinal 4: how long one connection attempt may take and how often a login tries.
typedef int32_t (*brevik_connect_time_fn)(int32_t wait_ms, int32_t tries);
// Ordinal 5: NETIP login; a handle above 0 while the session is open, 0 with *error set otherwise.
typedef int32_t (*brevik_login_fn)(const char* host, int32_t port, const char* user, const char* password,
                                   brevik_device_info* info, int32_t* error, int32_t reserved);
// Ordinal 7: ends the session of a login handle.
typedef int32_t (*brevik_logout_fn)(int32_t handle);
// Ordinal 13: sends a network-settings record (command 20, a 308-byte record) to a device without
// a login and waits up to wait_ms for its answer; 1 when the device accepted it.
typedef int32_t (*brevik_set_network_fn)(int32_t command, int32_t channel, void* record, int32_t size, int32_t wait_ms);
// Ordinal 14: ordinal 13 sent to the address where the device answers now (IPv4 text), which
// differs from the record's own address when the record moves the device. Ordinal 13 alone can
// only send to the record's address.
typedef int32_t (*brevik_set_network_at_fn)(const char* current_host, int32_t command, int32_t channel, void* record,
                                            int32_t size, int32_t wait_ms);

typedef void (*brevik_entry)(void);

__attribute__((visibility("default"))) brevik_entry brevik_ordinal(int32_t ordinal);

// Error codes that ordinal 5 leaves in *error.
enum {
    BREVIK_NOT_STARTED = -10000,
    BREVIK_BAD_ARGUMENT = -10001,
    BREVIK_CONNECT_FAILED = -10002,
    BREVIK_NO_REPLY = -10003,
    BREVIK_REFUSED = -10004,
};

// Command of ordinals 13 and 14 that carries the network-settings record.
enum { BREVIK_NETWORK_SETTINGS = 20, BREVIK_NETWORK_RECORD_SIZE = 308 };

#ifdef __cplusplus
}
#endif
