#include "media/SealedStream.h"

#include "media/STDStream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>

namespace {

constexpr int kBlock = 16;
constexpr int kLongestHeader = 24;
// The choice before the top: none.
constexpr int kNoChoice = -1;
// No place yet: a reading that has not begun a unit.
constexpr std::int64_t kNowhere = -1;
// Bounds of what a stream whose readings do not come down to one may make this class hold and
// work through for each body: the readings that each read the bytes in a way of their own (real
// streams cut in pieces of a hundred bytes keep below a hundred), the ranges, and the choices of
// the readings left.
constexpr std::size_t kMostReadings = 256;
// Readings of a body that are found alike by looking at each other rather than in a table.
constexpr std::size_t kFewReadings = 8;
// Steps up the chains, for each byte of a body, that finding where two readings parted may take.
constexpr int kMostMeetSteps = 16;
// The steps a body counts for the work done once for it, whatever it holds (its checks, the
// tables made ready, its core kept, what was agreed on written out): about 550 instructions, where
// a step through good H.264 in messages of 700 bytes averages about 75.
constexpr int kBodySteps = 8;
static_assert(kBodySteps <= kBlock, "a body is a block at least: its own steps are one a byte at most");
static_assert(CSealedStream::kMostWorkPerByte.readingSteps == kMostReadings + 19 &&
                  CSealedStream::kMostWorkPerByte.readingsMade == kMostReadings + 4 &&
                  CSealedStream::kMostWorkPerByte.choicesWalked == 2 * (kMostReadings + 4) + 1 + kMostMeetSteps,
              "the bounds of the work for a byte follow from the readings a body may leave");
constexpr std::size_t kMostChoices = std::size_t{1} << 16;
// Bodies held, one choice each per reading: a 4 MB unit in pieces of 256 bytes.
constexpr std::size_t kMostBodies = 16384;

// Drawn once a process, so that the sender of a stream cannot choose where its readings fall in
// the table that finds those that stand alike: a table that all of them share is a look for each
// reading only while they spread over it.
std::uint64_t StandingSalt()
{
    static const std::uint64_t salt = [] {
        try {
            std::random_device device;
            return static_cast<std::uint64_t>(device()) << 32 | device();
        } catch (...) {
            // No source of randomness: the readings still find each other, in more looks at worst.
            return std::uint64_t{0x2545F4914F6CDD1D};
        }
    }();
    return salt;
}

}  // namespace

struct CSealedStream::SReading {
    int need = 0;  // payload bytes of the current unit still to come; 0: reading a header
    int headHave = 0;
    unsigned char head[kLongestHeader] = {};  // the header bytes read, zeros after them
    // Its last choice; for a reading whose bytes are lost since then (two readings that read them
    // differently became one), the last choice the two read alike.
    int history = kNoChoice;
    bool lost = false;
    // A choice of its chain that decides its bytes up to where its current unit began, and how far
    // below the top that choice was (one at or above the top since is the top).
    int unitChoice = kNoChoice;
    int unitDepth = -1;
    // Places among the bytes of the bodies: where its current unit began (the last one, between
    // units), and where the last two whole headers it read began, the second one the place the
    // first one's length pointed to.
    std::int64_t unitStart = kNowhere;
    std::int64_t lastWhole = kNowhere;
    std::int64_t prevWhole = kNowhere;
};

// Two readings that stand alike read everything after alike. Readings are ordered by their need,
// then by the count of header bytes read and those bytes, which a reading keeps zero beyond the
// count: here in a few words, compared without a call.
struct CSealedStream::SStanding {
    std::uint64_t place;  // need and header bytes read
    std::uint64_t head[3];
    std::uint32_t index;  // of the reading

    SStanding(const SReading& reading, std::size_t at)
        : place(static_cast<std::uint64_t>(reading.need) << 32 | static_cast<std::uint32_t>(reading.headHave)),
          index(static_cast<std::uint32_t>(at))
    {
        static_assert(sizeof head == sizeof reading.head, "a header's bytes in three words");
        std::memcpy(head, reading.head, sizeof head);
    }
    bool operator<(const SStanding& other) const
    {
        return place < other.place || (place == other.place && std::memcmp(head, other.head, sizeof head) < 0);
    }
    bool StandsAs(const SStanding& other) const
    {
        return place == other.place && head[0] == other.head[0] && head[1] == other.head[1] && head[2] == other.head[2];
    }
    std::size_t Hash() const
    {
        constexpr std::uint64_t mix = 0x9E3779B97F4A7C15ull;
        std::uint64_t h = (StandingSalt() ^ place) * mix;
        h = (h ^ h >> 29 ^ head[0]) * mix;
        h = (h ^ h >> 29 ^ head[1]) * mix;
        h = (h ^ h >> 29 ^ head[2]) * mix;
        return static_cast<std::size_t>(h ^ h >> 32);
    }
};

