// devsim: simulated NETIP devices for tests and the demo.
// Usage: devsim --config FILE [--control-port PORT]
// Prints "control 127.0.0.1 PORT" and then "ready N" on standard output once every device listens.
#include "simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>

namespace {

// Many devices with several connections each need more descriptors than the usual soft limit.
void raise_descriptor_limit()
{
    // Raising the soft limit up to the hard one needs no privilege. If either call fails, the old
    // limit simply stays in force.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("devsim"));
    // Writing to a connection that the peer has closed would otherwise end the whole process; now
    // the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated NETIP devices"));
    parser.addHelpOption();
    const QCommandLineOption config_option(QStringLiteral("config"), QStringLiteral("Device configuration (JSON)."),
                                           QStringLiteral("file"));
    const QCommandLineOption control_option(QStringLiteral("control-port"),
                                            QStringLiteral("Control port on 127.0.0.1 (0: any free port)."),
                                            QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(config_option);
    parser.addOption(control_option);
    // Handles --help and unknown options itself by printing a message and exiting, so the code
    // below sees only known options.
    parser.process(app);

    if (!parser.isSet(config_option)) {
        std::fprintf(stderr, "devsim: --config is required\n");
        // Each start-up failure below also ends with 2 and a message on stderr, which keeps stdout
        // for the two status lines.
        return 2;
    }
    QFile file(parser.value(config_option));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "devsim: cannot read %s: %s\n", qPrintable(file.fileName()),
                     qPrintable(file.errorString()));
        return 2;
    }
    bool port_ok = false;
    const uint control_port = parser.value(control_option).toUInt(&port_ok);
    // Checked before the cast to 16 bits, where 65536 would turn into 0 and ask for any free port.
    if (!port_ok || control_port > 65535) {
        std::fprintf(stderr, "devsim: bad --control-port\n");
        return 2;
    }

    devsim::simulator sim;
    QString error;
    if (!sim.start(file.readAll(), quint16(control_port), &error)) {
        std::fprintf(stderr, "devsim: %s\n", qPrintable(error));
        return 2;
    }
    // Prints the simulator's own port, since the option may have been 0.
    std::printf("control 127.0.0.1 %u\nready %d\n", unsigned(sim.control_port()), sim.device_count());
    // Output to a pipe is buffered, so without the flush a waiting test might not see "ready"
    // while the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
