/* A library for the tests of the tool's trial load, put in the device SDK's place without a
 * digest. As it is loaded it does, in order, what the environment variable TAVRINE_TRIAL_SUBJECT
 * names, steps separated by ';': "hang:FILE" writes its process's number to FILE and never
 * returns; "exit:FILE" adds a line to FILE and ends its process with 1; "flip:LINK=TARGET" makes
 * LINK a link to TARGET and loads; "spawn:FILE", in a trial only, starts a process that writes
 * its number to FILE and waits for ever; "print:TEXT" prints TEXT on standard output through the
 * C library (a line end only where TEXT has one); "quit" ends its process with 0, as exit() does.
 * Without it, it loads as any library (with none of the SDK's functions). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Writes the number whole under another name first: whoever waits for the file reads it whole. */
static void write_pid(const char* file, pid_t pid)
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
static int in_trial(void)
{
    char line[4096];
    FILE* f = fopen("/proc/self/cmdline", "r");
    if (!f)
        return 0;
    const size_t got = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    for (size_t at = 0; at < got; at += strlen(line + at) + 1)
        if (strcmp(line + at, "--library-trial") == 0)
            return 1;
    return 0;
}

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
        if (!in_trial())
            return;
        /* Goes on once the process has written its number, which the test looks for. */
        int written[2];
        if (pipe(written) != 0)
            return;
        const pid_t child = fork();
        if (child == 0) {
            close(written[0]);
            write_pid(what + 6, getpid());
            close(written[1]);
            for (;;)
                pause();
        }
        close(written[1]);
        char byte;
        while (child > 0 && read(written[0], &byte, 1) > 0) {
        }
        close(written[0]);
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
