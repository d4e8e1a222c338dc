/*
 * Feeds byte streams to CDataParser through small subclasses that define a toy unit format, and
 * checks which units come out, what the owner is told and what InputData returns. An input passes
 * through GetUnitLength, then OnUnit for a whole unit, or FindUnitStart once the owner has
 * accepted garbage. The subclasses record the units and their addresses, and the owner records
 * errors, so a test can compare both after the call. A second subclass collects split units itself
 * through BeginUnit and GatherUnit. After an error or a reset, many tests send a good unit to show
 * that nothing is left over.
 */
#include "base/DataParser.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

// What the owner was told.
struct Owner : IDataParserUser {
    std::vector<std::pair<int, int>> errors;
    // What OnDPError returns: with 0 the parser goes on past garbage, with -1 InputData ends with
    // DP_NO_UNIT_START.
    int answer = 0;
    std::function<void()> onError;

    int OnDPError(CDataParser*, int error, int value) override
    {
        errors.emplace_back(error, value);
        // The error is recorded before the hook runs, so a hook that resets the parser does not
        // lose it.
        if (onError)
            onError();
        return answer;
    }
    int OnDPProtocol(CDataParser*, const char*, int, int, int, CXPtl*, int, int, const char*) override { return 0; }
};

// Units of the test format: 'U', one length byte L, then L bytes. Anything else is no unit start;
// FindUnitStart skips to the next 'U' (or answers a fixed value when one is set).
class UnitParser : public CDataParser {
public:
    using CDataParser::CDataParser;

    std::vector<std::string> units;
    // Where each unit lay when it was delivered. Tests compare these addresses with the input to
    // tell a unit passed in place from one put together in a buffer; they must not be read later.
    std::vector<const char*> unitAt;
    int lengthCalls = 0;
    int refuseUnit = -1;  // the index of the unit OnUnit refuses
    // INT_MIN stands for not set, which leaves 0 and -1 free to be used as answers under test.
    int fixedSkip = INT_MIN;
    std::function<void()> onUnit;

protected:
    // Negative means no unit starts here, 0 means more bytes are needed, and a positive answer is
    // the whole length with both header bytes: 'U', 2, "ab" gives 4.
    int GetUnitLength(const char* data, int n) override
    {
        ++lengthCalls;
        if (data[0] != 'U')
            return -7;
        if (n < 2)
            return 0;
        // Without the unsigned cast a length byte of 200 would be -56 where char is signed, and
        // the unit length would come out as -54.
        return 2 + static_cast<unsigned char>(data[1]);
    }
    int FindUnitStart(const char* data, int n) override
    {
        if (fixedSkip != INT_MIN)
            return fixedSkip;
        // Starts at 1 because byte 0 has already been found to be no start; an answer of 0 would
        // skip nothing. "junkU" gives 4, and n drops everything when no 'U' follows.
        for (int i = 1; i < n; ++i)
            if (data[i] == 'U')
                return i;
        return n;
    }
    int OnUnit(const char* data, int n) override
    {
        // The index is the number of units accepted so far, and a refused unit is not recorded.
        // The default of -1 matches no index.
        if (static_cast<int>(units.size()) == refuseUnit)
            return -1;
        units.emplace_back(data, static_cast<std::size_t>(n));
        unitAt.push_back(data);
        if (onUnit)
            onUnit();
        return 0;
    }
};

// The length is a single byte, so a payload may have at most 255 bytes; a longer one would declare
// the wrong length.
std::string Unit(const std::string& payload)
{
    return std::string("U") + static_cast<char>(payload.size()) + payload;
}

bool Within(const char* p, const std::string& s)
{
    return p >= s.data() && p < s.data() + s.size();
}

TEST(DataParser, null_or_empty_input_changes_nothing)
{
    Owner owner;
    UnitParser parser(&owner, 100);
    EXPECT_EQ(parser.InputData(nullptr, 5), 0);
    EXPECT_EQ(parser.InputData("U", 0), 0);
    EXPECT_EQ(parser.InputData("U", -3), 0);
    EXPECT_EQ(parser.lengthCalls, 0);
    // Had the 'U' above been held, this unit's own 'U' (85) would be read as a length byte, and
    // the parser would wait for 87 bytes.
    const std::string u = Unit("ab");
    EXPECT_EQ(parser.InputData(u.data(), static_cast<int>(u.size())), 0);
    EXPECT_EQ(parser.units, std::vector<std::string>{u});
}