struct CSealedStream::SChoice {
    int previous;  // the choice for the body before, or kNoChoice
    int zeros;  // zeros of the data after the body's core (and those of blank bodies after it)
    // The choices for the next body that readings hold, or 1 for the choice a reading holds as its
    // last, and the exclusive or of their indexes + 1: the one when there is one.
    int holders;
    int after;
    std::uint64_t key = 0;
    int depth = 0;
    // A choice that reads anew, right below the top: the place among the cores held where its bytes
    // go on, the count of the body held there, and the zeros of a header before them.
    bool anew = false;
    std::int64_t place = 0;
    std::int64_t body = 0;
    int lead = 0;
};

CSealedStream::CSealedStream(int maxUnit) : m_maxUnit(maxUnit)
{
    Reset();
}

CSealedStream::~CSealedStream() = default;

void CSealedStream::Reset()
{
    Fail(0);
    m_losses.clear();
    m_written = 0;
    m_choices.push_back(SChoice{kNoChoice, 0, 1, 0});
    m_top = 0;
    SReading first;
    first.history = m_top;
    m_readings.assign(1, first);
}

void CSealedStream::DropHeld()
{
    // A reader that failed holds nothing: it told what it held as it failed.
    if (m_failed == 0)
        Fail(SEALED_DROPPED);
    std::vector<SLoss> losses = TakeLosses();
    Reset();
    m_losses = std::move(losses);
}

std::vector<CSealedStream::SLoss> CSealedStream::TakeLosses()
{
    std::vector<SLoss> losses;
    losses.swap(m_losses);
    return losses;
}

int CSealedStream::Fail(int code)
{
    // A reader that fails, or is dropped, passes over what it held: a loss for that reason.
    if (code < 0) {
        const std::size_t told = m_losses.size();
        Lose(HeldSize());
        if (m_losses.size() > told)
            m_losses.back().reason = code;
    }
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
    m_heldFrom = 0;
    m_bodyEnds.clear();
    m_bodyFirst = 0;
    m_heldBase = 0;
    m_bodies = 0;
    m_raw = 0;
    m_staged.clear();
    m_stageNeed = 0;
    m_stageHave = 0;
    return code;
}

bool CSealedStream::Advance(SReading& reading, const unsigned char* data, int n, std::int64_t raw)
{
    for (int at = 0; at < n;) {
        ++m_work.readingSteps;
        if (reading.need > 0) {
            const int take = std::min(reading.need, n - at);
            reading.need -= take;
            at += take;
            continue;
        }
        const unsigned char byte = data[at];
        if (reading.headHave == 0) {
            reading.unitStart = raw + at;
            reading.unitChoice = reading.history;
            reading.unitDepth = reading.history >= 0 ? m_choices[static_cast<std::size_t>(reading.history)].depth : -1;
        }
        ++at;
        const int have = reading.headHave;
        const bool fits = have < 2 ? byte == 0 : have == 2 ? byte == 1 : have > 3 || CSTDStream::IsUnitCode(byte);
        if (!fits)
            return false;
        reading.head[reading.headHave++] = byte;
        if (reading.headHave < 4 || reading.headHave < CSTDStream::UnitHeaderSize(reading.head[3]))
            continue;
        const int payload = CSTDStream::UnitPayloadLength(reading.head);
        if (payload > m_maxUnit - reading.headHave)
            return false;
        reading.need = payload;
        // No byte of a header but those read: where a reading stands is its need and its bytes.
        std::memset(reading.head, 0, static_cast<std::size_t>(reading.headHave));
        reading.headHave = 0;
        reading.prevWhole = reading.lastWhole;
        reading.lastWhole = reading.unitStart;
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
    return Find(ChoiceKey(previous, zeros), previous, zeros);
}

int CSealedStream::Anew(bool next, bool blank, int at, int lead, int from)
{
    // Keys apart from those of the choices of zeros (whose second half is a count): one for each
    // place of this body's core, and one for each count of a header's zeros before the next
    // body's, below each choice that readings read alike.
    const int mark = -1 - (at * 8 + lead * 2 + (next ? 1 : 0));
    const int index = Find(ChoiceKey(from, mark), from, 0);
    SChoice& choice = m_choices[static_cast<std::size_t>(index)];
    if (!choice.anew) {
        choice.anew = true;
        choice.place = HeldEnd() + at;
        choice.body = m_bodies + (next && !blank ? 1 : 0);
        choice.lead = lead;
    }
    return index;
}

int CSealedStream::Anchor(const SReading& reading) const
{
    // A reading that has begun no unit since it read anew: its own choice.
    if (reading.lost || reading.unitChoice == kNoChoice)
        return reading.history;
    return reading.unitDepth > m_choices[static_cast<std::size_t>(m_top)].depth ? reading.unitChoice : m_top;
}

int CSealedStream::Meet(int a, int b)
{
    while (a != b) {
        if (a < 0 || b < 0 || m_walkLeft <= 0)
            return m_top;
        --m_walkLeft;
        ++m_work.choicesWalked;
        if (m_choices[static_cast<std::size_t>(a)].depth >= m_choices[static_cast<std::size_t>(b)].depth)
            a = m_choices[static_cast<std::size_t>(a)].previous;
        else
            b = m_choices[static_cast<std::size_t>(b)].previous;
    }
    return a;
}

int CSealedStream::Find(std::uint64_t key, int previous, int zeros)
{
    // At most half the places in use: a search ends soon at an empty one.
    if (2 * (m_made.size() + 1) > m_index.size())
        GrowIndex();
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
            m_choices[static_cast<std::size_t>(index)].key = key;
            m_choices[static_cast<std::size_t>(index)].depth =
                previous >= 0 ? m_choices[static_cast<std::size_t>(previous)].depth + 1 : 0;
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
        const std::uint64_t key = m_choices[static_cast<std::size_t>(index)].key;
        std::size_t at = IndexPlace(key, m_index.size());
        while (m_index[at].stamp == m_indexStamp)
            at = (at + 1) & (m_index.size() - 1);
        m_index[at] = SIndexSlot{key, index, m_indexStamp};
    }
}

