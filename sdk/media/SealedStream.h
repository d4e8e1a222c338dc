// Reads the device frame stream back out of media bodies sealed with the NETIP payload cipher. The
// cipher pads each body with 1 to 16 zero bytes and keeps no count of them, so a body's data ends
// somewhere among its trailing zeros. The stream's own unit headers decide where: each gives the
// length of its unit, and the next unit's header must follow at once. Every reading of the bodies
// (how many of each body's trailing zeros are data) is followed through the units, a reading that
// meets a header that is none is dropped, and units come out whole once every reading left holds
// them alike: each unit written out is a unit of every reading, so that nothing comes out that was
// not sent, and no unit comes out before its last byte.
//
// A reading is also let go of once the bytes have shown it wrong beyond reasonable doubt: while it
// sits inside one unit, another reading has read, since that unit began, two whole unit headers in
// a chain (each a start code, one of the nine codes and a length no longer than the longest, the
// second exactly where the first one's length points), or, at the stream's end, one whole header
// whose unit ends exactly with the stream. That is what a reading made of the padding's zeros does
// when it takes a zero as a length byte and the next body's payload as the length's high byte: it
// sits in a unit of up to megabytes while the stream's own units go on. The rule trusts such a
// chain: a payload of random bytes holds a start code with a unit code at a given place with odds
// of 9 in 2^32, and a second one exactly where the first one's length points with the same odds
// again, so that a stream whose payloads hold whole unit headers of their own at exactly those
// places, and only such a one, may be read as those units.
//
// Where readings still fit alike (a zero at the end of one body that may as well be data at the end
// of a later body of the same unit), they come to the same place and become one: the units they
// differ on are lost, and so is every unit not yet written out then, and the stream goes on from
// the next unit header that reading reads. Each such loss is kept as a record for the owner's log.
// Readings that never come to one place are read no further once they hold more than the bounds.
// A stream that no reading fits (bytes between units, a body that lacks padding) ends there. The
// stream's last unit stays in doubt where another reading ends the stream inside it: zeros that
// complete a unit in one reading may be the padding of a stream cut inside that unit.
//
// What one device can cost: the reader's work is counted in steps (SWork), at most
// kMostWorkPerByte, 1,072 steps, for each byte input, and a step costs about as much in the
// streams made for it as in good H.264 (bench_sdk_sealed_stream, on a machine of 8 cores with
// others at work: 23 to 25 ns of CPU a step on the worst streams a hill-climb finds, 20 to 22 on
// thousands of small bodies held undecided, beside 11 to 12; about 150, 125 and 75 instructions).
// At the bound a byte takes about 25 us of CPU, so that a camera's 4 Mbit/s made for it would
// hold about 13 cores; the worst streams a hill-climb finds make a third of the bound (353 steps,
// 8 to 9 us a byte: 4 to 5 cores at 4 Mbit/s). Good H.264 in messages of 700 bytes makes 0.13
// steps, under 2 ns, a byte: 0.001 of a core.
// Not locked: its owner feeds it from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSealedStream {
public:
    // Results of Input and Finish; once one is negative every later call gives it again, until
    // Reset. Reason texts: Reason. Where no reading fits, the units that every reading before held
    // alike are written out first. What the reader holds then (the agreed bytes of a unit not yet
    // whole, units not yet decided), with the units whose headers the body that none fits holds, is
    // passed over: a loss for the code's reason, after those not yet taken.
    enum : int {
        SEALED_NO_READING = -1,
        SEALED_TWO_READINGS = -2,
        SEALED_TOO_MUCH = -3,
        // Not a result of this class: a session of raw blocks, which has no unit headers to read.
        SEALED_RAW = -4,
        // Not a result either: the reason of the loss that DropHeld tells.
        SEALED_DROPPED = -5,
    };

    // maxUnit: the longest unit, header and payload, that a reading accepts.
    explicit CSealedStream(int maxUnit);
    ~CSealedStream();
    CSealedStream(const CSealedStream&) = delete;
    CSealedStream& operator=(const CSealedStream&) = delete;

    // One body as deciphered: whole 16-byte blocks, its padding included. The whole units it
    // decides are appended to out. 0, or a negative code.
    int Input(const char* body, int length, std::string& out);
    // The stream ended after its last body, which may have cut it inside a unit: that is a reading
    // as much as one that ends with a whole unit, unless another reading's last header, begun
    // after that unit, ends exactly with the stream. 0 when one reading ends with a whole unit and
    // each other one only took more of the last body's zeros, as the start of a next header; its
    // units still held are appended to out. Otherwise a negative code, after the units every
    // reading left holds alike: zeros that complete a unit in one reading, wherever they came from,
    // may be the padding of a stream cut inside that unit. The units held then are a loss too.
    int Finish(std::string& out);
    // Forgets everything, the losses not yet taken too: the next body starts with a unit's header.
    void Reset();
    // Reset for a reader dropped before its stream's end (the link starts over, the session
    // ends): the units it held, not yet whole or not yet decided, are passed over first, a loss
    // (SEALED_DROPPED) after those not yet taken; TakeLosses gives them all, and the losses after
    // count their bytes written out from the reset.
    void DropHeld();

    // The text of a negative code, for the log.
    static const char* Reason(int code);

    // Units lost where readings fit alike, or held as the reader failed or was dropped: after the
    // at-th byte written out, for the reason (a code above), the units whose headers were among
    // the bytes passed over (at least one) and those bytes, padding zeros the readings took as
    // data and zeros a next header begins with not counted.
    struct SLoss {
        std::uint64_t at = 0;
        int reason = 0;
        int units = 0;
        std::uint64_t bytes = 0;
    };
    // The losses since the last call, oldest first.
    std::vector<SLoss> TakeLosses();

    // The work done since construction, counted in steps whose number the reader keeps within
    // kMostWorkPerByte for each byte input, whatever the bytes: a body input (8 steps, for the
    // work done once for each body whatever it holds, which costs about as much); a reading's step
    // through a header byte, a payload or a zero, or to a place in a body where a unit of a range
    // may end, and a byte passed over by a loss; a reading made for a body's zeros; a choice freed
    // or agreed on, or looked at when a reading is let go of. Reset keeps it. Whatever else the
    // reader does is a few instructions for one of these (the readings that stand alike are found
    // by one look each, in a table where there are more than a few; those left and the ranges are
    // put in order, in the logarithm of their count in comparisons each), or for each byte (kept,
    // staged, written out): nothing grows with the bodies or bytes held.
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
    // 3 at most. A loss passes over each byte held once, and the body itself is 8 steps, half a
    // step a byte at most as a body is a block at least. That is 256 n + 18 n + n / 2 steps and
    // 256 n + 4 n readings at most. Each choice is made for a reading made (a reading that starts
    // anew after a loss makes one more, and is one of those) and is freed once (agreed on, or let
    // go of); letting go of a reading looks at one choice more: twice the readings and one more
    // for each body at most. Whether a reading is shown wrong is one look at it, which its making
    // counts. Finding the last choice two readings that become one read alike takes at most 16
    // steps up the chains for each byte of the body (past that, the top serves).
    static constexpr SWork kMostWorkPerByte{275, 260, 537};
    const SWork& Work() const { return m_work; }