TEST(DataParser, default_format_takes_every_input_as_one_unit)
{
    // Only OnUnit is overridden, so the base class's own answer for the unit length is what is
    // tested.
    struct Plain : CDataParser {
        using CDataParser::CDataParser;
        std::vector<std::string> units;
        int OnUnit(const char* data, int n) override
        {
            units.emplace_back(data, static_cast<std::size_t>(n));
            return 0;
        }
    };
    Owner owner;
    Plain parser(&owner, 100);
    for (const std::string input : {"abc", "x", "0123456789"})
        EXPECT_EQ(parser.InputData(input.data(), static_cast<int>(input.size())), 0);
    EXPECT_EQ(parser.units, (std::vector<std::string>{"abc", "x", "0123456789"}));
}

TEST(DataParser, stream_split_at_every_byte_gives_the_same_units)
{
    const std::vector<std::string> expected = {Unit("first"), Unit(""), Unit(std::string(200, 'z')), Unit("last")};
    std::string stream;
    for (const auto& u : expected)
        stream += u;
    // The stream has 7 + 2 + 202 + 6 = 217 bytes, so the cuts run from 1 to 216 and neither piece
    // is empty. Cut 1 parts a 'U' from its length byte, cut 8 does the same in the empty unit.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        Owner owner;
        UnitParser parser(&owner, 1000);
        const std::string a = stream.substr(0, cut);
        const std::string b = stream.substr(cut);
        ASSERT_EQ(parser.InputData(a.data(), static_cast<int>(a.size())), 0);
        ASSERT_EQ(parser.InputData(b.data(), static_cast<int>(b.size())), 0);
        ASSERT_EQ(parser.units, expected) << "cut at " << cut;
        EXPECT_TRUE(owner.errors.empty());
    }
    Owner owner;
    UnitParser dripped(&owner, 1000);
    // Each byte is handed over from a loop variable that is gone after the call, so the parser
    // must keep its own copy of what it holds.
    for (char c : stream)
        ASSERT_EQ(dripped.InputData(&c, 1), 0);
    EXPECT_EQ(dripped.units, expected);
}

TEST(DataParser, unit_over_three_inputs_is_delivered_once_from_the_buffer)
{
    Owner owner;
    UnitParser parser(&owner, 1000);
    const std::string u = Unit(std::string(50, 'q'));
    // The unit has 52 bytes, sent as 10, 10 and 32. The first piece already shows the length, so
    // the second can be added without asking the format again.
    const std::string first = u.substr(0, 10), second = u.substr(10, 10), third = u.substr(20);
    EXPECT_EQ(parser.InputData(first.data(), 10), 0);
    const int callsAfterFirst = parser.lengthCalls;
    EXPECT_EQ(parser.InputData(second.data(), 10), 0);
    EXPECT_EQ(parser.lengthCalls, callsAfterFirst) << "a still incomplete unit needs no format call";
    EXPECT_TRUE(parser.units.empty());
    EXPECT_EQ(parser.InputData(third.data(), static_cast<int>(third.size())), 0);
    ASSERT_EQ(parser.units, std::vector<std::string>{u});
    // The pieces lie in separate strings, so the whole unit can't be at an address inside the last
    // one.
    EXPECT_FALSE(Within(parser.unitAt[0], third));
}

TEST(DataParser, two_units_and_a_partial_one_in_one_input)
{
    Owner owner;
    UnitParser parser(&owner, 1000);
    const std::string third = Unit("three");
    // The last three bytes are 'U', the length 5 and 't'; the other four of that unit come with
    // the next input.
    const std::string input = Unit("one") + Unit("two") + third.substr(0, 3);
    EXPECT_EQ(parser.InputData(input.data(), static_cast<int>(input.size())), 0);
    ASSERT_EQ(parser.units.size(), 2u);
    EXPECT_TRUE(Within(parser.unitAt[0], input) && Within(parser.unitAt[1], input)) << "whole units are not copied";
    const std::string rest = third.substr(3);
    EXPECT_EQ(parser.InputData(rest.data(), static_cast<int>(rest.size())), 0);
    EXPECT_EQ(parser.units, (std::vector<std::string>{Unit("one"), Unit("two"), third}));
}