void CSealedStream::Hold(int index)
{
    // A choice made for this body is held by the readings that kept it, and holds the one before
    // it: a choice to read anew made for this body too, once held, holds the one above it.
    if (m_choices[static_cast<std::size_t>(index)].holders++ > 0)
        return;
    for (int previous = m_choices[static_cast<std::size_t>(index)].previous; previous >= 0;
         previous = m_choices[static_cast<std::size_t>(index)].previous) {
        SChoice& before = m_choices[static_cast<std::size_t>(previous)];
        before.after ^= index + 1;
        if (before.holders++ > 0)
            break;
        index = previous;
    }
}

void CSealedStream::HoldKept()
{
    for (const SReading& reading : m_next)
        if (reading.history >= 0)
            Hold(reading.history);
    for (const SRange& range : m_nextRanges)
        Hold(range.from);
    for (const int index : m_made)
        if (m_choices[static_cast<std::size_t>(index)].holders == 0)
            m_free.push_back(index);
    for (const SReading& reading : m_readings)
        if (reading.history >= 0)
            LetGo(reading.history);
    for (const SRange& range : m_ranges)
        LetGo(range.from);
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

void CSealedStream::Branch(SReading& reading, int zeros, int blank, int core)
{
    static const unsigned char zero = 0;
    const int before = reading.history;
    const std::int64_t raw = m_raw + core;
    // A reading whose bytes are lost and that stays in its unit's payload through the zeros is a
    // range of needs at once: one entry, not one for each count of zeros.
    if (reading.lost && reading.need >= zeros) {
        m_nextRanges.push_back(
            SRange{reading.need - zeros + 1, reading.need, reading.unitStart, before, reading.prevWhole});
        return;
    }
    const bool fresh = !reading.lost && m_choices[static_cast<std::size_t>(before)].anew;
    // The choice before these zeros: for a blank body that joins the one before, the choice before
    // that one's (the choice for it is made anew with the blank body's zeros).
    const int above = blank >= 0 && !reading.lost && !fresh && m_choices[static_cast<std::size_t>(before)].previous >= 0
        ? m_choices[static_cast<std::size_t>(before)].previous
        : before;
    if (reading.unitChoice == before && above != before) {
        reading.unitChoice = above;
        reading.unitDepth = m_choices[static_cast<std::size_t>(above)].depth;
    }
    // k of the zeros are data, the other zeros - k padding: at least one.
    for (int k = 0; k < zeros; ++k) {
        if (k > 0 && !Advance(reading, &zero, 1, raw + k - 1))
            return;
        // A unit begun among these zeros: its bytes before are those of the choice before.
        if (reading.unitStart >= raw) {
            reading.unitChoice = above;
            reading.unitDepth = m_choices[static_cast<std::size_t>(above)].depth;
        }
        if (reading.lost || (blank >= 0 && fresh)) {
            // Where the next header begins among these zeros, the reading reads anew from the next
            // body on; a reading that reads anew meets no byte of a blank body but a header's zeros.
            const int from = reading.lost ? before : m_choices[static_cast<std::size_t>(before)].previous;
            if (reading.need == 0 && reading.headHave <= 2) {
                SReading anew = reading;
                anew.lost = false;
                anew.history = Anew(true, blank >= 0, blank >= 0 ? 0 : core, reading.headHave, from);
                anew.unitChoice = kNoChoice;
                ++m_work.readingsMade;
                m_next.push_back(anew);
                continue;
            }
            if (!reading.lost)
                continue;
        } else if (blank >= 0) {
            reading.history = Choice(m_choices[static_cast<std::size_t>(before)].previous,
                                     m_choices[static_cast<std::size_t>(before)].zeros + blank + k);
        } else {
            reading.history = Choice(before, k);
        }
        ++m_work.readingsMade;
        m_next.push_back(reading);
    }
}

int CSealedStream::Spread(const SRange& range, const unsigned char* core, int length, int zeros, bool blank)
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
        m_nextRanges.push_back(SRange{std::max(1, a - top), b, range.start, range.from, range.before});
        into = std::clamp(top - a + 1, 0, 3);
    }
    // Readings whose unit ends inside the core: the next header starts there.
    const int last = std::min(range.high, length);
    for (int n = range.low; n <= last; ++n) {
        ++m_work.readingSteps;
        if (n < length && core[n] != 0)
            continue;
        // Its last unit is the range's.
        SReading reading;
        reading.history = range.from;
        reading.lost = true;
        reading.unitStart = range.start;
        reading.lastWhole = range.start;
        reading.prevWhole = range.before;
        StartAt(reading, core, n, length, zeros, blank);
    }
    return into;
}

