/* A library for the tests of the tool's trial load, put in the device SDK's place without a
 * digest. As it is loaded it does what the environment variable TAVRINE_TRIAL_SUBJECT names:
 * "hang:FILE" writes its process's number to FILE and never returns; "exit:FILE" adds a line to
 * FILE and ends its process with 1; "flip:LINK=TARGET" makes LINK a link to TARGET and loads. Without
 * it, it loads as any library (with none of the SDK's functions). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void on_load(void)
{
    const char* what = getenv("TAVRINE_TRIAL_SUBJECT");
    if (!what)
        return;
    if (strncmp(what, "hang:", 5) == 0) {
        /* Written whole under another name first: whoever waits for the file reads the number whole. */
        char part[4096];
        snprintf(part, sizeof part, "%s.part", what + 5);
        FILE* f = fopen(part, "w");
        if (f) {
            fprintf(f, "%d\n", (int)getpid());
            fclose(f);
            rename(part, what + 5);
        }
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
}
