/*
 * Cuts a stream fed in arbitrary pieces into units whose borders the virtual methods decide.
 * InputData first completes a unit the subclass is gathering, then one pending in the buffer, then
 * cuts further units in a loop and moves the unfinished rest to the start of the buffer. m_need
 * carries the length of an unfinished unit to the next input, while m_held and m_gathered tell
 * whether its bytes lie here or with the subclass.
 */
#include "base/DataParser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

constexpr int kInitialCapacity = 4096;
constexpr int kHeadroom = 4096;

}  // namespace

// The spare bytes take the NUL that InputData writes at m_held, which may equal the capacity.
// kInitialCapacity must match the initial m_capacity.
CDataParser::CDataParser(IDataParserUser* user, int max)
    : m_user(user), m_max(max), m_buffer(new char[kInitialCapacity + 4]())
{
}

CDataParser::~CDataParser()
{
    delete[] m_buffer;
}

void CDataParser::Reset()
{
    m_held = 0;
    m_need = 0;
    m_gathered = 0;
    std::memset(m_buffer, 0, static_cast<std::size_t>(m_capacity));
    ++m_resets;
}

int CDataParser::GetUnitLength(const char*, int n)
{
    return n;
}

int CDataParser::FindUnitStart(const char*, int n)
{
    return n;
}

int CDataParser::OnUnit(const char*, int)
{
    return 0;
}

int CDataParser::BeginUnit(int, const char*, int)
{
    return 0;
}

int CDataParser::GatherUnit(const char*, int)
{
    return 0;
}

int CDataParser::Fail(int result)
{
    Reset();
    return result;
}

// With capacity 4096, 3000 bytes held, 2000 arriving and a pending unit of 10000, total is 5000,
// doubling gives 8192 and the new capacity is 8192 + 4096 = 12288.
int CDataParser::Grow(std::int64_t total)
{
    // The buffer follows the bytes that arrived, never the length a header merely declares: a peer
    // that sends headers and then nothing holds no more memory than it sent. It doubles, so a large
    // unit costs few copies, but never beyond the pending unit (or max while no length is known).
    const std::int64_t limit = m_need > 0 ? (m_need > total ? m_need : total) : m_max;
    const std::int64_t doubled = 2 * static_cast<std::int64_t>(m_capacity);
    const std::int64_t target = std::max(total, std::min(doubled, limit));
    const std::int64_t wanted = target + kHeadroom;
    // The capacity is an int32 and the block carries 8 spare bytes.
    char* block = wanted <= INT_MAX - 8 ? new (std::nothrow) char[static_cast<std::size_t>(wanted) + 8] : nullptr;
    if (!block) {
        const int reported = wanted <= INT_MAX ? static_cast<int>(wanted) : INT_MAX;
        if (m_user)
            m_user->OnDPError(this, DP_ERR_NO_MEMORY, reported);
        return Fail(DP_NO_MEMORY);
    }
    // Copied before the old block is freed; after a failed allocation the old block is still in
    // place for Reset to clear.
    std::memcpy(block, m_buffer, static_cast<std::size_t>(m_held));
    std::memset(block + m_held, 0, static_cast<std::size_t>(wanted) + 8 - static_cast<std::size_t>(m_held));
    delete[] m_buffer;
    m_buffer = block;
    m_capacity = static_cast<int>(wanted);
    return 0;
}

