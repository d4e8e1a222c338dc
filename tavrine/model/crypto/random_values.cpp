#include "model/crypto/random_values.h"

#include <openssl/rand.h>

#include <random>

std::pair<QByteArray, bool> random_bytes(int blocks)
{
    if (blocks <= 0)
        return {QByteArray(), blocks == 0};
    QByteArray bytes(16 * blocks, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()) != 1)
        return {QByteArray(), false};
    return {bytes, true};
}

std::pair<QByteArray, bool> random_block()
{
    return random_bytes(1);
}

quint64 random_number()
{
    quint64 value = 0;
    // Zero lies outside the range; drawing again keeps the rest exactly uniform.
    while (value == 0) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
            // The interface has no failure result; the kernel's generator behind
            // random_device is the next best source.
            std::random_device device;
            value = (quint64(device()) << 32) | quint64(device());
        }
    }
    return value;
}