void CSealedStream::StartAt(SReading reading, const unsigned char* core, int at, int length, int zeros, bool blank)
{
    // A header that begins inside the core of a body held is where the reading reads anew; one that
    // begins at its end, or in a blank body, does so at the zeros of the next header.
    if (at < length && !blank) {
        reading.history = Anew(false, false, at, 0, reading.history);
        reading.lost = false;
        reading.unitChoice = kNoChoice;
    }
    if (FollowOnce(reading, core, at, length))
        Branch(reading, zeros, blank ? length : -1, length);
}

void CSealedStream::FollowLost(SReading reading, const unsigned char* core, int length, int zeros, bool blank)
{
    for (int at = 0; at < length;) {
        if (reading.need == 0 && reading.headHave == 0) {
            StartAt(reading, core, at, length, zeros, blank);
            return;
        }
        const int step = reading.need > 0 ? std::min(reading.need, length - at) : 1;
        if (!Advance(reading, core + at, step, m_raw + at))
            return;
        at += step;
    }
    Branch(reading, zeros, blank ? length : -1, length);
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
        if (!Advance(reading, core + at, step, m_raw + at))
            return false;
        at += step;
    }
}

void CSealedStream::LetGoOfTheDisproved()
{
    // The latest place where a reading's last two whole headers but one began, and the next latest
    // of another reading's: no reading is shown wrong by itself.
    SReading* const next = m_next.data();
    const std::size_t count = m_next.size();
    std::int64_t latest = kNowhere;
    std::int64_t second = kNowhere;
    std::size_t whose = count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t at = next[i].prevWhole;
        if (at > latest) {
            second = latest;
            latest = at;
            whose = i;
        } else if (at > second) {
            second = at;
        }
    }
    if (latest == kNowhere)
        return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if ((i == whose ? second : latest) > next[i].unitStart)
            continue;
        if (kept != i)
            next[kept] = next[i];
        ++kept;
    }
    m_next.resize(kept);
    m_nextRanges.erase(std::remove_if(m_nextRanges.begin(), m_nextRanges.end(),
                                      [latest](const SRange& range) { return latest > range.start; }),
                       m_nextRanges.end());
}

