// Fixed-size hardware addresses: the generic N-byte value and the six-byte MAC address that
// identifies a device across discovery, identification and the device table.
#pragma once

#include <QMetaType>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class mac;

template <std::size_t N>
class generic_address {
public:
    generic_address() = default;
    generic_address(const generic_address&) = default;
    generic_address& operator=(const generic_address&) = default;
    virtual ~generic_address() = default;

    virtual QString to_string() const = 0;

    bool is_null() const
    {
        for (auto b : bytes) {
            if (b != 0) {
                return false;
            }
        }
        return true;
    }

    std::string to_std_string() const { return to_string().toStdString(); }

    // Takes over the bytes of a MAC address (only meaningful for six-byte addresses).
    void from_mac(const mac& address);

    // Unsigned byte-wise ordering from the first byte, so addresses can key ordered maps.
    bool operator<(const generic_address& other) const { return bytes < other.bytes; }
    bool operator==(const generic_address& other) const { return bytes == other.bytes; }
    bool operator!=(const generic_address& other) const { return bytes != other.bytes; }

    std::array<std::uint8_t, N> bytes{};
};

class mac : public generic_address<6> {
public:
    mac() = default;
    mac(const mac&) = default;
    mac& operator=(const mac&) = default;
    ~mac() override = default;

    // Reads "aa:bb:cc:dd:ee:ff" with any one-character separator; a text of 16 characters or
    // fewer gives the null address, a pair that is not hexadecimal gives a zero byte.
    explicit mac(const QString& text);
    explicit mac(const generic_address<6>& address);

    // Lower-case hexadecimal pairs joined by ":".
    QString to_string() const override;
};

template <std::size_t N>
void generic_address<N>::from_mac(const mac& address)
{
    static_assert(N == 6, "only a six-byte address can take a MAC address");
    bytes = address.bytes;
}

Q_DECLARE_METATYPE(mac)
