#include "TestSupport.h"

#include "core/DemoChords.h"
#include "engine/AirEngine.h"
#include "engine/Crunch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace test;

namespace
{
constexpr double kRate = 48000.0;

SubCrunch preparedCrunch (double rate = kRate)
{
    SubCrunch c;
    c.prepare (rate);
    c.reset (0.0f);
    return c;
}

// Air alone over `input` (mono) with the given crunch.
Signal crunchedAir (const Signal& input, float crunch, AirEngine& e)
{
    e.pendingPreset = &getPresets()[0];
    e.listen = true;
    e.grain = 0.0f;
    e.crunch = crunch;
    e.prepare (kRate);
    Signal out = input;
    runEngine (e, out);
    return out;
}
} // namespace

TEST (Crunch, aFiftyFiveHertzSineIsADominantSubNote)
{
    AirEngine e;
    crunchedAir (sine (55.0, kRate, (int) (2 * kRate), 0.5f), 0.0f, e);
    EXPECT_GT (e.getCrunch().dominance, 0.99f);
    EXPECT_NEAR (e.getCrunch().subPeriod, kRate / 55.0, 2.0);
    EXPECT_NEAR (e.subHz.load(), 55.0f, 0.2f);
}

TEST (Crunch, fullCrunchGatesTheAirIntoOneNarrowBurstPerCycle)
{
    const int period = 873; // samples of one 55 Hz cycle at 48 kHz, near enough
    const auto input = sine (kRate / period, kRate, (int) (4 * kRate), 0.5f);
    AirEngine plain, crunched;
    const auto a = crunchedAir (input, 0.0f, plain);
    const auto b = crunchedAir (input, 1.0f, crunched);

    // The share of the air's energy in the loudest fifth of each cycle's phase.
    auto loudestFifth = [&] (const Signal& air)
    {
        std::vector<double> byPhase ((size_t) period, 0.0);
        for (size_t i = (size_t) (2 * kRate); i < air.size(); ++i)
            byPhase[i % (size_t) period] += (double) air[i] * air[i];
        double total = 0.0;
        for (double x : byPhase)
            total += x;
        std::sort (byPhase.begin(), byPhase.end(), std::greater<double>());
        double top = 0.0;
        for (size_t k = 0; k < byPhase.size() / 5; ++k)
            top += byPhase[k];
        return top / total;
    };
    EXPECT_LT (loudestFifth (a), 0.35);
    EXPECT_GT (loudestFifth (b), 0.8);
    // The pulse is normalised by its RMS, so the air keeps about its level.
    EXPECT_NEAR (20.0 * std::log10 (rms (b) / rms (a)), 0.0, 4.0);
}

TEST (Crunch, aChordWithLittleSubLeavesTheAirUntouched)
{
    // Four notes from C4 up: the 110 Hz low-pass leaves little of them.
    Signal chord ((size_t) (3 * kRate));
    for (size_t i = 0; i < chord.size(); ++i)
        for (double hz : { 261.6, 329.6, 392.0, 493.9 })
            chord[i] += (float) (0.12 * std::sin (2.0 * test::pi * hz * (double) i / kRate));
    AirEngine off, on;
    const auto a = crunchedAir (chord, 0.0f, off);
    const auto b = crunchedAir (chord, 1.0f, on);
    EXPECT_EQ (on.getCrunch().dominance, 0.0f);
    EXPECT_EQ (a, b); // the crunch gain stayed exactly 1
    EXPECT_EQ (on.subHz.load(), 0.0f);
}

TEST (Crunch, crunchZeroIsExactlyOneWhileTheNoteIsStillPublished)
{
    auto c = preparedCrunch();
    const auto s = sine (55.0, kRate, (int) (2 * kRate), 0.5f);
    for (float x : s)
        ASSERT_EQ (c.next (x, 0.0f), 1.0f);
    EXPECT_NEAR (c.noteHz(), 55.0f, 0.2f);

    // Turned down from 1, it snaps to exactly 1 once the smoothing has run out.
    for (int i = 0; i < 48000; ++i)
        c.next (s[(size_t) i], 1.0f);
    float gain = 0.0f;
    for (int i = 0; i < 48000; ++i)
        gain = c.next (s[(size_t) i], 0.0f);
    EXPECT_EQ (gain, 1.0f);
    EXPECT_EQ (c.crunchSmoothed, 0.0f);
}

