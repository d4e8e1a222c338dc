// Random bytes and random 64-bit numbers from the system's cryptographic generator
// (OpenSSL RAND_bytes). Any thread.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <utility>

// 16 * blocks random bytes and true; empty and false when the generator fails.
std::pair<QByteArray, bool> random_bytes(int blocks);
std::pair<QByteArray, bool> random_block();

// Uniform over 1 .. 2^64 - 1. It serves as a nonce and as the session value that keys cached
// firmware, so all 64 bits come from the cryptographic generator rather than from a
// generator seeded with 32 bits.
quint64 random_number();
