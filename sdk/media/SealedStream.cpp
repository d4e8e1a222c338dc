#include "media/SealedStream.h"

#include "media/STDStream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>

namespace {

constexpr int kBlock = 16;
constexpr int kLongestHeader = 24;
// A reading's history: none (the choice above the first body held has none before it), or two
// readings that became one.
constexpr int kNoChoice = -1;
constexpr int kTwo = -2;
// Bounds of what a stream whose readings do not come down to one may make this class hold and
// work through for each body: the readings that each read the bytes in a way of their own (real
// streams cut in pieces of a hundred bytes keep below a hundred), the ranges, and the choices of
// the readings left.
constexpr std::size_t kMostReadings = 256;
static_assert(CSealedStream::kMostWorkPerByte.readingSteps == kMostReadings + 17 &&
                  CSealedStream::kMostWorkPerByte.readingsMade == kMostReadings + 4 &&
                  CSealedStream::kMostWorkPerByte.choicesWalked == 2 * (kMostReadings + 4) + 1,
              "the bounds of the work for a byte follow from the readings a body may leave");
constexpr std::size_t kMostChoices = std::size_t{1} << 16;
// Bodies held, one choice each per reading: a 4 MB unit in pieces of 256 bytes.
constexpr std::size_t kMostBodies = 16384;

}  // namespace

struct CSealedStream::SReading {
    int need = 0;  // payload bytes of the current unit still to come; 0: reading a header
    int headHave = 0;
    unsigned char head[kLongestHeader] = {};
    int history = kNoChoice;  // its last choice, kNoChoice or kTwo

    // Where the reading stands: two readings that stand alike read everything after alike.
    bool operator<(const SReading& other) const
    {
        return std::tie(need, headHave) < std::tie(other.need, other.headHave) ||
            (need == other.need && headHave == other.headHave &&
             std::memcmp(head, other.head, static_cast<std::size_t>(headHave)) < 0);
    }
    bool StandsAs(const SReading& other) const
    {
        return need == other.need && headHave == other.headHave &&
            std::memcmp(head, other.head, static_cast<std::size_t>(headHave)) == 0;
    }
};

struct CSealedStream::SChoice {
    int previous;  // the choice for the body before, or kNoChoice
    int zeros;  // zeros of the data after the body's core (and those of blank bodies after it)
    // The choices for the next body that readings hold, or 1 for the choice a reading holds as its
    // last, and the exclusive or of their indexes + 1: the one when there is one.
    int holders;
    int after;
};

CSealedStream::CSealedStream(int maxUnit) : m_maxUnit(maxUnit)
{
    Reset();
}

CSealedStream::~CSealedStream() = default;

void CSealedStream::Reset()
{
    Fail(0);
    m_choices.push_back(SChoice{kNoChoice, 0, 1, 0});
    m_top = 0;
    SReading first;
    first.history = m_top;
    m_readings.assign(1, first);
}

int CSealedStream::Fail(int code)
{
    m_failed = code;
    m_readings.clear();
    m_ranges.clear();
    m_next.clear();
    m_nextRanges.clear();
    m_choices.clear();
    m_free.clear();
    NewIndex();
    m_top = kNoChoice;
    m_held.clear();
    m_bodyEnds.clear();
    return code;
}

bool CSealedStream::Advance(SReading& reading, const unsigned char* data, int n)
{
    while (n > 0) {
        ++m_work.readingSteps;
        if (reading.need > 0) {
            const int take = std::min(reading.need, n);
            reading.need -= take;
            data += take;
            n -= take;
            continue;
        }
        const unsigned char byte = *data++;
        --n;
        const int at = reading.headHave;
        const bool fits = at < 2 ? byte == 0 : at == 2 ? byte == 1 : at > 3 || CSTDStream::IsUnitCode(byte);
        if (!fits)
            return false;
        reading.head[reading.headHave++] = byte;
        if (reading.headHave < 4 || reading.headHave < CSTDStream::UnitHeaderSize(reading.head[3]))
            continue;
        const int payload = CSTDStream::UnitPayloadLength(reading.head);
        if (payload > m_maxUnit - reading.headHave)
            return false;
        reading.need = payload;
        reading.headHave = 0;
    }
    return true;
}

namespace {

std::uint64_t ChoiceKey(int previous, int zeros)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(previous)) << 32 | static_cast<std::uint32_t>(zeros);
}

std::size_t IndexPlace(std::uint64_t key, std::size_t places)
{
    const std::uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed ^ mixed >> 29) & (places - 1);
}

}  // namespace

