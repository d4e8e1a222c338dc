// The library's active switch: one flag for the process, handed to the listeners of message 4, the
// run drivers and the timer. It sits above those and below the manager, which sets it on request
// (message 20), so the manager needs nothing of library start and stop. Any thread.
#pragma once

// Prints "XB_SetActive[%d]\n", keeps the flag and hands it to the listeners of message 4, the run
// drivers and the timer. 0.
int XB_SetActive(int flag);
int XB_GetActive();
