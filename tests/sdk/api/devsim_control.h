/* The C programs' line to devsim's control channel: one JSON request a connection, answered by
   one line. Included by one program each. */
#ifndef DEVSIM_CONTROL_H
#define DEVSIM_CONTROL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* One line (of any length) to the simulator's control channel on the loopback port; 1 when it
   answered ok. */
static inline int control(int port, const char* line)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ok = 0;
    if (fd >= 0 && connect(fd, (struct sockaddr*)&address, sizeof address) == 0) {
        size_t sent = 0;
        const size_t length = strlen(line);
        while (sent < length) {
            const ssize_t n = send(fd, line + sent, length - sent, 0);
            if (n <= 0)
                break;
            sent += (size_t)n;
        }
        char answer[512];
        const ssize_t n = sent == length ? recv(fd, answer, sizeof answer - 1, 0) : -1;
        answer[n > 0 ? n : 0] = '\0';
        ok = strstr(answer, "\"ok\":true") != NULL;
    }
    if (fd >= 0)
        close(fd);
    return ok;
}

#endif
