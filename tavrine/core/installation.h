// The installation data the tool is given at start: the installation identifier and key that
// the service envelopes and the firmware cache derive their keys from, optionally the one
// server that the service client, the update repository and the registration service talk to,
// and the public key that the tool's own builds are signed with. Read once, by main, after the
// application's organisation and name are set (they decide the configuration folder), and
// handed to the self-update at start and to the core.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

class program_folders;

struct installation_data {
    static const char* const id_variable;  // "TAVRINE_INSTALL_ID", 16 hex characters
    static const char* const key_variable;  // "TAVRINE_INSTALL_KEY", 64 hex characters
    static const char* const server_variable;  // "TAVRINE_SERVER", host:port or [v6 host]:port
    static const char* const public_key_variable;  // "TAVRINE_UPDATE_PUBKEY", 64 hex characters
    static const char* const public_key_setting;  // "update_public_key" in the file
    static const QString file_name;  // "installation.ini" in the configuration folder

    QByteArray id;  // 8 bytes, or empty
    QByteArray key;  // 32 bytes, or empty
    QHostAddress server;  // null when none is named
    quint16 port = 0;
    // 32 bytes; empty when none is configured or it is not 64 hexadecimal characters, and then
    // no build of the tool is ever installed.
    QByteArray public_key;
    // The installation file read, or looked for where there is none: what a user who is told
    // that the data is missing must write.
    QString file;
    // Why the identifier and key are missing or unusable, or why the installation file, which is
    // there, cannot be read; empty when both are valid and nothing was left unread.
    QString problem = QStringLiteral("no installation identifier and key are configured");
    // The problem in the interface language of the moment: the data is read before the language
    // the settings choose is loaded. Empty without a problem.
    std::function<QString()> problem_in_language;

    bool usable() const { return problem.isEmpty(); }
    bool has_server() const { return !server.isNull() && port != 0; }

    // Each value from the environment when set there, else from the file (keys "id", "key",
    // "server", "update_public_key"); a value that is set but malformed is reported, never half
    // used. A file that is there but cannot be read (a folder, a link loop, no permission, larger
    // than 64 KiB) is the problem, with its cause, unless the environment sets every value. The
    // texts of the identifier and key are wiped once read.
    static installation_data read(const QString& ini_path, const QProcessEnvironment& env);
    // This program's: the environment and the file in the configuration folder of the program
    // in folders.
    static installation_data of_program(const program_folders& folders);
    // Takes the identifier and the key out of this process's environment, where a script or a
    // plug-in could read them (also through /proc/self/environ, which shows the environment the
    // process started with: the text there is wiped too). Programs started afterwards do not
    // inherit them. Call once read, before any script or plug-in runs; main thread only.
    static void forget_environment();
};

// "host:port" with a numeric IPv4 or bracketed IPv6 host and a port of 1 to 65535.
bool parse_server_address(const QString& text, QHostAddress& address, quint16& port);
