// The installation data the tool is given at start: the installation identifier and key that
// the service envelopes and the firmware cache derive their keys from, and optionally the one
// server that the service client and the update repository talk to. Read once at start.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>

struct installation_data {
    static const char* const id_variable;  // "TAVRINE_INSTALL_ID", 16 hex characters
    static const char* const key_variable;  // "TAVRINE_INSTALL_KEY", 64 hex characters
    static const char* const server_variable;  // "TAVRINE_SERVER", host:port or [v6 host]:port
    static const QString file_name;  // "installation.ini" in the configuration folder

    QByteArray id;  // 8 bytes, or empty
    QByteArray key;  // 32 bytes, or empty
    QHostAddress server;  // null when none is named
    quint16 port = 0;
    // Why the identifier and key are missing or unusable; empty when both are valid.
    QString problem;

    bool usable() const { return problem.isEmpty(); }
    bool has_server() const { return !server.isNull() && port != 0; }

    // Each value from the environment when set there, else from the file (keys "id", "key",
    // "server"); a value that is set but malformed is reported, never half used.
    static installation_data read(const QString& ini_path, const QProcessEnvironment& env);
};

// "host:port" with a numeric IPv4 or bracketed IPv6 host and a port of 1 to 65535.
bool parse_server_address(const QString& text, QHostAddress& address, quint16& port);