int CSealedStream::Choice(int previous, int zeros)
{
    // At most half the places in use: a search ends soon at an empty one.
    if (2 * (m_made.size() + 1) > m_index.size())
        GrowIndex();
    const std::uint64_t key = ChoiceKey(previous, zeros);
    for (std::size_t at = IndexPlace(key, m_index.size());; at = (at + 1) & (m_index.size() - 1)) {
        SIndexSlot& slot = m_index[at];
        if (slot.stamp == m_indexStamp && slot.key == key)
            return slot.index;
        if (slot.stamp != m_indexStamp) {
            int index = 0;
            if (m_free.empty()) {
                index = static_cast<int>(m_choices.size());
                m_choices.push_back(SChoice{previous, zeros, 0, 0});
            } else {
                index = m_free.back();
                m_free.pop_back();
                m_choices[static_cast<std::size_t>(index)] = SChoice{previous, zeros, 0, 0};
            }
            slot = SIndexSlot{key, index, m_indexStamp};
            m_made.push_back(index);
            return index;
        }
    }
}

void CSealedStream::NewIndex()
{
    m_made.clear();
    if (++m_indexStamp == 0) {
        for (SIndexSlot& slot : m_index)
            slot.stamp = 0;
        m_indexStamp = 1;
    }
}

void CSealedStream::GrowIndex()
{
    m_index.assign(std::max<std::size_t>(64, 2 * m_index.size()), SIndexSlot{0, 0, 0});
    m_indexStamp = 1;
    for (const int index : m_made) {
        const SChoice& choice = m_choices[static_cast<std::size_t>(index)];
        const std::uint64_t key = ChoiceKey(choice.previous, choice.zeros);
        std::size_t at = IndexPlace(key, m_index.size());
        while (m_index[at].stamp == m_indexStamp)
            at = (at + 1) & (m_index.size() - 1);
        m_index[at] = SIndexSlot{key, index, m_indexStamp};
    }
}

void CSealedStream::Hold(const std::vector<SReading>& kept, const std::vector<SReading>& left)
{
    // A choice made for this body is held by the one reading that kept it, if any.
    for (const SReading& reading : kept) {
        if (reading.history < 0)
            continue;
        SChoice& choice = m_choices[static_cast<std::size_t>(reading.history)];
        if (choice.holders++ == 0 && choice.previous >= 0) {
            SChoice& before = m_choices[static_cast<std::size_t>(choice.previous)];
            ++before.holders;
            before.after ^= reading.history + 1;
        }
    }
    for (const int index : m_made)
        if (m_choices[static_cast<std::size_t>(index)].holders == 0)
            m_free.push_back(index);
    for (const SReading& reading : left)
        if (reading.history >= 0)
            LetGo(reading.history);
}

void CSealedStream::LetGo(int index)
{
    // Up the chain, each choice that no reading holds any more is free.
    for (;;) {
        ++m_work.choicesWalked;
        SChoice& choice = m_choices[static_cast<std::size_t>(index)];
        if (--choice.holders > 0 || index == m_top)
            return;
        const int previous = choice.previous;
        m_free.push_back(index);
        if (previous < 0)
            return;
        m_choices[static_cast<std::size_t>(previous)].after ^= index + 1;
        index = previous;
    }
}

void CSealedStream::Branch(SReading reading, int zeros, int blank)
{
    static const unsigned char zero = 0;
    const int before = reading.history;
    // A reading that is two and stays in its unit's payload through the zeros is a range of needs
    // at once: one entry, not one for each count of zeros.
    if (before == kTwo && reading.need >= zeros) {
        m_nextRanges.push_back(SRange{reading.need - zeros + 1, reading.need});
        return;
    }
    // k of the zeros are data, the other zeros - k padding: at least one.
    for (int k = 0; k < zeros; ++k) {
        if (k > 0 && !Advance(reading, &zero, 1))
            return;
        if (before == kTwo)
            reading.history = kTwo;
        else if (blank >= 0)
            reading.history = Choice(m_choices[static_cast<std::size_t>(before)].previous,
                                     m_choices[static_cast<std::size_t>(before)].zeros + blank + k);
        else
            reading.history = Choice(before, k);
        ++m_work.readingsMade;
        m_next.push_back(reading);
    }
}

int CSealedStream::Spread(const SRange& range, const unsigned char* core, int length, int zeros)
{
    // Readings whose unit goes on past the core, and then through k of the zeros: needs from
    // a - (zeros - 1) to b stay in the payload; those that reach its end there read up to two zeros
    // of the next header (a third would be no header).
    const int top = zeros - 1;
    const int low = std::max(range.low, length + 1);
    int into = 0;
    if (low <= range.high) {
        const int a = low - length;
        const int b = range.high - length;
        m_nextRanges.push_back(SRange{std::max(1, a - top), b});
        into = std::clamp(top - a + 1, 0, 3);
    }
    // Readings whose unit ends inside the core: the next header starts there.
    const int last = std::min(range.high, length);
    for (int n = range.low; n <= last; ++n) {
        ++m_work.readingSteps;
        if (n < length && core[n] != 0)
            continue;
        SReading reading;
        reading.history = kTwo;
        if (FollowOnce(reading, core, n, length))
            Branch(reading, zeros, -1);
    }
    return into;
}

