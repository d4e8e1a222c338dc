// The byte-stream framer base: cuts a stream that arrives in arbitrary pieces into whole units
// (a packet, a message, a frame) that a subclass recognises, and the owner interface it reports to.
// Not locked: a parser is fed by its owner's message thread only.
#pragma once

#include "base/XPtl.h"

#include <cstdint>

class CDataParser;

// The owner of a parser. OnDPError: a negative answer tells the parser to give up (it resets).
// OnDPProtocol: one message cut and read by a protocol framer (the NETIP framer passes its
// ULVR_LIB::CQHDevPTL); the message is referenced only for the call, an owner that keeps it takes
// a reference of its own. Its result is not used.
class IDataParserUser {
public:
    virtual ~IDataParserUser() = default;
    virtual int OnDPError(CDataParser* parser, int error, int value) = 0;
    virtual int OnDPProtocol(CDataParser* parser, const char* body, int bodyLength, int msgId, int replyKey, CXPtl* msg,
                             int result, int sessionId, const char* name) = 0;
};

class CDataParser {
public:
    // Result codes of InputData; every one of them leaves the parser reset.
    enum : int {
        DP_TOO_LARGE = -1,  // held bytes plus the input, or a declared unit, exceed max
        DP_NO_MEMORY = -2,  // the bigger buffer could not be allocated
        DP_PENDING_REFUSED = -3,  // OnUnit refused the unit this input completed
        DP_UNIT_REFUSED = -4,  // OnUnit refused a unit
        DP_NO_UNIT_START = -5,  // no unit starts here and the owner answered the error negative
        DP_BAD_SKIP = -6,  // FindUnitStart answered a negative count or more than remain
    };
    // Error kinds handed to IDataParserUser::OnDPError.
    enum : int {
        DP_ERR_TOO_LARGE = -1,
        DP_ERR_NO_MEMORY = -2,
        DP_ERR_NO_UNIT_START = -3,
    };

    CDataParser(IDataParserUser* user, int max);
    virtual ~CDataParser();
    CDataParser(const CDataParser&) = delete;
    CDataParser& operator=(const CDataParser&) = delete;

    // Hands every complete unit to OnUnit and keeps the incomplete rest (copied: the caller may
    // reuse data when the call returns). 0, or one of the DP_ codes above after a Reset. A unit that
    // arrives whole in one input is passed straight from data; one that arrived in pieces is passed
    // from the start of the buffer. An owner that calls Reset from inside a callback ends the
    // current input: nothing after it is delivered and nothing is kept.
    virtual int InputData(const char* data, int n);
    // Drops the held bytes and the pending unit; the buffer keeps its capacity and is zero-filled.
    virtual void Reset();
    // The size of the input buffer: it grows with the bytes held (doubling, with 4096 bytes of
    // headroom), not with the length a unit declares, and never shrinks.
    int Capacity() const { return m_capacity; }

protected:
    // The length of the unit starting at data: > 0 its whole length, 0 more bytes are needed to
    // tell, < 0 no unit starts here. The base takes everything offered as one unit.
    virtual int GetUnitLength(const char* data, int n);
    // How many bytes to skip towards the next possible unit start (0: wait for more). The base
    // skips everything offered.
    virtual int FindUnitStart(const char* data, int n);
    // One whole unit; a negative answer stops the parse. The base accepts it.
    virtual int OnUnit(const char* data, int n);
    // A unit of length bytes starts with the n bytes at data and is not whole yet. A subclass that
    // gathers such units in a place of its own copies the bytes and answers 1; it then gets the
    // rest through GatherUnit and never through OnUnit. The base answers 0: it keeps them in its
    // buffer and passes the unit to OnUnit once whole. A negative answer: no memory for them.
    virtual int BeginUnit(int length, const char* data, int n);
    // The next n bytes of the unit BeginUnit took; the last of them complete it, and the subclass
    // then has it whole. A negative answer: no memory for them.
    virtual int GatherUnit(const char* data, int n);

    IDataParserUser* User() const { return m_user; }
    // The unit a subclass gathers: its length (set before BeginUnit) and the bytes of it gathered
    // before the current GatherUnit call.
    int UnitLength() const { return m_need; }
    int UnitGathered() const { return m_gathered; }
    // The bytes of the stream held now, not yet a whole unit: in the buffer or gathered.
    int HeldBytes() const { return m_held + m_gathered; }

private:
    int Fail(int result);
    int Grow(std::int64_t total);

    IDataParserUser* m_user;
    int m_held = 0;
    int m_max;
    int m_capacity = 4096;
    char* m_buffer;
    int m_need = 0;
    // Bytes of the pending unit (m_need) that the subclass gathers; 0 when the base holds them.
    int m_gathered = 0;
    // Counts Resets, so that a Reset made by the owner inside a callback is noticed.
    std::uint32_t m_resets = 0;
};
