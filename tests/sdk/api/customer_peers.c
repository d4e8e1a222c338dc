/* A program of the SDK's users, in C, that sees only the public header and links only
   libUlvarSDK.so, facing peers that misbehave:
   - the server for devices that register by themselves under a flood from one address (its own
     sockets, from HOST's neighbour address) of connections that never send a byte and of
     connection tests: the flood fills the server's table of places before every try of another
     address, whose test must get in every time;
   - a device whose login answer gives channel counts of every kind (negative, far above what any
     recorder has, at the edges of a 32-bit int, set through the simulator's control channel), and
     one that registers with such a count: every login succeeds, and the device is reported with
     the sum of its counts, held to what an int carries.
   - a device that answers the reset-password exchange with a body as long as that exchange takes
     (1,000,000 bytes with the 20-byte header) and longer: the longest reaches the caller whole,
     every longer one is refused as unreadable, without its body.
   The library logs to standard output, which the program sends to FOLDER/sdk.log.
   Usage: customer_peers HOST PORT PASSWORD CONTROL_PORT FOLDER */
#include "customer_results.h"
#include "customer_devsim.h"

#include <errno.h>
#include <poll.h>
#include <sys/resource.h>

#define FLOOD_ROUNDS 10
/* The crowd's silent connections opened between two of its tests, and at most held at once. */
#define SILENT_BATCH 64
#define SILENT_MOST 2048
/* Tests of the crowd in one round before the table counts as never filled. */
#define CROWD_TRIES 5000

static char log_path[512];

/* A TCP connection from the loopback address source (network order) to 127.0.0.1:port; -1 when
   it cannot be made. */
static int connect_from(uint32_t source, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = source;
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static void send_test(int fd)
{
    static const char marker[] = "^$@#@$^";
    if (fd >= 0 && send(fd, marker, sizeof marker, MSG_NOSIGNAL) < 0 && errno != EPIPE && errno != ECONNRESET)
        perror("send");
}

/* The server's answer to a test on fd, which it closes: 1 "OK" with its NUL, 0 the connection
   closed without it (refused), -1 no decision within a minute. */
static int test_answer(int fd)
{
    char answer[3];
    size_t got = 0;
    int verdict = -1;
    while (fd >= 0 && got < sizeof answer) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ANSWER_MS) != 1)
            break;
        const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
        if (n <= 0) {
            verdict = 0;
            break;
        }
        got += (size_t)n;
    }
    if (got == sizeof answer)
        verdict = memcmp(answer, "OK", sizeof answer) == 0;
    if (fd >= 0)
        close(fd);
    return fd >= 0 ? verdict : 0;
}

/* The crowd's connections that never send a byte. Each holds a place in the server's table until
   the server's limit for first data (seconds), far longer than an answered test holds its place
   (the server closes it a second after the answer): the places they hold do not fall free while a
   busy machine is slow to answer the tests, so that the crowd fills the table whatever the load. */
static struct {
    int fds[SILENT_MOST];
    int count;
} silent;

/* Closes the crowd's silent connections that the server has closed: their place taken by another
   address, or their time for first data over. */
static void drop_closed_silent(void)
{
    int kept = 0;
    for (int i = 0; i < silent.count; ++i) {
        struct pollfd p = {silent.fds[i], POLLIN, 0};
        char byte;
        if (poll(&p, 1, 0) == 1 && recv(silent.fds[i], &byte, 1, MSG_DONTWAIT) <= 0)
            close(silent.fds[i]);
        else
            silent.fds[kept++] = silent.fds[i];
    }
    silent.count = kept;
}

static void close_silent(void)
{
    for (int i = 0; i < silent.count; ++i)
        close(silent.fds[i]);
    silent.count = 0;
}

/* The crowd's tests until the server refuses one, with a batch of silent connections after each
   test that gets in. The server takes connections in the order they came: a test is refused only
   when every connection before it holds its place and the table is full. 0 when the server never
   refused one, or a test got no decision. */
static int fill_table(uint32_t crowd, int port)
{
    for (int tries = 0; tries < CROWD_TRIES; ++tries) {
        drop_closed_silent();
        const int fd = connect_from(crowd, port);
        if (fd < 0)
            return 0;
        send_test(fd);
        const int verdict = test_answer(fd);
        if (verdict <= 0)
            return verdict == 0;
        for (int i = 0; i < SILENT_BATCH && silent.count < SILENT_MOST; ++i) {
            const int quiet = connect_from(crowd, port);
            if (quiet >= 0)
                silent.fds[silent.count++] = quiet;
        }
    }
    return 0;
}

static void flood(uint32_t crowd, uint32_t other, int port)
{
    int in = 0;
    int filled = 0;
    for (int round = 0; round < FLOOD_ROUNDS; ++round) {
        filled += fill_table(crowd, port);
        const int fd = connect_from(other, port);
        send_test(fd);
        in += test_answer(fd) == 1;
    }
    close_silent();
    expect(filled == FLOOD_ROUNDS, "the crowd filled the server's table before each try", filled);
    expect(in == FLOOD_ROUNDS, "the other address's test got in every time", in);
}