bool CSealedStream::FollowOnce(SReading& reading, const unsigned char* core, int at, int length)
{
    for (;;) {
        if (reading.need == 0 && reading.headHave == 0) {
            if (m_followed[static_cast<std::size_t>(at)] != 0)
                return false;
            m_followed[static_cast<std::size_t>(at)] = 1;
        }
        if (at == length)
            return true;
        // A payload at once, a header byte by byte, so that every header start is seen.
        const int step = reading.need > 0 ? std::min(reading.need, length - at) : 1;
        if (!Advance(reading, core + at, step))
            return false;
        at += step;
    }
}

void CSealedStream::MergeAlike()
{
    std::sort(m_next.begin(), m_next.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_next.size(); ++i) {
        if (kept == 0 || !m_next[kept - 1].StandsAs(m_next[i])) {
            m_next[kept++] = m_next[i];
        } else if (m_next[i].history != m_next[kept - 1].history) {
            // Equal choices are the same bytes; other choices are other bytes.
            m_next[kept - 1].history = kTwo;
        }
    }
    m_next.resize(kept);
    // Payload readings that are two join the ranges; a single one at a need of a range is two.
    kept = 0;
    for (std::size_t i = 0; i < m_next.size(); ++i) {
        if (m_next[i].need > 0 && m_next[i].history == kTwo)
            m_nextRanges.push_back(SRange{m_next[i].need, m_next[i].need});
        else
            m_next[kept++] = m_next[i];
    }
    m_next.resize(kept);
    std::sort(m_nextRanges.begin(), m_nextRanges.end(), [](const SRange& x, const SRange& y) { return x.low < y.low; });
    kept = 0;
    for (std::size_t i = 0; i < m_nextRanges.size(); ++i) {
        if (kept > 0 && m_nextRanges[i].low <= m_nextRanges[kept - 1].high + 1)
            m_nextRanges[kept - 1].high = std::max(m_nextRanges[kept - 1].high, m_nextRanges[i].high);
        else
            m_nextRanges[kept++] = m_nextRanges[i];
    }
    m_nextRanges.resize(kept);
    const auto inRange = [this](const SReading& r) {
        if (r.need == 0)
            return false;
        const auto after = std::upper_bound(m_nextRanges.begin(), m_nextRanges.end(), r.need,
                                            [](int need, const SRange& range) { return need < range.low; });
        return after != m_nextRanges.begin() && std::prev(after)->high >= r.need;
    };
    m_next.erase(std::remove_if(m_next.begin(), m_next.end(), inRange), m_next.end());
}

int CSealedStream::Input(const char* body, int length, std::string& out)
{
    if (m_failed != 0)
        return m_failed;
    if (body == nullptr || length <= 0 || length % kBlock != 0)
        return FailAgreed(out);
    const auto* bytes = reinterpret_cast<const unsigned char*>(body);
    int zeros = 0;
    while (zeros < kBlock && bytes[length - 1 - zeros] == 0)
        ++zeros;
    // The cipher always pads: a body without a zero at its end was not sealed so.
    if (zeros == 0)
        return FailAgreed(out);
    const int core = length - zeros;
    // A core of zeros only (or none) adds to the zeros of the body before: however its own zeros
    // and those are counted, the bytes are the same.
    const bool blank = std::all_of(bytes, bytes + core, [](unsigned char b) { return b == 0; });
    const bool joined = blank && !m_bodyEnds.empty();
    if (!joined &&
        (m_held.size() + static_cast<std::size_t>(core) > 2 * static_cast<std::size_t>(m_maxUnit) ||
         m_bodyEnds.size() >= kMostBodies))
        return Fail(SEALED_TOO_MUCH);
    m_next.clear();
    m_nextRanges.clear();
    NewIndex();
    for (SReading reading : m_readings)
        if (Advance(reading, bytes, core))
            Branch(reading, zeros, joined ? core : -1);
    if (!m_ranges.empty())
        m_followed.assign(static_cast<std::size_t>(core) + 1, 0);
    // The readings of every range that end their unit among the zeros start the next header alike:
    // each count of its zeros is one reading, however many ranges reach it.
    int into = 0;
    for (const SRange& range : m_ranges)
        into = std::max(into, Spread(range, bytes, core, zeros));
    for (int have = 0; have < into; ++have) {
        ++m_work.readingsMade;
        SReading reading;
        reading.headHave = have;
        reading.history = kTwo;
        m_next.push_back(reading);
    }
    MergeAlike();
    if (m_next.empty() && m_nextRanges.empty())
        return FailAgreed(out);
    if (m_next.size() > kMostReadings || m_nextRanges.size() > kMostReadings)
        return Fail(SEALED_TOO_MUCH);
    Hold(m_next, m_readings);
    m_readings.swap(m_next);
    m_ranges.swap(m_nextRanges);
    if (!joined) {
        m_held.append(body, static_cast<std::size_t>(core));
        m_bodyEnds.push_back(static_cast<int>(m_held.size()));
    }
    if (m_choices.size() - m_free.size() > kMostChoices)
        return Fail(SEALED_TOO_MUCH);
    // Whichever reading is the stream's, it read the bytes before in two ways.
    if (std::all_of(m_readings.begin(), m_readings.end(), [](const SReading& r) { return r.history == kTwo; }))
        return Fail(SEALED_TWO_READINGS);
    WriteAgreed(out);
    return 0;
}

