// The 32-bit handle that names an SDK object (or a registered message) instead of a pointer:
// slot (bits 0-19), the slot's generation at registration (20-27), table number (28-30), flag (31).
#pragma once

#include <cstdint>

class XHandle {
public:
    static constexpr std::int32_t kDefault = 0x7FFFFFFF;

    XHandle() = default;
    XHandle(std::int32_t value) : m_value(value) { }
    XHandle& operator=(std::int32_t value)
    {
        m_value = value;
        return *this;
    }

    static XHandle Make(int slot, int generation, int table)
    {
        return XHandle(static_cast<std::int32_t>((static_cast<std::uint32_t>(slot) & 0xFFFFFu) |
                                                 ((static_cast<std::uint32_t>(generation) & 0xFFu) << 20) |
                                                 ((static_cast<std::uint32_t>(table) & 7u) << 28)));
    }

    void Reset() { m_value = kDefault; }
    operator std::int32_t() const { return m_value; }
    std::int32_t Value() const { return m_value; }

    int Slot() const { return static_cast<int>(static_cast<std::uint32_t>(m_value) & 0xFFFFFu); }
    int Generation() const { return static_cast<int>((static_cast<std::uint32_t>(m_value) >> 20) & 0xFFu); }
    int Table() const { return static_cast<int>((static_cast<std::uint32_t>(m_value) >> 28) & 7u); }
    int Flag() const { return static_cast<int>(static_cast<std::uint32_t>(m_value) >> 31); }

private:
    std::int32_t m_value = kDefault;
};
