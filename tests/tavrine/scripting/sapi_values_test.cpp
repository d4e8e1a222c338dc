// The scripting API's value parsers, the beep tone's samples and the flat JSON map.
#include "scripting/sapi.h"
#include "tavrine/model/leak_check.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>
#include <limits>

TEST(sapi_parse_bool, word_lists_are_compared_in_lower_case_without_trimming)
{
    const struct {
        const char* text;
        bool value;
    } cases[] = {{"Enabled", true}, {"OFF", false},   {"yes", true},      {"1", true},
                 {"TRUE", true},    {"on", true},     {"enable", true},   {"no", false},
                 {"0", false},      {"False", false}, {"disable", false}, {"Disabled", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(sapi::parse_bool(QString::fromUtf8(c.text)), c.value) << c.text;
    }
}

TEST(sapi_parse_bool, other_texts_throw_holding_the_text_unchanged)
{
    // " yes" would be accepted if the text were trimmed, and an empty text must not pass for
    // false.
    for (const QString& text : {QStringLiteral(" yes"), QStringLiteral(""), QStringLiteral("maybe")}) {
        try {
            sapi::parse_bool(text);
            ADD_FAILURE() << text.toStdString();
        } catch (const sapi::unsupported_value_exception& e) {
            // value() gives back the rejected text exactly, leading blank included, while what()
            // puts a prefix before it.
            EXPECT_EQ(e.value(), text);
            EXPECT_EQ(QString::fromUtf8(e.what()), "Unsupported value: " + text);
        }
    }
}

TEST(sapi_parse_numbers, units_scale_and_texts_without_a_number_give_zero)
{
    // Units are matched in any case, so "1.5KHZ" and "1.5kHz" both give 1.5 * 1000 = 1500. A bare
    // number is taken as hertz.
    const struct {
        QString text;
        float value;
    } frequencies[] = {{"1.5kHz", 1500.0F},  {"440", 440.0F}, {"abc", 0.0F},      {"0kHz", 0.0F},
                       {"2MHz", 2000000.0F}, {"50hz", 50.0F}, {"1.5KHZ", 1500.0F}};
    for (const auto& c : frequencies) {
        EXPECT_FLOAT_EQ(sapi::parse_frequency(c.text), c.value) << c.text.toStdString();
    }
    // A bare number means seconds. "2m" is minutes (2 * 60 = 120) while "250ms" is 0.25, so the
    // longer unit must not be mistaken for "m" or "s". Microseconds are accepted with the micro
    // sign or with "us".
    const struct {
        QString text;
        float value;
    } durations[] = {{"250ms", 0.25F},
                     {"2m", 120.0F},
                     {"1d", 86400.0F},
                     {"3", 3.0F},
                     {QString::fromUtf8("10\u00b5s"), 0.00001F},
                     {"10us", 0.00001F},
                     {"5ms", 0.005F},
                     {"2h", 7200.0F},
                     {"1.5s", 1.5F},
                     {"x", 0.0F}};
    for (const auto& c : durations) {
        EXPECT_FLOAT_EQ(sapi::parse_duration(c.text), c.value) << c.text.toStdString();
    }
}

TEST(sapi_sleep_milliseconds, huge_or_invalid_lengths_stay_within_a_timer_int)
{
    // 1e7 s once became 2^31 in float before the int conversion (undefined, a negative timer).
    const struct {
        // The limit lies between two neighbouring rows: 2147483 s is 2147483000 ms and still fits
        // below 2147483647, while 2147483.75 s would be 2147483750 ms and is held at the maximum.
        // Floats of this size are 0.25 apart, so both inputs are exact. Negative lengths and NaN
        // become 0.
        float seconds;
        int ms;
    } cases[] = {{0.5F, 500},
                 {0.0F, 0},
                 {-1.0F, 0},
                 {std::nanf(""), 0},
                 {-INFINITY, 0},
                 {2147483.0F, 2147483000},
                 {2147483.75F, std::numeric_limits<int>::max()},
                 {1e7F, std::numeric_limits<int>::max()},
                 {INFINITY, std::numeric_limits<int>::max()}};
    for (const auto& c : cases) {
        EXPECT_EQ(sapi::sleep_milliseconds(c.seconds), c.ms) << c.seconds;
    }
}

namespace {

// The index i counts 16-bit samples, not bytes, and must stay below size / 2. Reading as
// little-endian gives the same values on a host of either byte order.
qint16 sample(const QByteArray& samples, int i)
{
    return qFromLittleEndian<qint16>(samples.constData() + 2 * i);
}

}  // namespace

TEST(sapi_beep, a_tone_is_its_frequency_for_its_length)
{
    const QByteArray samples = sapi::beep_samples(1000.0F, 0.5F);
    // Half a second at 44100 samples per second is 22050 samples of two bytes each.
    ASSERT_EQ(samples.size(), 22050 * 2);
    EXPECT_EQ(sample(samples, 0), 0);
    // The phase at sample 11 is 11 * 1000 * 2π / 44100, about 1.567 and so just short of π/2,
    // which tests the amplitude close to its peak. The arithmetic stays in float because the
    // comparison allows no rounding difference.
    const float phase = static_cast<float>(11 * 1000) * (2.0F * static_cast<float>(M_PI) / 44100.0F);
    EXPECT_EQ(sample(samples, 11), static_cast<int>(32767.0F * std::sin(phase)));
    // The frequency, from the samples: 1000 Hz over half a second crosses zero upwards 500 times.
    int rising = 0;
    for (int i = 1; i < 22050; ++i) {
        // Strictly below zero and then at or above it counts a crossing once, even when a sample
        // is exactly 0. The rise at the very start has no sample before it and the 500th falls
        // just past the end, hence the tolerance of 1.
        rising += sample(samples, i - 1) < 0 && sample(samples, i) >= 0 ? 1 : 0;
    }
    EXPECT_NEAR(rising, 500, 1);
    // The fraction of the frequency is dropped.
    EXPECT_EQ(sapi::beep_samples(440.7F, 0.1F), sapi::beep_samples(440.0F, 0.1F));
}

TEST(sapi_beep, silence_empty_tones_and_out_of_bounds_values)
{
    // Frequency 0 is a rest: it keeps its length of 441 zero samples, whereas a negative frequency
    // gives no samples at all.
    const QByteArray silence = sapi::beep_samples(0.0F, 0.01F);
    EXPECT_EQ(silence.size(), 441 * 2);
    EXPECT_EQ(silence.count('\0'), silence.size());
    EXPECT_TRUE(sapi::beep_samples(1000.0F, 0.0F).isEmpty());
    EXPECT_TRUE(sapi::beep_samples(-5.0F, 1.0F).isEmpty());
    EXPECT_TRUE(sapi::beep_samples(1000.0F, -1.0F).isEmpty());
    // A tone over the length limit is refused whole, not cut down to the limit.
    EXPECT_TRUE(sapi::beep_samples(1000.0F, sapi::max_beep_seconds + 1.0F).isEmpty());
    EXPECT_TRUE(sapi::beep_samples(std::nanf(""), 1.0F).isEmpty());
    EXPECT_TRUE(sapi::beep_samples(1e12F, 1.0F).isEmpty());
}

TEST(sapi_json, flat_map_of_a_body)
{
    // Numbers and booleans become their text, while objects, arrays and null become an empty
    // string under their key. The "?" default below proves that such a key is present, since a
    // missing one would return "?".
    const auto map = sapi::flat_json_map(R"({"n": 1, "o": {"a": 2}, "b": true, "s": "x", "z": null, "l": [1]})");
    EXPECT_EQ(map.value("n"), "1");
    EXPECT_EQ(map.value("o", "?"), "");
    EXPECT_EQ(map.value("b"), "true");
    EXPECT_EQ(map.value("s"), "x");
    EXPECT_EQ(map.value("z", "?"), "");
    EXPECT_EQ(map.value("l", "?"), "");
    // A body whose top level is not an object gives the same empty map as an empty or malformed
    // one, so callers cannot tell these cases apart.
    EXPECT_TRUE(sapi::flat_json_map("[1, 2]").isEmpty());
    EXPECT_TRUE(sapi::flat_json_map("").isEmpty());
    EXPECT_TRUE(sapi::flat_json_map("{broken").isEmpty());
}

namespace {

// A body from a web service that repeats a key whose value is an object: refused as malformed
// (an empty map), and reading it costs no memory (LeakSanitizer, in the sanitizer build).
int read_repeated_keys()
{
    const QByteArray found_by_fuzzing = R"({"nn": 1, "o": {"a": 2}, "s": 1, "o": {"a": 2}, "s": "x"})";
    // The result is 0 only for an empty map; 2 means that the body was accepted.
    return sapi::flat_json_map(found_by_fuzzing).isEmpty() ? 0 : 2;
}

}  // namespace

TEST(sapi_json, a_body_that_repeats_a_key_gives_an_empty_map_and_loses_no_memory)
{
    // The function is passed, not called, so that leak_checked_run itself controls when the body
    // is read.
    EXPECT_EQ(leak_checked_run(read_repeated_keys), 0);
}