void CSealedStream::JoinAlike()
{
    // Where there are more than a few, a table of places finds the readings that stand alike in
    // one look for each.
    const bool table = m_next.size() > kFewReadings;
    if (table && m_alike.size() < 2 * m_next.size()) {
        std::size_t places = 64;
        while (places < 2 * m_next.size())
            places *= 2;
        m_alike.assign(places, SAlikeSlot{0, 0});
        m_alikeStamp = 0;
    }
    if (table && ++m_alikeStamp == 0) {
        for (SAlikeSlot& slot : m_alike)
            slot.stamp = 0;
        m_alikeStamp = 1;
    }
    m_standings.clear();
    m_merged.clear();
    // The readings made one so far and the table's mask, kept here: asked of the vectors for each
    // reading, they cost as much as the look.
    std::size_t merged = 0;
    const std::size_t mask = m_alike.size() - 1;
    for (const SReading& other : m_next) {
        const SStanding standing(other, merged);
        std::size_t alike = merged;
        if (table) {
            std::size_t at = standing.Hash() & mask;
            while (m_alike[at].stamp == m_alikeStamp && !m_standings[m_alike[at].index].StandsAs(standing))
                at = (at + 1) & mask;
            if (m_alike[at].stamp == m_alikeStamp)
                alike = m_alike[at].index;
            else
                m_alike[at] = SAlikeSlot{m_alikeStamp, standing.index};
        } else {
            for (std::size_t i = 0; i < merged; ++i)
                if (m_standings[i].StandsAs(standing)) {
                    alike = i;
                    break;
                }
        }
        if (alike == merged) {
            m_standings.push_back(standing);
            m_merged.push_back(other);
            ++merged;
            continue;
        }
        SReading& one = m_merged[alike];
        // Equal choices are the same bytes; other choices are other bytes, lost but for those
        // before the units the two readings began alike. The one is shown wrong where both are,
        // and shows what either showed.
        if (other.history != one.history || other.lost || one.lost) {
            one.history = Meet(Anchor(one), Anchor(other));
            one.lost = true;
        }
        one.unitStart = std::max(one.unitStart, other.unitStart);
        one.lastWhole = std::max(one.lastWhole, other.lastWhole);
        one.prevWhole = std::max(one.prevWhole, other.prevWhole);
    }
    std::sort(m_standings.begin(), m_standings.end());
    m_next.clear();
    for (const SStanding& standing : m_standings)
        m_next.push_back(m_merged[standing.index]);
}

void CSealedStream::MergeAlike(int core, bool blank)
{
    if (m_next.size() > 1)
        JoinAlike();
    // Readings whose bytes are lost: one that stands among a next header's zeros reads anew from
    // the next body on; those in a payload join the ranges.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_next.size(); ++i) {
        SReading& reading = m_next[i];
        if (reading.lost && reading.need == 0 && reading.headHave <= 2) {
            reading.history = Anew(true, blank, blank ? 0 : core, reading.headHave, reading.history);
            reading.lost = false;
            reading.unitChoice = kNoChoice;
        }
        if (reading.need > 0 && reading.lost) {
            m_nextRanges.push_back(
                SRange{reading.need, reading.need, reading.unitStart, reading.history, reading.prevWhole});
            continue;
        }
        if (kept != i)
            m_next[kept] = reading;
        ++kept;
    }
    m_next.resize(kept);
    std::sort(m_nextRanges.begin(), m_nextRanges.end(), [](const SRange& x, const SRange& y) { return x.low < y.low; });
    kept = 0;
    for (std::size_t i = 0; i < m_nextRanges.size(); ++i) {
        if (kept > 0 && m_nextRanges[i].low <= m_nextRanges[kept - 1].high + 1) {
            SRange& range = m_nextRanges[kept - 1];
            range.high = std::max(range.high, m_nextRanges[i].high);
            range.start = std::max(range.start, m_nextRanges[i].start);
            range.from = Meet(range.from, m_nextRanges[i].from);
            range.before = std::max(range.before, m_nextRanges[i].before);
        } else {
            m_nextRanges[kept++] = m_nextRanges[i];
        }
    }
    m_nextRanges.resize(kept);
    // A single reading at a need of a range is two: it joins the range.
    kept = 0;
    for (std::size_t i = 0; i < m_next.size(); ++i) {
        const SReading& reading = m_next[i];
        if (reading.need > 0) {
            const auto after = std::upper_bound(m_nextRanges.begin(), m_nextRanges.end(), reading.need,
                                                [](int need, const SRange& range) { return need < range.low; });
            if (after != m_nextRanges.begin() && std::prev(after)->high >= reading.need) {
                SRange& range = *std::prev(after);
                range.start = std::max(range.start, reading.unitStart);
                range.from = Meet(range.from, Anchor(reading));
                range.before = std::max(range.before, reading.prevWhole);
                continue;
            }
        }
        if (kept != i)
            m_next[kept] = reading;
        ++kept;
    }
    m_next.resize(kept);
}

