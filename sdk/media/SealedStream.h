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

    // The work done since construction, counted in steps whose number the reader keeps within
    // kMostWorkPerByte for each byte input, whatever the bytes: a reading's step through a header
    // byte, a payload or a zero, or to a place in a body where a unit of a range may end; a reading
    // made for a body's zeros; a choice freed or agreed on, or looked at when a reading is let go
    // of. Reset keeps it.
    struct SWork {
        std::uint64_t readingSteps = 0;
        std::uint64_t readingsMade = 0;
        std::uint64_t choicesWalked = 0;
    };
    // Why, for a body of n bytes (16 at least) with z <= 16 trailing zeros: at most 256 readings
    // enter it (more refuse the stream); each steps through each of its bytes once at most and
    // becomes at most z readings. The readings of the ranges look at each byte of its core once
    // and try each place in it as a header's start once: 3 steps at most where no start code
    // 00 00 01 is, 25 where one is, and start codes are 3 bytes apart at least; at most n / 3 + 3
    // of them reach its end and become z readings each, those that end their unit among the zeros
    // 3 at most. That is 256 n + 17 n steps and 256 n + 4 n readings at most. Each choice is made
    // for a reading made and is freed once (agreed on, or let go of); letting go of a reading
    // looks at one choice more: twice the readings and one more for each body at most.
    static constexpr SWork kMostWorkPerByte{273, 260, 521};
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
    // The same for the readings of a range through the body's core and trailing zeros, but for
    // those that end their unit among the zeros: how many of the next header's zeros (0 to 2)
    // the last of them read.
    int Spread(const SRange& range, const unsigned char* core, int length, int zeros);
    // Follows a reading of a range from a header start at the core's byte at to the core's end;
    // false when the bytes do not fit it, or when it comes to a header start that a reading of a
    // range came to before in this body: it would read on as that one, which is two already. Each
    // header start of a body is followed once, however many readings of the ranges meet there.
    bool FollowOnce(SReading& reading, const unsigned char* core, int at, int length);
    // The choice of k zeros after the previous one, made for this body: one index for one
    // sequence of choices.
    int Choice(int previous, int zeros);
    // Forgets the index of the choices made for the body before; its places stay for this one.
    void NewIndex();
    // Doubles the index's places and enters the choices made for this body again.
    void GrowIndex();
    // The readings kept hold their choices, each one the choice before it; the choices made for no
    // reading kept and those only the readings left held are free again.
    void Hold(const std::vector<SReading>& kept, const std::vector<SReading>& left);
    // One holder fewer for the choice: once it has none, it is free, and so on up its chain.
    void LetGo(int index);
    // Readings that reached the same place have the same future: they become one, marked as two
    // when they read the bytes before differently.
    void MergeAlike();
    // Fails with SEALED_NO_READING after writing out what every reading left agreed on: the stream
    // was whole up to the body that none fits, and one of them read it so.
    int FailAgreed(std::string& out);
    // Writes out what every reading agrees on, when each one's choices are known: the bodies they
    // all took alike, with their zeros, and the core of the next body; none of it is held after.
    void WriteAgreed(std::string& out);

    int m_maxUnit;
    int m_failed = 0;
    SWork m_work;
    std::vector<SReading> m_readings;
    std::vector<SRange> m_ranges;
    std::vector<SReading> m_next;
    std::vector<SRange> m_nextRanges;
    // The header starts of the current body's core (and its end) that readings of ranges came to.
    std::vector<char> m_followed;
    // The choices of the readings for the bodies held, a tree of chains back to the top: the
    // choice for the last body written out (or the start). A choice is held by the choices after it
    // and by the reading whose last it is; one that none holds is free, its place taken by the next
    // choice made, so that agreeing on a body takes one step down from the top and a reading that
    // ends takes the steps up to the choices that only it held, each choice once.
    std::vector<SChoice> m_choices;
    std::vector<int> m_free;
    int m_top = -1;
    // The index of the choices made for this body by (previous, zeros): open addressing in places
    // kept from body to body, emptied at once by a new stamp. Two readings that took the same zeros
    // after each body read the same bytes; a joined blank body makes their choices meet.
    std::vector<SIndexSlot> m_index;
    std::uint32_t m_indexStamp = 1;
    std::vector<int> m_made;
    // The cores of the bodies not written out yet (the bodies without the trailing zeros that may
    // be padding; the first one's core may be written already), and where each one ends.
    std::string m_held;
    std::vector<int> m_bodyEnds;
};
