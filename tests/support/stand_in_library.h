/* What the test libraries that stand in for the device SDK (trial_subject.c, sdk_stand_in.c) share:
 * telling a test the number of a process, and whether they run in a trial of the tool. */
#pragma once

#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Writes the number whole under another name first: whoever waits for the file reads it whole. */
static inline void write_pid(const char* file, pid_t pid)
{
    char part[4096];
    snprintf(part, sizeof part, "%s.part", file);
    FILE* f = fopen(part, "w");
    if (f) {
        fprintf(f, "%d\n", (int)pid);
        fclose(f);
        rename(part, file);
    }
}

/* Whether this process is a trial of the tool (its command line names the trial mode). */
static inline int in_trial(void)
{
    char line[4096];
    FILE* f = fopen("/proc/self/cmdline", "r");
    if (!f)
        return 0;
    const size_t got = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[got] = '\0';
    for (size_t at = 0; at < got; at += strlen(line + at) + 1)
        if (strcmp(line + at, "--library-trial") == 0)
            return 1;
    return 0;
}

/* Starts a process that writes its number to file and waits for ever; returns once it has. */
static inline void spawn_waiting(const char* file)
{
    int written[2];
    if (pipe(written) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        close(written[0]);
        write_pid(file, getpid());
        close(written[1]);
        for (;;)
            pause();
    }
    close(written[1]);
    char byte;
    while (child > 0 && read(written[0], &byte, 1) > 0) {
    }
    close(written[0]);
}