int CSealedStream::Input(const char* body, int length, std::string& out)
{
    if (m_failed != 0)
        return m_failed;
    if (body == nullptr || length <= 0)
        return FailAgreed(out);
    const auto* bytes = reinterpret_cast<const unsigned char*>(body);
    int zeros = 0;
    while (zeros < std::min(length, kBlock) && bytes[length - 1 - zeros] == 0)
        ++zeros;
    // The cipher always pads, to whole blocks: a body without a zero at its end, or of a part of a
    // block, was not sealed so.
    if (zeros == 0 || length % kBlock != 0)
        return FailAgreed(out, body, length - zeros);
    // What is done once for each body, whatever it holds, is steps of its own.
    m_work.readingSteps += kBodySteps;
    const int core = length - zeros;
    // A core of zeros only (or none) adds to the zeros of the body before: however its own zeros
    // and those are counted, the bytes are the same.
    const bool blank = std::all_of(bytes, bytes + core, [](unsigned char b) { return b == 0; });
    const bool joined = blank && BodiesHeld() > 0;
    if (!joined &&
        (HeldSize() + static_cast<std::size_t>(core) > 2 * static_cast<std::size_t>(m_maxUnit) ||
         BodiesHeld() >= kMostBodies))
        return Fail(SEALED_TOO_MUCH);
    m_next.clear();
    m_nextRanges.clear();
    NewIndex();
    m_walkLeft = kMostMeetSteps * static_cast<std::int64_t>(length);
    const bool lost = std::any_of(m_readings.begin(), m_readings.end(), [](const SReading& r) { return r.lost; });
    if (!m_ranges.empty() || lost)
        m_followed.assign(static_cast<std::size_t>(core) + 1, 0);
    for (const SReading& reading : m_readings) {
        if (reading.lost) {
            FollowLost(reading, bytes, core, zeros, joined);
            continue;
        }
        SReading next = reading;
        if (Advance(next, bytes, core, m_raw))
            Branch(next, zeros, joined ? core : -1, core);
    }
    // The readings of every range that end their unit among the zeros start the next header alike:
    // each count of its zeros is one reading, however many ranges reach it.
    // Their last unit began where the earliest of those ranges' units did.
    int into = 0;
    int from = kNoChoice;
    std::int64_t ended = kNowhere;
    std::int64_t before = kNowhere;
    for (const SRange& range : m_ranges) {
        const int reached = Spread(range, bytes, core, zeros, joined);
        if (reached > 0) {
            from = from == kNoChoice ? range.from : Meet(from, range.from);
            ended = std::max(ended, range.start);
            before = std::max(before, range.before);
        }
        into = std::max(into, reached);
    }
    for (int have = 0; have < into; ++have) {
        ++m_work.readingsMade;
        SReading reading;
        reading.headHave = have;
        reading.history = from;
        reading.lost = true;
        reading.unitStart = m_raw + core;
        reading.lastWhole = ended;
        reading.prevWhole = before;
        m_next.push_back(reading);
    }
    LetGoOfTheDisproved();
    MergeAlike(core, joined);
    if (m_next.empty() && m_nextRanges.empty())
        return FailAgreed(out, body, core);
    if (m_next.size() > kMostReadings || m_nextRanges.size() > kMostReadings)
        return Fail(SEALED_TOO_MUCH);
    HoldKept();
    m_readings.swap(m_next);
    m_ranges.swap(m_nextRanges);
    if (!joined) {
        m_held.append(body, static_cast<std::size_t>(core));
        m_bodyEnds.push_back(HeldEnd());
        ++m_bodies;
    }
    m_raw += length;
    if (m_choices.size() - m_free.size() > kMostChoices)
        return Fail(SEALED_TOO_MUCH);
    WriteAgreed(out);
    return 0;
}

