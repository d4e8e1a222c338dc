// Library start and stop of the base runtime (message pool, worker pool, timer, select worker,
// log buffer, task drivers, manager), its active switch and the application handle. XB_Init and
// XB_UnInit run on the host's thread and must not be called concurrently with each other.
#pragma once

// The start record; a null record counts as all zeros.
struct SXBasicInit {
    int reserved;
    // Worker threads of the run driver: 1 to 19, anything else means automatic.
    int runThreads;
    // Messages kept in the pool: 1 to 50,000, anything else means 2,048.
    int msgPoolSize;
};

// Starts the runtime once; 0. A second call while started does nothing.
int XB_Init(const SXBasicInit* init);
// 0 when not started; otherwise waits 1,000 ms for work in flight, stops the runtime in reverse
// order and returns the result of the final release-queue drain (1 when it released something).
int XB_UnInit();
// Prints "XB_SetActive[%d]\n", keeps the flag and hands it to listeners of message 4, the run
// drivers and the timer. Any thread.
int XB_SetActive(int flag);
int XB_GetActive();
// Kept for the host; nothing in the library reads it.
void XB_SetAppHandle(int handle);
int XB_GetAppHandle();
