// Little-endian number access and bounded reads for the pack readers and writers.
// Sizes and counts come from untrusted files: a read is refused before it allocates when the
// file cannot hold the bytes it asks for.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

namespace firmware_pack::io {

// Bytes left between the current position and the end of a random-access device.
inline qint64 remaining(const QIODevice& device)
{
    if (device.isSequential())
        return device.bytesAvailable();
    const qint64 left = device.size() - device.pos();
    return left > 0 ? left : 0;
}

// Reads exactly n bytes into out; false (and out untouched) when the device holds fewer.
inline bool read_exact(QIODevice& device, qint64 n, QByteArray& out)
{
    if (n < 0 || n > remaining(device) || n > qint64(INT_MAX))
        return false;
    QByteArray bytes(int(n), Qt::Uninitialized);
    qint64 done = 0;
    while (done < n) {
        const qint64 got = device.read(bytes.data() + done, n - done);
        if (got <= 0)
            return false;
        done += got;
    }
    out = bytes;
    return true;
}

// Skips n bytes forward; false when the device does not hold them.
inline bool skip(QIODevice& device, qint64 n)
{
    if (n < 0 || n > remaining(device))
        return false;
    return device.seek(device.pos() + n);
}

template <typename T>
bool read_number(QIODevice& device, T& value)
{
    uchar bytes[sizeof(T)];
    if (device.read(reinterpret_cast<char*>(bytes), qint64(sizeof(T))) != qint64(sizeof(T)))
        return false;
    value = qFromLittleEndian<T>(bytes);
    return true;
}

template <typename T>
bool write_number(QIODevice& device, T value)
{
    uchar bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    return device.write(reinterpret_cast<const char*>(bytes), qint64(sizeof(T))) == qint64(sizeof(T));
}

inline bool write_all(QIODevice& device, const QByteArray& bytes)
{
    return device.write(bytes) == qint64(bytes.size());
}

// Stored names carry a zero-padded UTF-8 text: everything up to the first zero byte counts.
inline QString text_of(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

}  // namespace firmware_pack::io
