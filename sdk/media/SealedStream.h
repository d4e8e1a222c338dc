// Reads the device frame stream back out of media bodies sealed with the NETIP payload cipher. The
// cipher pads each body with 1 to 16 zero bytes and keeps no count of them, so a body's data ends
// somewhere among its trailing zeros. The stream's own unit headers decide where: each gives the
// length of its unit, and the next unit's header must follow at once. Every reading of the bodies
// (how many of each body's trailing zeros are data) is followed through the units, a reading that
// meets a header that is none is dropped, and bytes come out once every reading left agrees on
// them: each byte written out is data in every reading, so that what comes out is always the start
// of what was sent, and every unit in it is whole in every reading. A stream that no reading fits
// (bytes between units, a body that lacks padding), or that two readings fit alike (a unit with
// zeros of its own at the end of one body and room for them at the end of another, or a stream
// that ends whole in one reading and inside a unit in another), cannot be read.
// Not locked: its owner feeds it from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSealedStream {
public:
    // Results of Input and Finish; once one is negative every later call gives it again, until
    // Reset. Reason texts: Reason. Where no reading fits, the bytes that every reading before agreed
    // on are written out first.
    enum : int {
        SEALED_NO_READING = -1,
        SEALED_TWO_READINGS = -2,
        SEALED_TOO_MUCH = -3,
        // Not a result of this class: a session of raw blocks, which has no unit headers to read.
        SEALED_RAW = -4,
    };

    // maxUnit: the longest unit, header and payload, that a reading accepts.
    explicit CSealedStream(int maxUnit);
    ~CSealedStream();
    CSealedStream(const CSealedStream&) = delete;
    CSealedStream& operator=(const CSealedStream&) = delete;

    // One body as deciphered: whole 16-byte blocks, its padding included. The stream bytes it
    // decides are appended to out. 0, or a negative code.
    int Input(const char* body, int length, std::string& out);
    // The stream ended after its last body, which may have cut it inside a unit: that is a reading
    // as much as one that ends with a whole unit. 0 when one reading ends with a whole unit and
    // each other one only took more of the last body's zeros, as the start of a next header; its
    // bytes still held are appended to out. Otherwise a negative code, after the bytes every
    // reading left agrees on: zeros that complete a unit in one reading, wherever they came from,
    // may be the padding of a stream cut inside that unit.
    int Finish(std::string& out);
    // Forgets everything: the next body starts with a unit's header.
    void Reset();

    // The text of a negative code, for the log.
    static const char* Reason(int code);

    // The work done since construction, counted in the steps whose number the bounds above keep
    // within a multiple of the bytes input: a reading's step through a header byte or a payload, a
    // reading made for a body's zeros, and a choice looked at on a chain back. Reset keeps it.
    struct SWork {
        std::uint64_t readingSteps = 0;
        std::uint64_t readingsMade = 0;
        std::uint64_t choicesWalked = 0;
    };
    const SWork& Work() const { return m_work; }

private:
    struct SReading;
    struct SChoice;
    // A place of the choice index: the choice of a key, valid while its stamp is the index's.
    struct SIndexSlot {
        std::uint64_t key;
        int index;
        std::uint32_t stamp;
    };
    // Needs low..high of readings in a unit's payload, each need reached by two readings or more:
    // the readings of the bodies of a unit differ mostly in how many zeros they took, so they are
    // kept as ranges, not one by one.
    struct SRange {
        int low;
        int high;
    };

    int Fail(int code);
    // Follows the reading through n bytes; false when they do not fit it.
    bool Advance(SReading& reading, const unsigned char* data, int n);
    // The readings a reading becomes through the body's trailing zeros, k = 0 .. zeros - 1 of them
    // data; blank: the body's core holds no byte but zeros (its length), which join the zeros of
    // the body before.
    void Branch(SReading reading, int zeros, int blank);
    // The same for the readings of a range through the body's core and trailing zeros.
    void Spread(const SRange& range, const unsigned char* core, int length, int zeros);
    // Follows a reading of a range from a header start at the core's byte at to the core's end;
    // false when the bytes do not fit it, or when it comes to a header start that a reading of a
    // range came to before in this body: it would read on as that one, which is two already. Each
    // header start of a body is followed once, however many readings of the ranges meet there.
    bool FollowOnce(SReading& reading, const unsigned char* core, int at, int length);
    // The choice of k zeros after the history; one index for one sequence of choices.
    int Choice(int previous, int zeros);
    // Forgets the choices; what their storage and index took stays for the next body.
    void ClearChoices();
    // Doubles the index's places and enters the choices again.
    void GrowIndex();
    // Readings that reached the same place have the same future: they become one, marked as two
    // when they read the bytes before differently.
    void MergeAlike();
    // Fails with SEALED_NO_READING after writing out what every reading left agreed on: the stream
    // was whole up to the body that none fits, and one of them read it so.
    int FailAgreed(std::string& out);
    // Writes out what every reading agrees on, when each one's choices are known: the bodies they
    // all took alike, with their zeros, and the core of the next body; none of it is held after.
    void WriteAgreed(std::string& out);
    // Each reading that is one keeps its choices from the body from on; the others are dropped.
    void Rebase(std::size_t from);
    // The zeros a reading (its last choice among the choices) took after each body held.
    void Zeros(const std::vector<SChoice>& choices, int history, std::vector<int>& zeros);

    int m_maxUnit;
    int m_failed = 0;
    SWork m_work;
    std::vector<SReading> m_readings;
    std::vector<SRange> m_ranges;
    std::vector<SReading> m_next;
    std::vector<SRange> m_nextRanges;
    // The header starts of the current body's core (and its end) that readings of ranges came to.
    std::vector<char> m_followed;
    // Each reading's choices for the bodies held, one per body with a byte other than zero, as a
    // chain back to the first; equal chains have equal indexes.
    std::vector<SChoice> m_choices;
    // The index of the choices by (previous, zeros): open addressing in places kept from body to
    // body, emptied at once by a new stamp, where a map's node for each choice was allocated and
    // freed again after every body.
    std::vector<SIndexSlot> m_index;
    std::uint32_t m_indexStamp = 1;
    // The choices before a rebase, and the zeros of a chain: storage kept for the next body.
    std::vector<SChoice> m_rebased;
    std::vector<int> m_zeros;
    // The cores of the bodies not written out yet (the bodies without the trailing zeros that may
    // be padding; the first one's core may be written already), and where each one ends.
    std::string m_held;
    std::vector<int> m_bodyEnds;
};
