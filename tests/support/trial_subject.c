/* A library for the tests of the tool's trial load, put in the device SDK's place without a
 * digest. As it is loaded it does, in order, what the environment variable TAVRINE_TRIAL_SUBJECT
 * names, steps separated by ';': "hang:FILE" writes its process's number to FILE and never
 * returns; "exit:FILE" adds a line to FILE and ends its process with 1; "flip:LINK=TARGET" makes
 * LINK a link to TARGET and loads; "spawn:FILE", in a trial only, starts a process that writes
 * its number to FILE and waits for ever; "print:TEXT" prints TEXT on standard output through the
 * C library (a line end only where TEXT has one); "quit" ends its process with 0, as exit() does.
 * Without it, it loads as any library (with none of the SDK's functions). */
#include "stand_in_library.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void step(const char* what)
{
    if (strncmp(what, "hang:", 5) == 0) {
        write_pid(what + 5, getpid());
        for (;;)
            pause();
    }
    if (strncmp(what, "flip:", 5) == 0) {
        char link[4096];
        char part[4096 + 8];
        snprintf(link, sizeof link, "%s", what + 5);
        char* target = strchr(link, '=');
        if (!target)
            return;
        *target++ = '\0';
        snprintf(part, sizeof part, "%s.part", link);
        unlink(part);
        if (symlink(target, part) == 0)
            rename(part, link);
        return;
    }
    if (strncmp(what, "exit:", 5) == 0) {
        FILE* f = fopen(what + 5, "a");
        if (f) {
            fputs("run\n", f);
            fclose(f);
        }
        _exit(1);
    }
    if (strncmp(what, "spawn:", 6) == 0) {
        if (in_trial())
            spawn_waiting(what + 6);
        return;
    }
    if (strncmp(what, "print:", 6) == 0) {
        fputs(what + 6, stdout);
        return;
    }
    if (strcmp(what, "quit") == 0)
        exit(0);
}

__attribute__((constructor)) static void on_load(void)
{
    const char* what = getenv("TAVRINE_TRIAL_SUBJECT");
    if (!what)
        return;
    char steps[8192];
    snprintf(steps, sizeof steps, "%s", what);
    for (char* one = steps; one;) {
        char* next = strchr(one, ';');
        if (next)
            *next++ = '\0';
        step(one);
        one = next;
    }
}
