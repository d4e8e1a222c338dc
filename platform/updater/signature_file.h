// The signature file beside a staged build of the tool, and the check of a build against it.
// The tool writes it when it stages a download; the tool at its next start and the installer
// both read it through this one reader, so that both accept exactly the same files. No Qt, no
// allocation beyond the message to verify; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace update_signature {

constexpr std::size_t key_size = 32;  // Ed25519 public key
constexpr std::size_t signature_size = 64;
constexpr std::size_t base64_size = 88;  // of the signature, with its padding
// No signature file the tool writes is longer; a longer file is not read.
constexpr std::size_t max_file_size = 4096;
constexpr std::uint32_t max_build = 0x7fffffff;

struct record {
    std::uint32_t build = 0;
    std::array<unsigned char, signature_size> signature{};
};

// Exactly the text file_text writes: the build number (1 to max_build, decimal, no sign, no
// leading zero), a line feed, the signature in standard padded Base64, a line feed. Anything
// else (carriage returns, blanks, a NUL, missing or extra padding, bits beyond the last byte,
// another line) is no signature file.
std::optional<record> parse_file(const unsigned char* data, std::size_t size);
std::string file_text(const record& signed_build);

// What the repository signs for a build: its number as 4 bytes little-endian, then the file.
// Binding the number means a build signed once cannot be served again as a newer one.
std::vector<unsigned char> signed_message(std::uint32_t build, const unsigned char* file, std::size_t size);
// True only when the record's signature is a valid Ed25519 signature of
// signed_message(record.build, file) under the key (key_size raw bytes).
bool verify(const record& signed_build, const unsigned char* file, std::size_t size, const unsigned char* key);

}  // namespace update_signature