int CSealedStream::Finish(std::string& out)
{
    if (m_failed != 0)
        return m_failed;
    // Readings in a unit's payload, those of the ranges too, do not end with a whole unit.
    const auto endsWhole = [](const SReading& r) { return r.need == 0 && r.headHave == 0; };
    // A reading cut inside a unit that began before the last header of a reading that ends whole is
    // shown wrong: that header's length points exactly to the stream's end.
    std::int64_t latest = kNowhere;
    for (const SReading& reading : m_readings)
        if (endsWhole(reading))
            latest = std::max(latest, reading.lastWhole);
    // So is one that ended such a unit, whole or with the zeros after it taken as the start of a
    // next header.
    const auto shown = [&](const SReading& r) {
        return (!endsWhole(r) && r.unitStart < latest) || (r.need == 0 && r.headHave <= 2 && r.lastWhole < latest);
    };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_readings.size(); ++i) {
        if (!shown(m_readings[i]))
            m_readings[kept++] = m_readings[i];
        else if (m_readings[i].history >= 0)
            LetGo(m_readings[i].history);
    }
    m_readings.resize(kept);
    kept = 0;
    for (std::size_t i = 0; i < m_ranges.size(); ++i) {
        if (latest > m_ranges[i].start)
            LetGo(m_ranges[i].from);
        else
            m_ranges[kept++] = m_ranges[i];
    }
    m_ranges.resize(kept);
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
        if (r.lost || last.lost)
            return false;
        const SChoice& mine = m_choices[static_cast<std::size_t>(r.history)];
        const SChoice& its = m_choices[static_cast<std::size_t>(last.history)];
        return !mine.anew && !its.anew && mine.previous == its.previous && mine.previous >= 0 && mine.zeros > its.zeros;
    };
    if (last.lost || !m_ranges.empty() || !std::all_of(m_readings.begin(), m_readings.end(), after)) {
        WriteAgreed(out);
        // The units still held are lost with the stream's end: told as a loss.
        return Fail(SEALED_TWO_READINGS);
    }
    for (const SReading& reading : m_readings)
        if (&reading != &*whole)
            LetGo(reading.history);
    m_readings.assign(1, last);
    WriteAgreed(out);
    return 0;
}

int CSealedStream::FailAgreed(std::string& out, const char* body, int core)
{
    WriteAgreed(out);
    if (body == nullptr || core <= 0)
        return Fail(SEALED_NO_READING);
    // A header in the body: a start code and a unit code, its start code maybe begun in the last
    // bytes staged or held, which go with it, or in the zeros after them, of which the padding may
    // be data. Bytes that start no unit alone are no unit passed over.
    const std::size_t held = std::min<std::size_t>(HeldSize(), 3);
    std::string tail = m_staged.substr(m_staged.size() - std::min<std::size_t>(m_staged.size(), 3));
    tail.append(HeldData() + HeldSize() - held, held);
    tail.erase(0, tail.size() - std::min<std::size_t>(tail.size(), 3));
    const auto holdsHeader = [&](const std::string& before) {
        std::string look = before;
        look.append(body, static_cast<std::size_t>(core));
        for (std::size_t i = std::max<std::size_t>(before.size(), 3); i < look.size(); ++i) {
            ++m_work.readingSteps;
            if (look[i - 3] == 0 && look[i - 2] == 0 && look[i - 1] == 1 &&
                CSTDStream::IsUnitCode(static_cast<unsigned char>(look[i])))
                return true;
        }
        return false;
    };
    if (holdsHeader(tail) || holdsHeader(std::string(2, '\0')))
        m_held.append(body, static_cast<std::size_t>(core));
    return Fail(SEALED_NO_READING);
}

void CSealedStream::WriteAgreed(std::string& out)
{
    // Readings whose bytes are lost, and ranges, hold the last choice their bytes were read alike
    // by: the bytes up to there are theirs too.
    if (m_readings.empty() && m_ranges.empty())
        return;
    // Every reading's choices go on from the top: they all took a body below it alike while only
    // one choice for it is held. Out go those bodies with their zeros, and the next body's core:
    // every reading holds it. The choices taken become the top one by one, freeing the one above.
    // Where that one choice is to read anew, the bytes up to its place are passed over.
    std::size_t agreed = 0;
    // The place of the first byte held not staged yet.
    std::int64_t from = m_heldBase;
    const auto stageBody = [&] {
        const std::int64_t end = m_bodyEnds[m_bodyFirst + agreed];
        Stage(HeldData() + (from - m_heldBase), static_cast<std::size_t>(end - from), out);
        from = end;
    };
    const auto forget = [&] {
        DropFirstHeld(static_cast<std::size_t>(from - m_heldBase));
        DropFirstBodies(agreed);
        agreed = 0;
    };
    for (;;) {
        const SChoice& top = m_choices[static_cast<std::size_t>(m_top)];
        if (top.holders != 1 || top.after == 0)
            break;
        const int next = top.after - 1;
        SChoice& below = m_choices[static_cast<std::size_t>(next)];
        if (below.anew) {
            // The bytes up to the core of the next body are those of every reading: its whole units
            // go out, the one not yet whole is lost.
            if (agreed < BodiesHeld())
                stageBody();
            forget();
            const auto skip = static_cast<std::size_t>(
                std::clamp<std::int64_t>(below.place - m_heldBase, 0, static_cast<std::int64_t>(HeldSize())));
            Lose(skip, below.lead);
            const std::int64_t first = m_bodies - static_cast<std::int64_t>(BodiesHeld());
            DropFirstBodies(static_cast<std::size_t>(
                std::clamp<std::int64_t>(below.body - first, 0, static_cast<std::int64_t>(BodiesHeld()))));
            DropFirstHeld(skip);
            // A body kept ends at the first byte held at the earliest.
            for (std::size_t i = m_bodyFirst; i < m_bodyEnds.size() && m_bodyEnds[i] < m_heldBase; ++i)
                m_bodyEnds[i] = m_heldBase;
            from = m_heldBase;
            ++m_work.choicesWalked;
            m_free.push_back(m_top);
            m_top = next;
            below.previous = kNoChoice;
            StageZeros(static_cast<std::size_t>(below.lead), out);
            continue;
        }
        if (agreed >= BodiesHeld())
            break;
        ++m_work.choicesWalked;
        m_free.push_back(m_top);
        m_top = next;
        below.previous = kNoChoice;
        stageBody();
        StageZeros(static_cast<std::size_t>(below.zeros), out);
        ++agreed;
    }
    if (agreed < BodiesHeld())
        stageBody();
    forget();
}

