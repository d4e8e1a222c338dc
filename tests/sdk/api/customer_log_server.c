/* A program of the SDK's users that starts the library in a folder whose "SDKConfig.ini" names a
   log server, so that the SDK's own log goes there; it stops the library when its standard input
   ends. Usage: customer_log_server FOLDER */
#include "UlvarSDK.h"

#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    ULVR_InitParam param = {0};
    char byte;
    if (argc != 2 || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: customer_log_server FOLDER\n");
        return 2;
    }
    if (ULVR_Init(&param) != 0) {
        fprintf(stderr, "FAILED: ULVR_Init\n");
        return 1;
    }
    printf("started\n");
    fflush(stdout);
    while (read(0, &byte, 1) > 0) {
    }
    ULVR_UnInit();
    return 0;
}