private:
    struct SReading;
    struct SChoice;
    // Where a reading stands, in a few words that compare as the readings do.
    struct SStanding;
    // A place of the table of where readings stand: the reading made one there, valid while its
    // stamp is the table's.
    struct SAlikeSlot {
        std::uint32_t stamp;
        std::uint32_t index;
    };
    // A place of the choice index: the choice of a key, valid while its stamp is the index's.
    struct SIndexSlot {
        std::uint64_t key;
        int index;
        std::uint32_t stamp;
    };
    // Needs low..high of readings in a unit's payload whose bytes before are lost, each need
    // reached by two readings or more: the readings of the bodies of a unit differ mostly in how
    // many zeros they took, so they are kept as ranges, not one by one. start: where the latest of
    // their units began, in the place of the bodies' bytes counted from the first body.
    struct SRange {
        int low;
        int high;
        std::int64_t start;
        int from;  // the last choice their bytes were read alike by
        std::int64_t before;  // where the whole header before theirs began
    };

    int Fail(int code);
    // Follows the reading through n bytes, the first at place raw; false when they do not fit it.
    bool Advance(SReading& reading, const unsigned char* data, int n, std::int64_t raw);
    // The readings a reading becomes through the body's trailing zeros, k = 0 .. zeros - 1 of them
    // data; blank: the body's core holds no byte but zeros (its length), which join the zeros of
    // the body before.
    void Branch(SReading& reading, int zeros, int blank, int core);
    // The same for the readings of a range through the body's core and trailing zeros, but for
    // those that end their unit among the zeros: how many of the next header's zeros (0 to 2)
    // the last of them read.
    int Spread(const SRange& range, const unsigned char* core, int length, int zeros, bool blank);
    // A reading whose bytes before are lost, through the body's core: from the first header it
    // begins there on, it reads anew.
    void FollowLost(SReading reading, const unsigned char* core, int length, int zeros, bool blank);
    // The reading of a range or a lost one that begins a header at the core's byte at.
    void StartAt(SReading reading, const unsigned char* core, int at, int length, int zeros, bool blank);
    // Follows a reading of a range from a header start at the core's byte at to the core's end;
    // false when the bytes do not fit it, or when it comes to a header start that a reading of a
    // range came to before in this body: it would read on as that one, which is two already. Each
    // header start of a body is followed once, however many readings of the ranges meet there.
    bool FollowOnce(SReading& reading, const unsigned char* core, int at, int length);
    // The choice of k zeros after the previous one, made for this body: one index for one
    // sequence of choices.
    int Choice(int previous, int zeros);
    // A reading that reads anew from here: from the byte at of this body's core, or with lead
    // zeros of a header before the next body's core (at: this core's length, or 0 where this body
    // is blank and joins the one before). One choice for each place.
    int Anew(bool next, bool blank, int at, int lead, int from);
    // A choice of the reading's chain that decides the bytes up to its current unit's start (for a
    // reading whose bytes are lost, the last one it read alike with another).
    int Anchor(const SReading& reading) const;
    // The last choice the chains of two choices share: the top where that takes more steps than
    // this body has left.
    int Meet(int a, int b);
    int Find(std::uint64_t key, int previous, int zeros);
    // Forgets the index of the choices made for the body before; its places stay for this one.
    void NewIndex();
    // Doubles the index's places and enters the choices made for this body again.
    void GrowIndex();
    // The readings and ranges kept hold their choices, each one the choice before it; the choices
    // made for none kept and those only the readings and ranges left held are free again.
    void HoldKept();
    void Hold(int index);
    // One holder fewer for the choice: once it has none, it is free, and so on up its chain.
    void LetGo(int index);
    // Lets go of the readings that another one has shown wrong.
    void LetGoOfTheDisproved();
    // Readings that reached the same place have the same future: they become one, marked as two
    // when they read the bytes before differently; where the next header begins, that one reads
    // anew.
    void MergeAlike(int core, bool blank);
    // Makes the readings made for this body that stand alike one, the first made of them taking
    // the others in the order they were made, and puts them in the order of where they stand:
    // the order the next body reads them in, where the first of two that come to one header start
    // goes on from it.
    void JoinAlike();
    // Fails with SEALED_NO_READING after writing out what every reading left agreed on: the stream
    // was whole up to the body that none fits, and one of them read it so. That body (its core: its
    // bytes before its trailing zeros), when it holds a unit's header, is passed over with what was
    // held: a unit that bytes starting none follow in its body is lost, told as such.
    int FailAgreed(std::string& out, const char* body = nullptr, int core = 0);
    // Writes out the whole units that every reading holds alike, when each one's choices are
    // known: those of the bodies they all took alike, with their zeros, and of the core of the next
    // body; none of it is held after. Where they all read anew from one place, what was held before
    // it is lost.
    void WriteAgreed(std::string& out);
    // The agreed bytes, of which the whole units go out.
    void Stage(const char* data, std::size_t n, std::string& out);
    void StageZeros(std::size_t n, std::string& out);
    // Passes over the agreed bytes of the unit not yet whole and skip bytes held: a loss. lead: the
    // zeros of a header that the reading goes on from after them, which may be the last of them.
    void Lose(std::size_t skip, int lead = 0);
    // The place of this body's byte, and of the byte held.
    std::int64_t HeldEnd() const { return m_heldBase + static_cast<std::int64_t>(HeldSize()); }
    std::size_t HeldSize() const { return m_held.size() - m_heldFrom; }
    const char* HeldData() const { return m_held.data() + m_heldFrom; }
    // Lets go of the first n bytes held, and of the ends of the first n bodies held.
    void DropFirstHeld(std::size_t n);
    void DropFirstBodies(std::size_t n);
    std::size_t BodiesHeld() const { return m_bodyEnds.size() - m_bodyFirst; }

    int m_maxUnit;
    int m_failed = 0;
    SWork m_work;
    std::vector<SReading> m_readings;
    std::vector<SRange> m_ranges;
    std::vector<SReading> m_next;
    // The readings made for this body that stand alike made one (where each stands, and the
    // readings), found by where they stand in a table of places kept from body to body and emptied
    // at once by a new stamp.
    std::vector<SStanding> m_standings;
    std::vector<SReading> m_merged;
    std::vector<SAlikeSlot> m_alike;
    std::uint32_t m_alikeStamp = 0;
    std::vector<SRange> m_nextRanges;
    // The header starts of the current body's core (and its end) that readings of ranges came to.
    std::vector<char> m_followed;
    // The choices of the readings for the bodies held, a tree of chains back to the top: the
    // choice for the last body written out (or the start). A choice is held by the choices after it
    // and by the reading whose last it is; one that none holds is free, its place taken by the next
    // choice made, so that agreeing on a body takes one step down from the top and a reading that
    // ends takes the steps up to the choices that only it held, each choice once. A reading that
    // reads anew holds a choice right below the top that says where: agreeing on it passes over
    // what was held up to there.
    std::vector<SChoice> m_choices;
    std::vector<int> m_free;
    int m_top = -1;
    // The index of the choices made for this body by (previous, zeros): open addressing in places
    // kept from body to body, emptied at once by a new stamp. Two readings that took the same zeros
    // after each body read the same bytes; a joined blank body makes their choices meet.
    std::vector<SIndexSlot> m_index;
    std::uint32_t m_indexStamp = 1;
    std::vector<int> m_made;
    // Steps that looking for the choice two chains share may still take for this body.
    std::int64_t m_walkLeft = 0;
    // The cores of the bodies not written out yet (the bodies without the trailing zeros that may
    // be padding; the first one's core may be written already), from m_heldFrom on, and where each
    // one ends, from m_bodyFirst on: what is let go of at the front is moved out only once it is as
    // much as what is held, so that each byte and each end is moved once at most on average. The
    // ends are places, among all the cores, as is the place of the first byte held: letting go
    // changes none of them. The count of bodies held so far (blank bodies joined to the one before
    // are none).
    std::string m_held;
    std::size_t m_heldFrom = 0;
    std::vector<std::int64_t> m_bodyEnds;
    std::size_t m_bodyFirst = 0;
    std::int64_t m_heldBase = 0;
    std::int64_t m_bodies = 0;
    // The place of this body's first byte among the bytes of every body input.
    std::int64_t m_raw = 0;
    // The agreed bytes of the unit not yet whole, and how far it has been read.
    std::string m_staged;
    int m_stageNeed = 0;
    int m_stageHave = 0;
    unsigned char m_stageHead[24] = {};
    std::uint64_t m_written = 0;
    std::vector<SLoss> m_losses;
};