int CSealedStream::Finish(std::string& out)
{
    if (m_failed != 0)
        return m_failed;
    // Readings in a unit's payload, those of the ranges too, do not end with a whole unit.
    const auto endsWhole = [](const SReading& r) { return r.need == 0 && r.headHave == 0; };
    const auto whole = std::find_if(m_readings.begin(), m_readings.end(), endsWhole);
    if (whole == m_readings.end())
        return FailAgreed(out);
    // A stream cut inside its last unit is one of the readings left, as much as one that ends with
    // a whole unit: a unit that some reading does not hold whole is no frame, wherever the zeros
    // came from that complete it in another. The stream is read whole only when one reading ends
    // with a whole unit and every other took the same zeros but after the last body, where they
    // only start the next unit's header.
    const SReading last = *whole;
    const auto after = [&](const SReading& r) {
        if (&r == &*whole)
            return true;
        if (r.history == kTwo)
            return false;
        const SChoice& mine = m_choices[static_cast<std::size_t>(r.history)];
        const SChoice& its = m_choices[static_cast<std::size_t>(last.history)];
        return mine.previous == its.previous && mine.previous >= 0 && mine.zeros > its.zeros;
    };
    if (last.history == kTwo || !m_ranges.empty() || !std::all_of(m_readings.begin(), m_readings.end(), after)) {
        WriteAgreed(out);
        return Fail(SEALED_TWO_READINGS);
    }
    for (const SReading& reading : m_readings)
        if (&reading != &*whole)
            LetGo(reading.history);
    m_readings.assign(1, last);
    WriteAgreed(out);
    return 0;
}

int CSealedStream::FailAgreed(std::string& out)
{
    WriteAgreed(out);
    return Fail(SEALED_NO_READING);
}

void CSealedStream::WriteAgreed(std::string& out)
{
    if (!m_ranges.empty() || m_readings.empty() ||
        std::any_of(m_readings.begin(), m_readings.end(), [](const SReading& r) { return r.history == kTwo; }))
        return;
    // Every reading's choices go on from the top: they all took a body below it alike while only
    // one choice for it is held. Out go those bodies with their zeros, and the next body's core:
    // every reading holds it. The choices taken become the top one by one, freeing the one above.
    const std::size_t bodies = m_bodyEnds.size();
    std::size_t agreed = 0;
    int from = 0;
    for (; agreed < bodies && m_choices[static_cast<std::size_t>(m_top)].holders == 1; ++agreed) {
        ++m_work.choicesWalked;
        const int next = m_choices[static_cast<std::size_t>(m_top)].after - 1;
        m_free.push_back(m_top);
        m_top = next;
        SChoice& top = m_choices[static_cast<std::size_t>(m_top)];
        top.previous = kNoChoice;
        out.append(m_held, static_cast<std::size_t>(from), static_cast<std::size_t>(m_bodyEnds[agreed] - from));
        out.append(static_cast<std::size_t>(top.zeros), '\0');
        from = m_bodyEnds[agreed];
    }
    if (agreed < bodies) {
        out.append(m_held, static_cast<std::size_t>(from), static_cast<std::size_t>(m_bodyEnds[agreed] - from));
        from = m_bodyEnds[agreed];
    }
    m_held.erase(0, static_cast<std::size_t>(from));
    m_bodyEnds.erase(m_bodyEnds.begin(), m_bodyEnds.begin() + static_cast<std::ptrdiff_t>(agreed));
    for (int& end : m_bodyEnds)
        end -= from;
}

const char* CSealedStream::Reason(int code)
{
    switch (code) {
    case SEALED_NO_READING:
        return "no reading of the frame stream fits its bytes";
    case SEALED_TWO_READINGS:
        return "two readings of the frame stream fit its bytes alike";
    case SEALED_TOO_MUCH:
        return "the readings of the frame stream do not come down to one within the bounds";
    case SEALED_RAW:
        return "raw blocks carry no lengths to tell the data from the padding";
    default:
        return "";
    }
}