TEST (Crunch, theGainNeverExceedsFiveTimesThePulse)
{
    auto c = preparedCrunch();
    const auto s = sine (40.0, kRate, (int) (4 * kRate), 0.7f);
    float highest = 0.0f, lowest = 10.0f;
    for (float x : s)
    {
        const float g = c.next (x, 1.0f);
        highest = std::max (highest, g);
        lowest = std::min (lowest, g);
    }
    EXPECT_LE (highest, 5.0f * 1.6f);
    EXPECT_GT (highest, 2.0f);
    EXPECT_GE (lowest, 0.0f);
}

struct NoPeriodRow
{
    double hz;
    float amplitude;
};

class NoSubPeriod : public testing::TestWithParam<NoPeriodRow> {};

TEST_P (NoSubPeriod, outsideFifteenTo400HzThereIsNoSubNote)
{
    const auto& row = GetParam();
    auto c = preparedCrunch();
    const auto s = sine (row.hz, kRate, (int) (3 * kRate), row.amplitude);
    int longest = 0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        c.next (s[i], 0.0f);
        if (i > (size_t) kRate)
            longest = std::max (longest, c.subPeriod);
    }
    EXPECT_EQ (longest, 0) << row.hz << " Hz";
    EXPECT_EQ (c.noteHz(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Crunch, NoSubPeriod, testing::Values (
    NoPeriodRow { 500.0, 1.0f },  // through the low-pass skirt only
    NoPeriodRow { 1200.0, 1.0f },
    NoPeriodRow { 10.0, 1.0f },   // slower than 15 Hz
    NoPeriodRow { 5.0, 1.0f },
    NoPeriodRow { 100.0, 0.0f }), // silence
    [] (const testing::TestParamInfo<NoPeriodRow>& param) { return "case" + std::to_string (param.index); });

TEST (Crunch, silenceClearsTheNoteAfterAFifteenthOfASecond)
{
    auto c = preparedCrunch();
    for (float x : sine (55.0, kRate, 48000, 0.5f))
        c.next (x, 0.0f);
    ASSERT_GT (c.subPeriod, 0);
    int samples = 0;
    while (c.subPeriod > 0 && samples < 48000)
    {
        c.next (0.0f, 0.0f);
        ++samples;
    }
    EXPECT_LE (samples, 3200 + 900); // 48000 / 15, counted from the last cycle
    EXPECT_GE (samples, 3200 - 900);
}

// The tracker in lanes (filters pipelined, values four samples at a time) against the same
// tracker one sample at a time: the same gains and the same state, bit for bit, over slices
// of every awkward length, with the crunch turned up, held and turned off again.
struct CrunchLanesRow
{
    double rate;
    float floor;
    float later; // the crunch held towards the end: each quarter of the range shapes its own power
};

class CrunchLanes : public testing::TestWithParam<CrunchLanesRow> {};

TEST_P (CrunchLanes, giveTheBitsOfTheOneSampleForm)
{
    const auto& row = GetParam();
    const int n = (int) (4.5 * row.rate);

    // A bass line of three sub notes over a chord, with a drop to silence long enough for
    // the tracker to settle, then a note again.
    Signal input ((size_t) n);
    const double notes[] = { 41.2, 55.0, 73.4 };
    for (int i = 0; i < n; ++i)
    {
        const double t = i / row.rate;
        if (t > 1.6 && t < 3.9)
            continue;
        const double hz = notes[(int) (t / 0.5) % 3];
        input[(size_t) i] = (float) (0.5 * std::sin (2.0 * test::pi * hz * t) + 0.1 * std::sin (2.0 * test::pi * 329.6 * t));
    }

    SubCrunch one = preparedCrunch (row.rate), four = preparedCrunch (row.rate);
    one.silenceFloor = four.silenceFloor = row.floor;

    auto bits = [] (float x)
    {
        uint32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    };
    auto sameState = [&] (const SubCrunch& a, const SubCrunch& b)
    {
        bool same = bits (a.fullPeak) == bits (b.fullPeak) && bits (a.subPeak) == bits (b.subPeak)
                 && a.subHold == b.subHold && a.fullHold == b.fullHold && bits (a.dominance) == bits (b.dominance)
                 && a.cycleCount == b.cycleCount && a.subPeriod == b.subPeriod && a.armed == b.armed
                 && bits (a.cycleJitter) == bits (b.cycleJitter) && bits (a.pulseMs) == bits (b.pulseMs)
                 && bits (a.crunchSmoothed) == bits (b.crunchSmoothed) && a.crunchSeed == b.crunchSeed;
        const Svf* fa[] = { &a.subHp, &a.subLp1, &a.subLp2 };
        const Svf* fb[] = { &b.subHp, &b.subLp1, &b.subLp2 };
        for (int k = 0; k < 3; ++k)
            same = same && sameFilterState (*fa[k], *fb[k]);
        return same;
    };

    // Every length up to 7 meets the filter loop's edges: up to six sub values come after
    // the last round of four steps, and none of them makes a whole round before 7.
    static constexpr int kSlices[] = { 1, 2, 3, 64, 5, 64, 17, 4, 6, 64, 63, 7, 33, 64 };
    constexpr int kLengths = (int) (sizeof kSlices / sizeof kSlices[0]);
    float gainOne[64], gainFour[64];
    int position = 0, pulses = 0;
    for (int s = 0; position < n; ++s)
    {
        const int length = std::min (kSlices[s % kLengths], n - position);
        const double t = position / row.rate;
        const float crunch = t < 0.3 ? 0.0f : (t < 1.2 ? 1.0f : (t < 1.55 ? 0.0f : row.later));
        one.render<float> (input.data() + position, crunch, gainOne, length);
        four.render<lanes::Quad> (input.data() + position, crunch, gainFour, length);
        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (bits (gainOne[i]), bits (gainFour[i])) << "sample " << position + i;
            pulses += gainOne[i] != 1.0f ? 1 : 0;
        }
        ASSERT_TRUE (sameState (one, four)) << "after sample " << position + length;
        position += length;
    }
    EXPECT_GT (pulses, n / 10); // the crunch did shape the gain
}

