// xlogsim: the simulated XSIP log server as a program. Prints "listening PORT", then one line per
// received message ("request METHOD NAME", "response STATUS METHOD") until it is killed or its
// standard input closes. Logs in the client with the SDK's default login values.
#include "log_server.h"

#include "proto/PalvinPtl.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    int port = 0;
    xlogsim::Options options;
    const PalvinPtl::SXSIPLoginSettings login = PalvinPtl::GetLoginSettings();
    options.user = login.defaultUser.c_str();
    options.password = login.defaultPassword.c_str();
    options.digest_key = login.digestKey.c_str();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (arg == "--silent")
            options.mode = xlogsim::Mode::silent;
        else if (arg == "--drip")
            options.mode = xlogsim::Mode::drip;
        else if (arg == "--close-after-challenge")
            options.mode = xlogsim::Mode::close_after_challenge;
        else {
            std::fprintf(stderr, "xlogsim: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    xlogsim::LogServer server(options);
    if (!server.start(port)) {
        std::fprintf(stderr, "xlogsim: cannot listen on 127.0.0.1:%d\n", port);
        return 2;
    }
    std::printf("listening %d\n", server.port());
    std::fflush(stdout);
    std::size_t printed = 0;
    // Reads standard input in the background: its end stops the server.
    static std::atomic<bool> input_open{true};
    std::thread reader([] {
        char byte;
        while (read(0, &byte, 1) > 0) {
        }
        input_open = false;
    });
    reader.detach();
    while (input_open) {
        server.wait_for([&](const std::vector<xlogsim::Received>& all) { return all.size() > printed; }, 200);
        const std::vector<xlogsim::Received> all = server.received();
        for (; printed < all.size(); ++printed) {
            const xlogsim::Received& message = all[printed];
            if (message.response)
                std::printf("response %d %s\n", message.status, message.method.c_str());
            else
                std::printf("request %s %s\n", message.method.c_str(), message.name.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