TEST(DataParser, unit_larger_than_the_first_buffer_grows_it)
{
    Owner owner;
    UnitParser parser(&owner, 100000);
    std::string stream;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        expected.push_back(Unit(std::string(255, static_cast<char>('a' + i % 26))));
        stream += expected.back();
    }
    // A unit has 257 bytes and a piece 3000, so pieces end inside units: after the first, eleven
    // units are whole and 173 bytes of the twelfth are held.
    for (std::size_t at = 0; at < stream.size(); at += 3000) {
        const std::string piece = stream.substr(at, 3000);
        ASSERT_EQ(parser.InputData(piece.data(), static_cast<int>(piece.size())), 0);
    }
    EXPECT_EQ(parser.units, expected);
}

TEST(DataParser, declared_length_above_max_is_refused_before_its_bytes_arrive)
{
    Owner owner;
    UnitParser parser(&owner, 100);
    const std::string head = std::string("U") + static_cast<char>(200) + "xy";
    EXPECT_EQ(parser.InputData(head.data(), 4), CDataParser::DP_TOO_LARGE);
    // The value reported is the 4 bytes at hand, not the 202 that the unit declares.
    EXPECT_EQ(owner.errors, (std::vector<std::pair<int, int>>{{-1, 4}}));
    const std::string next = Unit("ok");
    EXPECT_EQ(parser.InputData(next.data(), static_cast<int>(next.size())), 0);
    EXPECT_EQ(parser.units, std::vector<std::string>{next}) << "the next input starts afresh";
}

TEST(DataParser, garbage_is_reported_and_skipped_or_refused)
{
    struct Case {
        const char* name;
        int answer;
        int skip;
        int result;
        std::vector<std::string> units;
    };
    const std::string good = Unit("ok");
    const std::vector<Case> cases = {
        {"owner accepts, skip to next start", 0, INT_MIN, 0, {good}},
        {"owner refuses", -1, INT_MIN, CDataParser::DP_NO_UNIT_START, {}},
        {"skip of zero waits for more", 0, 0, 0, {}},
        {"negative skip", 0, -1, CDataParser::DP_BAD_SKIP, {}},
        {"skip past the end", 0, 1000, CDataParser::DP_BAD_SKIP, {}},
    };
    for (const Case& c : cases) {
        Owner owner;
        owner.answer = c.answer;
        UnitParser parser(&owner, 1000);
        parser.fixedSkip = c.skip;
        // The input is 8 bytes long with the good unit at offset 4, so a skip of 1000 points far
        // outside it.
        const std::string input = "junk" + good;
        EXPECT_EQ(parser.InputData(input.data(), static_cast<int>(input.size())), c.result) << c.name;
        EXPECT_EQ(parser.units, c.units) << c.name;
        ASSERT_FALSE(owner.errors.empty()) << c.name;
        // The value is the format's own negative answer, -7, passed on to the owner unchanged with
        // the kind -3.
        EXPECT_EQ(owner.errors[0], std::make_pair(-3, -7)) << c.name;
    }
}

TEST(DataParser, refused_units_reset_the_parser)
{
    Owner owner;
    UnitParser parser(&owner, 1000);
    parser.refuseUnit = 1;
    const std::string input = Unit("a") + Unit("b") + Unit("c");
    // Refusing the second unit ends the whole input: the third is not delivered although all its
    // bytes are there.
    EXPECT_EQ(parser.InputData(input.data(), static_cast<int>(input.size())), CDataParser::DP_UNIT_REFUSED);
    EXPECT_EQ(parser.units, std::vector<std::string>{Unit("a")});

    // A unit completed from held bytes has a result code of its own when it is refused. Here 4 of
    // the 9 bytes are held when the other 5 arrive.
    UnitParser pending(&owner, 1000);
    pending.refuseUnit = 0;
    const std::string u = Unit("pending");
    EXPECT_EQ(pending.InputData(u.data(), 4), 0);
    EXPECT_EQ(pending.InputData(u.data() + 4, static_cast<int>(u.size()) - 4), CDataParser::DP_PENDING_REFUSED);
    pending.refuseUnit = -1;
    EXPECT_EQ(pending.InputData(u.data(), static_cast<int>(u.size())), 0);
    EXPECT_EQ(pending.units, std::vector<std::string>{u}) << "the refused unit's tail is not held";
}

