// Start and stop of the SDK's base runtime, once per process: the message pool, the worker pool,
// the timer, the select worker, the log buffer, the task drivers and the manager object, brought
// up in this order and taken down in reverse (logging with its log client right after the timer);
// the application handle. The active switch is in ActiveSwitch.h. Any thread; a start and a stop
// of two threads run one after the other.
#pragma once

// The start record: three 32-bit ints.
struct SXBasicInit {
    int first;  // not read
    int runThreads;  // worker threads, 1 to 19; anything else: chosen from the processor count
    int poolSize;  // messages kept in the pool, 1 to 50,000; anything else: 2,048
};

// Starts the runtime; a null record counts as all zeros. 0; a call while it runs starts nothing.
int XB_Init(const SXBasicInit* init);
// Stops a running runtime after a wait of 1,000 ms for work in flight: 1 when its last release
// pass still found objects to free (its own objects are freed before it, as each part stops, so
// only objects a caller handed over late are left for it), else 0. 0 at once when it does not run.
int XB_UnInit();
// Kept for the host; nothing in the library reads it.
void XB_SetAppHandle(int handle);
int XB_GetAppHandle();