INSTANTIATE_TEST_SUITE_P (Crunch, CrunchLanes, testing::Values (
    CrunchLanesRow { 48000.0, 0.0f, 0.6f },
    CrunchLanesRow { 48000.0, 1e-20f, 0.6f },
    CrunchLanesRow { 44100.0, 1e-20f, 0.2f },
    CrunchLanesRow { 96000.0, 0.0f, 0.3f },
    CrunchLanesRow { 48000.0, 0.0f, 0.8f }),
    [] (const testing::TestParamInfo<CrunchLanesRow>& param) { return "case" + std::to_string (param.index); });

// Silence into a tracker that stands at 0 may be taken without the gain: it moves as the
// full pass moves it (counters, smoothing, pulse), and the gain is 1 throughout. A tracker
// that has not settled is left alone.
TEST (Crunch, settledSilenceMovesAsTheFullPassWithAGainOfOne)
{
    for (float crunch : { 0.0f, 0.6f })
    {
        SubCrunch c;
        c.prepare (48000.0);
        c.reset (crunch);
        c.silenceFloor = 1e-20f;
        const Signal bass = sine (55.0, 48000.0, 19200, 0.6f);
        float gain[64];
        const float zeros[64] = {};
        for (size_t i = 0; i + 64 <= bass.size(); i += 64)
            c.render<lanes::Quad> (bass.data() + i, crunch, gain, 64);

        SubCrunch unsettled = c;
        EXPECT_FALSE (unsettled.renderSettled (crunch, 64));
        EXPECT_EQ (std::memcmp (&unsettled, &c, sizeof c), 0) << "a tracker still moving is left as it was";

        int slices = 0;
        for (SubCrunch probe = c; ! probe.renderSettled (crunch, 64) && slices < 48000 * 5 / 64; probe = c, ++slices)
            c.render<lanes::Quad> (zeros, crunch, gain, 64, true);
        ASSERT_LT (slices, 48000 * 5 / 64) << "the tracker settles in silence";

        for (int n : { 64, 61, 1 })
        {
            SubCrunch settled = c;
            c.render<lanes::Quad> (zeros, crunch, gain, n, true);
            ASSERT_TRUE (settled.renderSettled (crunch, n));
            EXPECT_EQ (std::memcmp (&settled, &c, sizeof c), 0) << "crunch " << crunch << ", " << n << " samples";
            for (int i = 0; i < n; ++i)
                EXPECT_EQ (gain[i], 1.0f);
        }

        // Through a long silence the pulse falls as x += (0 - x) c, sample after sample
        // (with the crunch off it stays).
        float pulse = c.pulseMs;
        for (int slice = 0; slice < 2000; ++slice)
        {
            ASSERT_TRUE (c.renderSettled (crunch, 64));
            for (int i = 0; i < 64 && crunch > 0.0f; ++i)
                pulse += (0.0f - pulse) * c.pulseCoef;
            ASSERT_EQ (test::bitsOf (c.pulseMs), test::bitsOf (pulse)) << "crunch " << crunch << ", slice " << slice;
        }
        EXPECT_TRUE (crunch <= 0.0f || c.pulseMs < 1e-15f) << c.pulseMs;
    }
}