TEST(DataParser, declared_length_takes_no_memory_before_its_bytes_arrive)
{
    Owner owner;
    struct Huge : UnitParser {
        using UnitParser::UnitParser;
        // Declares a length just within the limit of INT_MAX, so the input is not refused as too
        // large and the parser has to wait for the rest.
        int GetUnitLength(const char*, int) override { return INT_MAX - 100; }
    } huge(&owner, INT_MAX);
    EXPECT_EQ(huge.InputData("U12345", 6), 0);
    EXPECT_EQ(huge.InputData("x", 1), 0);
    EXPECT_EQ(huge.Capacity(), 4096) << "7 bytes held";
    const std::string more(10000, 'm');
    EXPECT_EQ(huge.InputData(more.data(), static_cast<int>(more.size())), 0);
    // 6 + 1 + 10000 bytes are held, and the buffer has 4096 more than that.
    EXPECT_EQ(huge.Capacity(), 10007 + 4096) << "grown to the bytes held, not to the declared length";
    EXPECT_TRUE(owner.errors.empty());
}

TEST(DataParser, owner_reset_inside_a_callback_ends_the_input)
{
    Owner owner;
    UnitParser parser(&owner, 1000);
    parser.onUnit = [&] { parser.Reset(); };
    const std::string input = Unit("a") + Unit("b") + Unit("c").substr(0, 2);
    EXPECT_EQ(parser.InputData(input.data(), static_cast<int>(input.size())), 0);
    // The reset during the first unit drops the second and the start of the third, and the call
    // still returns 0.
    EXPECT_EQ(parser.units, std::vector<std::string>{Unit("a")});
    parser.onUnit = nullptr;
    // If the 'U' and length 1 of the third unit were still held, the first byte here would
    // complete it and a unit with the payload "U" would appear.
    const std::string next = Unit("d");
    EXPECT_EQ(parser.InputData(next.data(), static_cast<int>(next.size())), 0);
    EXPECT_EQ(parser.units, (std::vector<std::string>{Unit("a"), next})) << "nothing of the reset input is held";

    owner.onError = [&] { parser.Reset(); };
    const std::string junk = "junk" + Unit("e");
    EXPECT_EQ(parser.InputData(junk.data(), static_cast<int>(junk.size())), 0);
    // The owner answers 0, so without the reset the parser would skip the junk and deliver a third
    // unit.
    EXPECT_EQ(parser.units.size(), 2u);
}

}  // namespace

namespace {

// Gathers every unit that is not whole in one input in a string of its own, as a frame parser
// gathers a frame in the frame's buffer; whole units still come through OnUnit.
class GatheringParser : public UnitParser {
public:
    using UnitParser::UnitParser;

    std::vector<std::string> gathered;
    // Any answer of 0 or below is returned before something is stored; 1 tells the parser that
    // this class has taken the unit.
    int beginAnswer = 1;
    int gatherAnswer = 0;

protected:
    int BeginUnit(int length, const char* data, int n) override
    {
        if (beginAnswer <= 0)
            return beginAnswer;
        m_length = length;
        m_unit.assign(data, static_cast<std::size_t>(n));
        return 1;
    }
    int GatherUnit(const char* data, int n) override
    {
        if (gatherAnswer < 0)
            return gatherAnswer;
        m_unit.append(data, static_cast<std::size_t>(n));
        // Equality is enough as long as no bytes past the unit's end are passed in. The unit goes
        // straight into units, so refuseUnit and onUnit have no effect on it.
        if (static_cast<int>(m_unit.size()) == m_length) {
            units.push_back(m_unit);
            gathered.push_back(m_unit);
        }
        return 0;
    }

private:
    std::string m_unit;
    int m_length = 0;
};

}  // namespace