int CDataParser::InputData(const char* data, int n)
{
    if (!data || n <= 0)
        return 0;
    // Summed in 64 bits, since the ints could overflow before the check against max.
    const std::int64_t all = static_cast<std::int64_t>(m_held) + m_gathered + n;
    if (all > m_max) {
        if (m_user)
            m_user->OnDPError(this, DP_ERR_TOO_LARGE, all <= INT_MAX ? static_cast<int>(all) : INT_MAX);
        return Fail(DP_TOO_LARGE);
    }
    const std::uint32_t resets = m_resets;
    if (m_gathered > 0) {
        // With 600 of 1000 bytes gathered and 500 arriving, 400 finish the unit and the other 100
        // are parsed below as new stream.
        const int take = std::min(n, m_need - m_gathered);
        if (GatherUnit(data, take) < 0) {
            if (m_user)
                m_user->OnDPError(this, DP_ERR_NO_MEMORY, m_gathered + take);
            return Fail(DP_NO_MEMORY);
        }
        if (m_resets != resets)
            return 0;
        // Added only after GatherUnit, which reads the earlier count through UnitGathered.
        m_gathered += take;
        if (m_gathered < m_need)
            return 0;
        m_gathered = 0;
        m_need = 0;
        data += take;
        n -= take;
        if (n == 0)
            return 0;
    }
    const std::int64_t total = static_cast<std::int64_t>(m_held) + n;
    // Room is made even when data will be parsed in place, because an unfinished rest of it must
    // fit the buffer at the end.
    if (total > m_capacity) {
        const int grown = Grow(total);
        if (grown < 0)
            return grown;
    }
    // The pending length is already known, so the bytes are appended without asking GetUnitLength
    // again.
    if (total < m_need) {
        std::memcpy(m_buffer + m_held, data, static_cast<std::size_t>(n));
        m_held += n;
        return 0;
    }

    const char* range = data;
    int remaining = n;
    const bool buffered = m_held > 0;
    if (buffered) {
        std::memcpy(m_buffer + m_held, data, static_cast<std::size_t>(n));
        m_held += n;
        m_buffer[m_held] = '\0';
        range = m_buffer;
        remaining = m_held;
    }

    // Past the check above, the buffer holds at least m_need bytes, so the pending unit is whole.
    if (m_need > 0) {
        if (OnUnit(range, m_need) < 0)
            return Fail(DP_PENDING_REFUSED);
        if (m_resets != resets)
            return 0;
        range += m_need;
        remaining -= m_need;
        m_need = 0;
    }

    while (remaining > 0) {
        const int length = GetUnitLength(range, remaining);
        if (length > 0) {
            if (length > m_max) {
                if (m_user)
                    m_user->OnDPError(this, DP_ERR_TOO_LARGE, buffered ? m_held : n);
                return Fail(DP_TOO_LARGE);
            }
            // Set before BeginUnit so that UnitLength answers there, and left set on break so that
            // the next input knows the length.
            m_need = length;
            if (length > remaining) {
                const int taken = BeginUnit(length, range, remaining);
                if (taken < 0) {
                    if (m_user)
                        m_user->OnDPError(this, DP_ERR_NO_MEMORY, remaining);
                    return Fail(DP_NO_MEMORY);
                }
                if (taken > 0) {
                    m_gathered = remaining;
                    remaining = 0;
                }
                break;
            }
            if (OnUnit(range, length) < 0)
                return Fail(DP_UNIT_REFUSED);
            if (m_resets != resets)
                return 0;
            range += length;
            remaining -= length;
            m_need = 0;
        } else if (length == 0) {
            // The rest is kept with m_need at 0, so the next input asks for the length again from
            // the same start.
            break;
        } else {
            // Without an owner the answer counts as 0 and the parser goes on skipping.
            const int answer = m_user ? m_user->OnDPError(this, DP_ERR_NO_UNIT_START, length) : 0;
            if (answer < 0)
                return Fail(DP_NO_UNIT_START);
            if (m_resets != resets)
                return 0;
            const int skip = FindUnitStart(range, remaining);
            if (skip < 0 || skip > remaining)
                return Fail(DP_BAD_SKIP);
            if (skip == 0)
                break;
            range += skip;
            remaining -= skip;
        }
    }

    // The range may lie inside m_buffer and overlap its start, hence memmove.
    if (remaining > 0)
        std::memmove(m_buffer, range, static_cast<std::size_t>(remaining));
    m_held = remaining;
    return 0;
}
