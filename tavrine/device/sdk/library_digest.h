// The digest file written beside a library when it is built or installed: the SHA-256 of the
// library's bytes as sha256sum writes it ("<64 hexadecimal digits>  <file name>"). A library whose
// bytes no longer match it (a block lost on the disk, a copy cut off) is refused before the system
// loader runs any of its code. Pure; any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace sdk {

struct library_digest {
    static constexpr int size = 32;  // bytes of a SHA-256 digest
    // The most of a digest file that is read: a digest and a file name.
    static constexpr int file_limit = 4096;

    // The digest file of the library at path: beside it, named after it.
    static QString file_for(const QString& path);
    // The digest a digest file's text holds, as its bytes; nothing when the text does not begin
    // with 64 hexadecimal digits followed by white space or its end.
    static std::optional<QByteArray> parse(const QByteArray& text);
};

}  // namespace sdk