TEST(DataParser, units_a_subclass_gathers_come_whole_at_every_split_and_never_twice)
{
    const std::vector<std::string> expected = {Unit("first"), Unit(""), Unit(std::string(200, 'z')), Unit("last")};
    std::string stream;
    for (const auto& u : expected)
        stream += u;
    for (std::size_t first = 1; first < stream.size(); ++first) {
        // When second equals first the middle piece is empty and must change nothing. Steps of 7
        // keep the number of pairs down.
        for (std::size_t second = first; second < stream.size(); second += 7) {
            Owner owner;
            GatheringParser parser(&owner, 1000);
            for (const std::string& piece :
                 {stream.substr(0, first), stream.substr(first, second - first), stream.substr(second)})
                ASSERT_EQ(parser.InputData(piece.data(), static_cast<int>(piece.size())), 0);
            ASSERT_EQ(parser.units, expected) << "cut at " << first << " and " << second;
            EXPECT_TRUE(owner.errors.empty());
            // Only a unit that a cut split is gathered; the base keeps nothing of it.
            for (const std::string& unit : parser.gathered) {
                const std::size_t at = stream.find(unit);
                // The cut must lie strictly inside the unit. A cut at 7 falls between the first
                // unit and the second, so it splits neither.
                EXPECT_TRUE((at < first && first < at + unit.size()) || (at < second && second < at + unit.size()));
            }
            EXPECT_EQ(parser.Capacity(), 4096);
        }
    }
}

TEST(DataParser, a_subclass_without_memory_for_a_unit_fails_the_input_and_the_next_starts_afresh)
{
    struct Case {
        const char* name;
        int beginAnswer;
        int gatherAnswer;
        std::pair<int, int> error;  // the kind and the bytes of the unit it had
    };
    const std::string big = Unit(std::string(100, 'b'));
    for (const Case& c : {Case{"at the unit's start", -1, 0, {-2, 40}}, Case{"while gathering", 1, -1, {-2, 70}}}) {
        Owner owner;
        GatheringParser parser(&owner, 1000);
        parser.beginAnswer = c.beginAnswer;
        parser.gatherAnswer = c.gatherAnswer;
        // The unit has 102 bytes. The first case fails with 40 of them, the second takes those 40
        // and fails on the next 30, hence 70 in its expected error.
        int result = parser.InputData(big.data(), 40);
        if (result == 0)
            result = parser.InputData(big.data() + 40, 30);
        EXPECT_EQ(result, CDataParser::DP_NO_MEMORY) << c.name;
        EXPECT_EQ(owner.errors, (std::vector<std::pair<int, int>>{c.error})) << c.name;
        parser.beginAnswer = 1;
        parser.gatherAnswer = 0;
        // The first 50 bytes hold a whole unit of 4 and the first 46 of the big one, so both ways
        // of delivery are tried again after the failure.
        const std::string next = Unit("ok") + big;
        EXPECT_EQ(parser.InputData(next.data(), 50), 0) << c.name;
        EXPECT_EQ(parser.InputData(next.data() + 50, static_cast<int>(next.size()) - 50), 0) << c.name;
        EXPECT_EQ(parser.units, (std::vector<std::string>{Unit("ok"), big})) << c.name;
    }
}

// Bytes held from an earlier input count towards the limit, whether the base parser holds them
// or a subclass gathers them itself.
template <class Parser>
void ExpectHeldBytesPlusInputAboveMaxRefused()
{
    Owner owner;
    Parser parser(&owner, 60);
    // The unit's 52 bytes fit the limit of 60, but the 40 held and the 30 new ones make 70. The
    // refusal must also drop the held bytes, or the whole unit sent last would be over the limit
    // again.
    const std::string u = Unit(std::string(50, 'w'));
    EXPECT_EQ(parser.InputData(u.data(), 40), 0);
    const std::string more(30, 'w');
    EXPECT_EQ(parser.InputData(more.data(), 30), CDataParser::DP_TOO_LARGE);
    EXPECT_EQ(owner.errors, (std::vector<std::pair<int, int>>{{-1, 70}}));
    EXPECT_EQ(parser.InputData(u.data(), static_cast<int>(u.size())), 0);
    EXPECT_EQ(parser.units, std::vector<std::string>{u});
}

TEST(DataParser, held_bytes_plus_input_above_max_is_refused)
{
    {
        // Names the parser in a failure message from the shared template; the block ends the trace
        // before the next one starts.
        SCOPED_TRACE("held by the base parser");
        ExpectHeldBytesPlusInputAboveMaxRefused<UnitParser>();
    }
    {
        SCOPED_TRACE("gathered by a subclass");
        ExpectHeldBytesPlusInputAboveMaxRefused<GatheringParser>();
    }
}
