// Start-up and exit of an application built on the data centre: the base libraries' start and
// stop, the command line with its single-instance rule, and the exit handshake with the data
// centre. Any thread; XAPP_Init and XAPP_UnInit once each, from the application's main thread.
#pragma once

#include "app/XDataCenter.h"
#include "base/XBasic.h"

// The exit-request word once an exit was requested.
constexpr int XAPP_EXIT_REQUESTED = 113;
// How long WaitForExit and XAPP_UnInitAsync wait at most, in milliseconds.
constexpr int XAPP_EXIT_WAIT_MS = 8000;

// Starts the base runtime and the networking layer; their results are not looked at. 0.
int XAPP_Init(const SXBasicInit* init);
// Takes argc and argv into param; with runbk -1 reads "runbk=<n>" from the "&"-separated items of
// argv[1] (1 when there is none). With the single-instance flag the file "<module name>.lock" in
// the current folder is locked for the rest of the process; when another process holds it, this
// process logs "It's aready running. exit....", waits 2 s and ends with exit code 0. 0.
int XAPP_ParseArgs(SXAPPParam& param, int argc, char** argv);
// Releases the global data centre and stops logging, networking and the runtime. 0.
int XAPP_UnInit();
// XAPP_UnInit on a thread of its own; returns when it has finished or after 8 s.
void XAPP_UnInitAsync();
// Asks the data centre to end (message 41) and marks the exit as requested.
void XAPP_RequestExit();
// Waits until an exit was requested, then until the data centre is ready to end, at most 8 s
// more. 0.
int WaitForExit();
// The exit-request word: 0, or XAPP_EXIT_REQUESTED.
int XAPP_GetExitRequest();