/* A login of the library's: to host:port, or (port 0) of a device that registers under the id host. */
static int32_t log_in(const char* host, int port, const char* password)
{
    ULVR_LoginParam login = login_param(host, port, password);
    login.nConnectType = port == 0 ? ULVR_CONNECT_ACTIVE : ULVR_CONNECT_IP;
    const int32_t device = ULVR_DevLogin(&login, ANSWER_MS, 1);
    expect(device > 0, "ULVR_DevLogin gives a device handle", device);
    return device;
}

/* The device's login among the results from start on: it succeeds, and the device is logged in
   with the channel count. */
static void expect_logged_in(int start, int32_t device, int channels)
{
    struct result r;
    expect(wait_for(start, ULVR_MSG_LOGIN, device, -1, ANSWER_S, &r), "the login is answered", 0);
    expect(r.param1 >= 0, "the login succeeds", r.param1);
    expect(wait_for(start, ULVR_MSG_DEV_STATE, device, ULVR_DEV_STATE_LOGGED_IN, ANSWER_S, &r) && r.param3 == channels,
           "the device is logged in with its channel count", r.param3);
}

/* Login answers with counts of every kind: each login succeeds with their sum, held to an int. */
static void login_counts(const char* host, int port, const char* password, int control_port)
{
    static const struct {
        const char* members; /* of the login answer, besides "ChannelNum" 1 and "ExtraChannel" 0 */
        int channels;
    } cases[] = {
        {"", 1},
        {"\"ChannelNum\": 256, \"ExtraChannel\": 256", 512},
        {"\"ChannelNum\": 513", 513},
        {"\"ChannelNum\": 256, \"ExtraChannel\": 257", 513},
        {"\"ChannelNum\": 1024, \"ExtraChannel\": 64", 1088},
        {"\"ChannelNum\": -1", -1},
        {"\"ChannelNum\": 0, \"ExtraChannel\": -1", -1},
        {"\"ChannelNum\": 4, \"ExtraChannel\": -4", 0},
        {"\"ChannelNum\": 4, \"ExtraChannel\": -8", -4},
        {"\"ChannelNum\": 2147483647", 2147483647},
        {"\"ChannelNum\": 2147483647, \"ExtraChannel\": 1", 2147483647},
        {"\"ChannelNum\": 2147483647, \"ExtraChannel\": 2147483647", 2147483647},
        {"\"ChannelNum\": 1e12", 2147483647},
        {"\"ChannelNum\": 1e12, \"ExtraChannel\": 1e12", 2147483647},
        {"\"ExtraChannel\": -2147483648", -2147483647},
        {"\"ChannelNum\": -2147483648", -2147483648},
        {"\"ChannelNum\": -2147483648, \"ExtraChannel\": -1", -2147483648},
        {"\"ChannelNum\": -2147483648, \"ExtraChannel\": -2147483648", -2147483648},
        {"\"ChannelNum\": -1e12, \"ExtraChannel\": -1e12", -2147483648},
        {"\"ChannelNum\": -2147483648, \"ExtraChannel\": 2147483647", -1},
        {"\"ChannelNum\": 2147483647, \"ExtraChannel\": -2147483648", -1},
    };
    char line[512];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        fprintf(stderr, "login answer {%s}\n", cases[i].members);
        snprintf(line, sizeof line,
                 "{\"cmd\": \"set_faults\", \"device\": \"dev\", \"faults\": {\"login_reply\": {%s}}}\n",
                 cases[i].members);
        expect(control(control_port, line), "the simulator takes the login answer", 0);
        const int start = result_count();
        const int32_t device = log_in(host, port, password);
        expect_logged_in(start, device, cases[i].channels);
        ULVR_DevLogout(device);
    }
}

/* Registrations with counts of every kind: each is taken, and the device is reported with its
   count, in the state messages and in the record of 13008. */