void CSealedStream::DropFirstBodies(std::size_t n)
{
    m_bodyFirst += n;
    if (m_bodyFirst >= BodiesHeld()) {
        m_bodyEnds.erase(m_bodyEnds.begin(), m_bodyEnds.begin() + static_cast<std::ptrdiff_t>(m_bodyFirst));
        m_bodyFirst = 0;
    }
}

void CSealedStream::DropFirstHeld(std::size_t n)
{
    m_heldFrom += n;
    m_heldBase += static_cast<std::int64_t>(n);
    if (m_heldFrom >= HeldSize()) {
        m_held.erase(0, m_heldFrom);
        m_heldFrom = 0;
    }
}

void CSealedStream::Stage(const char* data, std::size_t n, std::string& out)
{
    if (n == 0)
        return;
    std::size_t at = m_staged.size();
    m_staged.append(data, n);
    std::size_t whole = 0;
    while (at < m_staged.size()) {
        if (m_stageNeed > 0) {
            const std::size_t take = std::min(static_cast<std::size_t>(m_stageNeed), m_staged.size() - at);
            m_stageNeed -= static_cast<int>(take);
            at += take;
            if (m_stageNeed == 0)
                whole = at;
            continue;
        }
        // Every reading read these bytes: the header is one.
        m_stageHead[m_stageHave++] = static_cast<unsigned char>(m_staged[at++]);
        if (m_stageHave < 4 || m_stageHave < CSTDStream::UnitHeaderSize(m_stageHead[3]))
            continue;
        m_stageNeed = CSTDStream::UnitPayloadLength(m_stageHead);
        m_stageHave = 0;
        if (m_stageNeed == 0)
            whole = at;
    }
    if (whole == 0)
        return;
    out.append(m_staged, 0, whole);
    m_written += whole;
    m_staged.erase(0, whole);
}

void CSealedStream::StageZeros(std::size_t n, std::string& out)
{
    static const char zeros[kBlock] = {};
    for (std::size_t at = 0; at < n; at += kBlock)
        Stage(zeros, std::min<std::size_t>(kBlock, n - at), out);
}

void CSealedStream::Lose(std::size_t skip, int lead)
{
    // The headers among the bytes passed over: a start code and a unit code, wherever a body's
    // end falls.
    int units = 0;
    int zerosBefore = 0;
    bool one = false;
    bool other = false;
    const auto look = [&](unsigned char byte) {
        ++m_work.readingSteps;
        if (one && CSTDStream::IsUnitCode(byte))
            ++units;
        one = zerosBefore >= 2 && byte == 1;
        zerosBefore = byte == 0 ? zerosBefore + 1 : 0;
        other = other || byte != 0;
    };
    for (const char c : m_staged)
        look(static_cast<unsigned char>(c));
    const char* held = HeldData();
    for (std::size_t i = 0; i < skip; ++i)
        look(static_cast<unsigned char>(held[i]));
    // Zeros at the end that the next header may begin with, as it does where it reads anew after
    // lead zeros: none of the units passed over, or as much the next unit's as theirs.
    const std::uint64_t bytes = m_staged.size() + skip - static_cast<std::size_t>(std::min(lead, zerosBefore));
    m_staged.clear();
    m_stageNeed = 0;
    m_stageHave = 0;
    // Nothing but a header's zeros: none of a unit.
    if (!other)
        return;
    m_losses.push_back(SLoss{m_written, SEALED_TWO_READINGS, std::max(units, 1), bytes});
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
    case SEALED_DROPPED:
        return "the reading of the frame stream ended while it held them, not yet decided";
    default:
        return "";
    }
}
