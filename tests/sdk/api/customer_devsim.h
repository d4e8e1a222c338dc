/* What the C programs of the SDK's users that drive devsim share: the login record of its devices,
   a line to its control channel and a loopback port for a server of the library to listen on.
   Included by one program each. */
#ifndef CUSTOMER_DEVSIM_H
#define CUSTOMER_DEVSIM_H

#include "UlvarSDK.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The login record of the user "admin" with the password at host:port, every other field 0. */
static inline ULVR_LoginParam login_param(const char* host, int port, const char* password)
{
    ULVR_LoginParam login;
    memset(&login, 0, sizeof login);
    snprintf(login.szHost, sizeof login.szHost, "%s", host);
    login.nPort = port;
    snprintf(login.szUser, sizeof login.szUser, "admin");
    snprintf(login.szPassword, sizeof login.szPassword, "%s", password);
    return login;
}

/* One line (of any length) to the simulator's control channel and its whole answer line in answer
   (of size bytes, cut to fit); 1 when it answered ok. */
static inline int control_answer(int port, const char* line, char* answer, size_t size)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ok = 0;
    size_t sent = 0;
    const size_t length = strlen(line);
    if (fd >= 0 && connect(fd, (struct sockaddr*)&address, sizeof address) == 0) {
        while (sent < length) {
            const ssize_t n = send(fd, line + sent, length - sent, 0);
            if (n <= 0)
                break;
            sent += (size_t)n;
        }
    }
    answer[0] = '\0';
    if (sent == length && length > 0) {
        /* The whole answer line: its members come in the order of their names, "ok" after most. */
        size_t got = 0;
        ssize_t n = 0;
        while (got < size - 1 && memchr(answer, '\n', got) == NULL &&
               (n = recv(fd, answer + got, size - 1 - got, 0)) > 0)
            got += (size_t)n;
        answer[got] = '\0';
        ok = strstr(answer, "\"ok\":true") != NULL;
    }
    if (fd >= 0)
        close(fd);
    return ok;
}

/* One line (of any length) to the simulator's control channel; 1 when it answered ok. */
static inline int control(int port, const char* line)
{
    static char answer[1 << 16];
    return control_answer(port, line, answer, sizeof answer);
}

/* Makes the n bytes the file the simulator's device exports (its bytes travel as Base64); 1 when
   the simulator took them. */
static inline int set_export_bytes(int port, const char* device, const unsigned char* bytes, long n)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char* line = (char*)malloc((size_t)(n + 2) / 3 * 4 + strlen(device) + 128);
    if (line == NULL)
        return 0;
    long o = sprintf(line, "{\"cmd\": \"set_export_file\", \"device\": \"%s\", \"data\": \"", device);
    for (long i = 0; i < n; i += 3) {
        const unsigned v = (unsigned)bytes[i] << 16 | (i + 1 < n ? (unsigned)bytes[i + 1] << 8 : 0u) |
            (i + 2 < n ? (unsigned)bytes[i + 2] : 0u);
        line[o++] = digits[v >> 18 & 63];
        line[o++] = digits[v >> 12 & 63];
        line[o++] = i + 1 < n ? digits[v >> 6 & 63] : '=';
        line[o++] = i + 2 < n ? digits[v & 63] : '=';
    }
    strcpy(line + o, "\"}\n");
    const int ok = control(port, line);
    free(line);
    return ok;
}

/* The bytes of the file at path into a buffer of size bytes; how many, -1 when there is no file. */
static inline long read_bytes(const char* path, unsigned char* into, size_t size)
{
    FILE* in = fopen(path, "rb");
    if (in == NULL)
        return -1;
    const long n = (long)fread(into, 1, size, in);
    fclose(in);
    return n;
}

/* Whether a TCP socket binds to the loopback port now. */
static inline int bindable(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port);
    const int bound = fd >= 0 && bind(fd, (struct sockaddr*)&address, sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return bound;
}

/* A loopback port nobody listens on now, below the range the kernel hands out to connecting
   sockets: a port of that range, once let go, may become the local port of any connect on the
   machine before the server binds it. 0 when none is found. */
static inline int free_port(void)
{
    unsigned low = 32768;
    FILE* range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    if (range != NULL) {
        if (fscanf(range, "%u", &low) != 1)
            low = 32768;
        fclose(range);
    }
    if (low <= 10001)
        return 0;
    srand((unsigned)getpid());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = 10000 + rand() % (int)(low - 10000);
        if (bindable(port))
            return port;
    }
    return 0;
}

/* Calls found(path, count, context) for each line of the library's console log (the file at
   console) that names the zero bytes in doubt at the end of an export to path ("export to [path]:
   up to count zero bytes ..."); 0 when the log cannot be read. */
static inline int read_zeros_in_doubt(const char* console, void (*found)(const char* path, int count, void* context),
                                      void* context)
{
    static const char opening[] = "export to [";
    static const char closing[] = "]: up to ";
    FILE* in = fopen(console, "rb");
    if (in == NULL)
        return 0;
    static char text[1 << 16];
    while (fgets(text, sizeof text, in) != NULL) {
        char* path = strstr(text, opening);
        char* end = path != NULL ? strstr(path, closing) : NULL;
        if (end == NULL)
            continue;
        *end = '\0';
        found(path + strlen(opening), atoi(end + strlen(closing)), context);
    }
    fclose(in);
    return 1;
}

/* Whether an exported file that lacks missing zero bytes at its end agrees with the log line that
   names named of them in doubt (-1 without such a line): no more are missing than it names, a line
   names at least one and no more than the cipher can hide (its 1 to 16 zero bytes of padding behind
   the device's NUL), and in clear none comes. */
static inline int doubt_agrees(long missing, int named, int sealed)
{
    return missing <= (named < 0 ? 0 : named) && (sealed || named < 0) && named <= 15 && named != 0;
}

#endif