static void registration_counts(const char* password, int control_port, int das_port)
{
    static const struct {
        const char* channels; /* as the device sends it */
        int count;
    } cases[] = {
        {"4", 4},
        {"512", 512},
        {"513", 513},
        {"1088", 1088},
        {"0", 0},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"4294967296", 2147483647},
        {"1e12", 2147483647},
        {"-2147483648", -2147483648},
        {"-1e12", -2147483648},
    };
    char line[512], id[64];
    struct result r;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        fprintf(stderr, "registration with ChannelNum %s\n", cases[i].channels);
        snprintf(id, sizeof id, "peers-%u", (unsigned)i);
        const int start = result_count();
        const int32_t device = log_in(id, 0, password);
        snprintf(line, sizeof line,
                 "{\"cmd\": \"register\", \"device\": \"dev\", \"server\": \"127.0.0.1\", \"port\": %d, "
                 "\"device_id\": \"%s\", \"channels\": %s}\n",
                 das_port, id, cases[i].channels);
        expect(control(control_port, line), "the simulator registers", 0);
        expect_logged_in(start, device, cases[i].count);
        ULVR_DASDevInfo info;
        memset(&info, 0, sizeof info);
        if (wait_for(start, ULVR_MSG_DAS_DEVICE, device, -1, ANSWER_S, &r) && r.param1 == (int32_t)sizeof info)
            memcpy(&info, r.data, offsetof(ULVR_DASDevInfo, szDeviceID));
        else
            expect(0, "13008 reports the registered device with its record", r.param1);
        expect(info.nChannelNum == cases[i].count, "the record carries the device's channel count", info.nChannelNum);
        ULVR_DevLogout(device);
    }
}

/* Answers to the reset-password exchange around the largest it takes: a reply of 1,000,000 bytes
   with its header. Its body is the simulator's pattern, byte i = i % 251. */
static void reset_answer_sizes(const char* host, int port, int control_port)
{
    static const struct {
        int32_t body;
        int taken;
    } cases[] = {
        {1000, 1}, {1000000 - 20, 1}, {1000000 - 19, 0}, {1000000, 0}, {1000001, 0}, {4000000 - 20, 0},
    };
    char line[512];
    struct result r;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        fprintf(stderr, "reset answer of %d bytes\n", (int)cases[i].body);
        snprintf(
            line, sizeof line,
            "{\"cmd\": \"set_faults\", \"device\": \"dev\", \"faults\": {\"bodies\": {\"1651\": {\"size\": %d}}}}\n",
            (int)cases[i].body);
        expect(control(control_port, line), "the simulator takes the reset answer", 0);
        const int start = result_count();
        const int32_t connection = ULVR_GetResetPswInfo(port, host, "GetResetInfo", 40 + (int32_t)i, ANSWER_MS);
        expect(connection > 0, "ULVR_GetResetPswInfo gives a connection handle", connection);
        if (!wait_for(start, ULVR_MSG_RESET_INFO, connection, -1, ANSWER_S, &r)) {
            expect(0, "the reset exchange is answered", cases[i].body);
            continue;
        }
        if (cases[i].taken) {
            int pattern = 1;
            for (int b = 0; b < (int)sizeof r.data - 1 && b < r.param1; ++b)
                pattern = pattern && (unsigned char)r.data[b] == b % 251;
            expect(r.param2 == 0 && r.param1 == cases[i].body && pattern, "the answer reaches the caller whole",
                   r.param1);
        } else {
            expect(r.param2 == ULVR_EE_REPLY_UNREADABLE && r.param1 == 0 && r.seq == 40 + (int32_t)i,
                   "a longer answer is refused as unreadable, without its body", r.param2);
        }
    }
    expect(control(control_port, "{\"cmd\": \"clear_faults\", \"device\": \"dev\"}\n"), "faults cleared", 0);
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s HOST PORT PASSWORD CONTROL_PORT FOLDER\n", argv[0]);
        return 2;
    }
    const int control_port = atoi(argv[4]);
    struct in_addr host;
    if (inet_pton(AF_INET, argv[1], &host) != 1 || (ntohl(host.s_addr) >> 24) != 127) {
        fprintf(stderr, "HOST must be a loopback address\n");
        return 2;
    }
    /* The server's places and the crowd's sockets are this process's descriptors. */
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    snprintf(log_path, sizeof log_path, "%s/sdk.log", argv[5]);
    if (freopen(log_path, "w", stdout) == NULL) {
        perror(log_path);
        return 2;
    }
    start_library_logging(3);
    struct result r;

    const int das_port = free_port();
    const int32_t server = ULVR_StartDASServer("127.0.0.1", das_port);
    expect(server > 0, "ULVR_StartDASServer gives a server handle", server);
    expect(wait_for(0, ULVR_MSG_DAS_LISTEN, server, -1, ANSWER_S, &r) && r.param1 == 0, "the server listens", r.param1);
    /* HOST's neighbours: the crowd and the other address. */
    flood(htonl(ntohl(host.s_addr) + 1), htonl(ntohl(host.s_addr) + 2), das_port);

    reset_answer_sizes(argv[1], atoi(argv[2]), control_port);
    login_counts(argv[1], atoi(argv[2]), argv[3], control_port);
    expect(control(control_port, "{\"cmd\": \"clear_faults\", \"device\": \"dev\"}\n"), "faults cleared", 0);
    registration_counts(argv[3], control_port, das_port);

    expect(ULVR_StopDASServer(server) == 0, "ULVR_StopDASServer", 0);
    expect(ULVR_UnInit() >= 0, "ULVR_UnInit", 0);
    return failures == 0 ? 0 : 1;
}
