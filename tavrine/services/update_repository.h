// The tool's own update repository: request addresses, the check answer decoder, the change-log
// text shown to the user and the Ed25519 check a build must pass before it is staged. Pure
// functions without a network, so the decoder can be fuzzed; any thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace update_repository {

struct changelog_entry {
    QString message;
    bool important = false;
    int since_rev = 0;  // the build from which the change applies
};

// A newer build of the tool.
struct update_info {
    int latest = 0;
    QDateTime time;
    QList<changelog_entry> changelog;  // in the order read
};

// One decoded check answer. The signature travels beside the build information: the download
// of that build is staged only when it verifies.
struct check_answer {
    update_info info;
    QByteArray signature;  // 64 raw bytes; empty when the answer carries none or a malformed one
    bool signature_malformed = false;  // a "signature" member that is not Base64 of 64 bytes
};

// Build sizes below this are no build of the tool.
constexpr int min_build_size = 51200;
constexpr int ed25519_key_size = 32;
constexpr int ed25519_signature_size = 64;
constexpr char time_format[] = "dd.MM.yyyy HH:mm:ss";

// Platform kinds: 1 Linux, 2 Windows 64-bit, 3 Windows 32-bit.
QString platform_text(int platform);  // "l", "w64", "w32"; empty for other kinds
// The installer's file name in the tool's own folder: "updater", "updater.exe"; empty for
// other kinds.
QString installer_program(int platform);

// "http://<address>:<port>/repo/"; empty for a null address.
QString repository_base(const QHostAddress& address, quint16 port);
// base + "check/<platform>/<own revision>/" and base + "file/<platform>/<build>/".
QString check_url(const QString& base, int platform, uint revision);
QString download_url(const QString& base, int platform, int build);

// The answer as the repository sends it, before any rule about which builds to announce.
// Nothing for an empty body, "{}", a body that is not a JSON object, or an object that lacks one
// of "latest", "time" and "changelog". A "latest" that is not a whole number reads as 0, a
// "changelog" that is not an object as an empty change log.
std::optional<check_answer> parse_check_answer(const QByteArray& body);

// Whether a decoded build is worth announcing: only builds above the tool's own, and never the
// one announced last.
bool is_announced(int latest, uint own_revision, int last_announced);

// "Изменения не указаны" for an empty log; otherwise the entries grouped by since_rev, newest
// group first, at most 10 entries with a count of the rest. The repository's texts are
// escaped: they are shown as text, never read as markup.
QString changelog_html(const update_info& info);

// What the repository signs for a build: its number as 4 bytes little-endian, then the file.
// Binding the number means a build signed once cannot be served again as a newer one.
QByteArray signed_message(int build, const QByteArray& file);
// True only when signature (64 raw bytes) is a valid Ed25519 signature of signed_message(build,
// file) under public_key (32 raw bytes); the installer checks a build by the same function.
bool verify_build_signature(int build, const QByteArray& file, const QByteArray& signature,
                            const QByteArray& public_key);
// 64 hexadecimal characters (surrounding white space allowed) to the 32 raw key bytes; empty
// for anything else.
QByteArray parse_public_key(const QString& text);
// Base64 of exactly 64 bytes to the raw signature; empty for anything else.
QByteArray parse_signature(const QByteArray& base64);

}  // namespace update_repository

Q_DECLARE_METATYPE(update_repository::update_info)
