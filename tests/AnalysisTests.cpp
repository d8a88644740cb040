#include "TestSupport.h"

#include "engine/Analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using namespace test;

namespace
{
InputAnalysis preparedAnalysis (double sampleRate, const Preset& preset = getDefaultPreset())
{
    InputAnalysis a;
    a.prepare (sampleRate);
    a.applyPreset (preset);
    a.reset();
    return a;
}

// Feeds a signal to the brightness sums in 64-sample slices, as the engine does.
void addBrightness (InputAnalysis& a, const Signal& s)
{
    for (size_t start = 0; start < s.size(); start += 64)
        a.addBrightness (s.data() + start, (int) std::min ((size_t) 64, s.size() - start));
}

Preset presetWith (float dynamics, float envFollow, float transient)
{
    Preset p;
    p.dynamics = dynamics;
    p.envFollow = envFollow;
    p.transient = transient;
    return p;
}
} // namespace

struct BrightnessRow
{
    double sineHz;
    double expectedHz;
};

class Brightness : public testing::TestWithParam<BrightnessRow> {};

TEST_P (Brightness, aSteadySineDrivesTheEstimateToItsFrequencyWithinTheClamps)
{
    const auto& row = GetParam();
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto a = preparedAnalysis (rate);
        addBrightness (a, sine (row.sineHz, rate, (int) (3.0 * rate)));
        EXPECT_NEAR (std::exp2 (a.brightLog2), row.expectedHz, row.expectedHz * 0.02) << rate << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Analysis, Brightness, testing::Values (
    BrightnessRow { 40.0, 150.0 },
    BrightnessRow { 150.0, 150.0 },
    BrightnessRow { 440.0, 440.0 },
    BrightnessRow { 2000.0, 2000.0 },
    BrightnessRow { 7000.0, 7000.0 },
    BrightnessRow { 12000.0, 12000.0 },
    BrightnessRow { 15000.0, 12000.0 }),
    [] (const testing::TestParamInfo<BrightnessRow>& param) { return std::to_string ((int) param.param.sineHz) + "Hz"; });

TEST (Analysis, theEstimateSettlesWithAQuarterSecondTimeConstant)
{
    auto a = preparedAnalysis (48000.0);
    const float start = a.brightLog2;
    const float target = std::log2 (4000.0f);
    addBrightness (a, sine (4000.0, 48000.0, 12000)); // 0.25 s
    const float moved = (a.brightLog2 - start) / (target - start);
    EXPECT_NEAR (moved, 1.0 - std::exp (-1.0), 0.08);
}

TEST (Analysis, silenceLeavesTheEstimateAndClearsTheSums)
{
    auto a = preparedAnalysis (48000.0);
    addBrightness (a, sine (3000.0, 48000.0, 48000));
    addBrightness (a, Signal (2048, 0.0f)); // finishes the window that still held the sine
    const float before = a.brightLog2;
    ASSERT_NEAR (std::exp2 (before), 3000.0f, 150.0f);

    // Through several more windows of silence, and of near-silence below 1e-7 of mean
    // power, every refresh leaves the estimate and starts from empty sums.
    const Signal quiet = sine (200.0, 48000.0, 4096, 1e-4f);
    int refreshes = 0;
    for (const Signal* s : { &quiet, &quiet })
    {
        for (size_t start = 0; start < s->size(); start += 64)
        {
            a.addBrightness (s->data() + start, 64);
            if (a.brightCount == 0)
            {
                ++refreshes;
                ASSERT_EQ (a.brightLog2, before);
                ASSERT_EQ (a.sumX2, 0.0f);
                ASSERT_EQ (a.sumD2, 0.0f);
                ASSERT_EQ (a.sumDD2, 0.0f);
            }
        }
    }
    EXPECT_EQ (refreshes, 8);
}

TEST (Analysis, thePeakIsHeld384SamplesAt48kWithAnEightMillisecondHold)
{
    auto a = preparedAnalysis (48000.0);
    ASSERT_EQ (a.holdSamples, 384);
    a.follow (1.0f, 1.0f);
    int held = 0;
    for (; held < 10000; ++held)
    {
        a.follow (0.0f, 0.0f);
        if (a.peak != 1.0f)
            break;
    }
    EXPECT_EQ (held, 384); // samples after the peak that still read it
    EXPECT_LT (a.peak, 1.0f);
}

TEST (Analysis, ratioIsExactlyOneWhileTheInputHoldsOrRises)
{
    auto a = preparedAnalysis (48000.0);
    for (int i = 0; i < 48000; ++i)
    {
        const float level = 0.01f + 0.5f * (float) i / 48000.0f; // a slow crescendo of a sine
        const float x = level * (float) std::sin (2.0 * test::pi * 220.0 * i / 48000.0);
        const auto f = a.follow (std::abs (x), x);
        if (i > 10)
        {
            ASSERT_EQ (f.ratio, 1.0f) << "sample " << i;
        }
    }
    for (int i = 0; i < 48000; ++i) // then held steady, on a sine whose sampled peaks repeat
    {
        const float x = 0.51f * (float) std::sin (2.0 * test::pi * i / 128.0);
        ASSERT_EQ (a.follow (std::abs (x), x).ratio, 1.0f) << "steady sample " << i;
    }
}

TEST (Analysis, ratioFallsWellBelowOneOnAFastDecay)
{
    auto a = preparedAnalysis (48000.0);
    for (int i = 0; i < 24000; ++i)
    {
        const float x = 0.5f * (float) std::sin (2.0 * test::pi * 220.0 * i / 48000.0);
        a.follow (std::abs (x), x);
    }
    // A pluck's tail: 10 ms decay, much faster than the 40 ms release of the slow envelope.
    float lowest = 1.0f;
    for (int i = 0; i < 4800; ++i)
    {
        const float x = 0.5f * std::exp (-(float) i / 480.0f) * (float) std::sin (2.0 * test::pi * 220.0 * i / 48000.0);
        lowest = std::min (lowest, a.follow (std::abs (x), x).ratio);
    }
    EXPECT_LT (lowest, 0.3f);
    // A new attack brings it back to exactly 1 within a few milliseconds.
    int samples = 0;
    while (a.follow (0.9f, 0.9f).ratio != 1.0f && samples < 48000)
        ++samples;
    EXPECT_LT (samples, 240);
}

TEST (Analysis, followIsExactlyTheEnvelopeWithFullDynamics)
{
    for (float dynamics : { 1.0f, 0.998f })
    {
        auto a = preparedAnalysis (48000.0, presetWith (dynamics, 0.3f, 0.25f));
        const auto s = sine (300.0, 48000.0, 48000);
        for (size_t i = 0; i < s.size(); ++i)
        {
            const float level = i < 24000 ? 1.0f : 0.05f; // loud, then quiet
            const auto f = a.follow (std::abs (s[i] * level), s[i] * level);
            ASSERT_EQ (f.follow, a.env * 2.5f) << "dynamics " << dynamics << " sample " << i;
        }
    }
}

TEST (Analysis, lowDynamicsLiftQuietPassagesByTheRootOfTheDrop)
{
    auto full = preparedAnalysis (48000.0, presetWith (1.0f, 0.3f, 0.25f));
    auto lifted = preparedAnalysis (48000.0, presetWith (0.0f, 0.3f, 0.25f));
    const auto s = sine (300.0, 48000.0, 48000 + 4800);
    float fullFollow = 0.0f, liftedFollow = 0.0f;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const float x = s[i] * (i < 48000 ? 0.5f : 0.05f); // 20 dB down for the last 100 ms
        fullFollow = full.follow (std::abs (x), x).follow;
        liftedFollow = lifted.follow (std::abs (x), x).follow;
    }
    // The recent maximum has decayed for 0.1 s of its 1.3 s: sqrt (10 x e^(-0.1/1.3)) = 3.04.
    EXPECT_NEAR (liftedFollow / fullFollow, 3.04f, 0.1f);
}

TEST (Analysis, theLiftNeverExceedsSixteenTimes)
{
    auto a = preparedAnalysis (48000.0, presetWith (0.0f, 0.3f, 0.25f));
    const auto s = sine (300.0, 48000.0, 48000 + 9600);
    InputAnalysis::Frame f {};
    for (size_t i = 0; i < s.size(); ++i)
    {
        const float x = s[i] * (i < 48000 ? 1.0f : 1e-5f); // 100 dB down
        f = a.follow (std::abs (x), x);
    }
    EXPECT_EQ (f.follow, a.env * 2.5f * 16.0f);
}

TEST (Analysis, shapeIsExactlyOneWithoutTransientAndEnvFollow)
{
    auto a = preparedAnalysis (48000.0, presetWith (1.0f, 0.0f, 0.0f));
    const auto n = noise (48000, 0.5f);
    for (size_t i = 0; i < n.size(); ++i)
    {
        const float x = n[i] * (i % 4800 < 100 ? 1.0f : 0.1f); // bursts: attacks everywhere
        ASSERT_EQ (a.follow (std::abs (x), x).shape, 1.0f) << i;
    }
}

TEST (Analysis, attacksLiftTheShape)
{
    auto a = preparedAnalysis (48000.0, presetWith (1.0f, 0.0f, 1.0f));
    for (int i = 0; i < 24000; ++i)
        a.follow (0.01f, 0.01f);
    float highest = 0.0f;
    for (int i = 0; i < 240; ++i) // a sudden 30 dB attack
        highest = std::max (highest, a.follow (0.3f, 0.3f).shape);
    EXPECT_GT (highest, 1.5f);
    EXPECT_LE (highest, 2.5f); // at most 1 + transient x 1.5
}

// The followers and the brightness sums computed in SIMD lanes give the bits of the
// one-by-one form, sample for sample and in every state they leave behind: over sound with
// attacks, decays and long silences, in slices of every length around the lanes' groups of
// four and their runs of 64, with and without the lift (and its power), at three rates.
struct AnalysisLanesRow
{
    const char* name;
    double sampleRate;
    float dynamics;
    float holdMs;
    float releaseMs;
    std::vector<int> slices; // repeated over the signal
    float silenceFloor;
};

void PrintTo (const AnalysisLanesRow& row, std::ostream* os) { *os << row.name; }

class AnalysisInLanes : public testing::TestWithParam<AnalysisLanesRow> {};

namespace
{
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// Left and right: a chord of sines in bursts over noise, each burst ending in a silence of
// exact zeros; the last silence is long enough for the followers to settle.
void lanesMaterial (double rate, Signal& detector, Signal& mono)
{
    const int n = (int) (4.5 * rate);
    const auto hiss = noise (n, 0.05f, 777u);
    detector.assign ((size_t) n, 0.0f);
    mono.assign ((size_t) n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double inBurst = std::fmod (t, 0.5);
        if (t > 2.0 || inBurst > 0.3)
            continue;
        const float level = (float) std::exp (-6.0 * inBurst) * (t < 1.0 ? 0.8f : 0.02f);
        const float l = level * (float) (std::sin (2.0 * pi * 220.0 * t) + 0.5 * std::sin (2.0 * pi * 1650.0 * t)) + hiss[(size_t) i];
        const float r = level * (float) std::sin (2.0 * pi * 330.0 * t + 1.0) - hiss[(size_t) i];
        detector[(size_t) i] = std::max (std::abs (l), std::abs (r));
        mono[(size_t) i] = (l + r) * 0.5f;
    }
}
} // namespace

TEST_P (AnalysisInLanes, givesTheBitsOfTheOneByOneForm)
{
    const auto& row = GetParam();
    Preset preset = presetWith (row.dynamics, 0.6f, 0.8f);
    preset.holdMs = row.holdMs;
    preset.releaseMs = row.releaseMs;
    auto serial = preparedAnalysis (row.sampleRate, preset);
    auto inLanes = preparedAnalysis (row.sampleRate, preset);
    serial.silenceFloor = inLanes.silenceFloor = row.silenceFloor;

    Signal detector, mono;
    lanesMaterial (row.sampleRate, detector, mono);
    const int total = (int) mono.size();
    std::vector<float> out[2][3];
    for (auto& o : out)
        for (auto& v : o)
            v.assign (mono.size(), -1.0f);

    int refreshes = 0;
    for (int start = 0, k = 0; start < total; ++k)
    {
        const int n = std::min (row.slices[(size_t) k % row.slices.size()], total - start);
        const bool refreshed = serial.addBrightness (mono.data() + start, n);
        ASSERT_EQ (inLanes.addBrightness (mono.data() + start, n, true), refreshed) << start;
        refreshes += refreshed ? 1 : 0;
        serial.follow (detector.data() + start, mono.data() + start, out[0][0].data() + start, out[0][1].data() + start,
                       out[0][2].data() + start, n);
        inLanes.follow (detector.data() + start, mono.data() + start, out[1][0].data() + start, out[1][1].data() + start,
                        out[1][2].data() + start, n, true);
        start += n;

        const float InputAnalysis::*fields[] = { &InputAnalysis::peak, &InputAnalysis::env, &InputAnalysis::maxEnv,
                                                 &InputAnalysis::slowEnv, &InputAnalysis::fastEnv, &InputAnalysis::slowFollow,
                                                 &InputAnalysis::texture1, &InputAnalysis::texture2, &InputAnalysis::textureAvg,
                                                 &InputAnalysis::brightPrev, &InputAnalysis::brightPrevDiff, &InputAnalysis::sumX2,
                                                 &InputAnalysis::sumD2, &InputAnalysis::sumDD2, &InputAnalysis::brightLog2 };
        for (size_t f = 0; f < std::size (fields); ++f)
            ASSERT_TRUE (sameBits (serial.*fields[f], inLanes.*fields[f]))
                << "state " << f << " after sample " << start << ": " << serial.*fields[f] << " and " << inLanes.*fields[f];
        ASSERT_EQ (serial.holdCount, inLanes.holdCount) << start;
        ASSERT_EQ (serial.brightCount, inLanes.brightCount) << start;
    }

    const char* names[] = { "ratio", "follow", "shape" };
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < total; ++i)
            ASSERT_TRUE (sameBits (out[0][o][(size_t) i], out[1][o][(size_t) i]))
                << names[o] << " at sample " << i << ": " << out[0][o][(size_t) i] << " and " << out[1][o][(size_t) i];

    // The material reached every path: refreshed brightness, lifted and settled followers.
    EXPECT_GT (refreshes, 10);
    EXPECT_GT (*std::max_element (out[0][0].begin(), out[0][0].end()), 0.99f);
    EXPECT_LT (*std::min_element (out[0][0].begin() + total / 8, out[0][0].begin() + total / 4), 0.9f);
    if (row.silenceFloor > 0.0f)
    {
        EXPECT_EQ (out[0][1].back(), 0.0f) << "the followers settle in the last silence";
    }
}

INSTANTIATE_TEST_SUITE_P (Analysis, AnalysisInLanes, testing::Values (
    AnalysisLanesRow { "slicesOf64", 48000.0, 1.0f, 8.0f, 5.0f, { 64 }, 0.0f },
    AnalysisLanesRow { "slicesAroundGroupsOfFour", 48000.0, 1.0f, 8.0f, 5.0f, { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 1e-20f },
    AnalysisLanesRow { "slicesAroundRunsOf64", 44100.0, 0.6f, 8.0f, 12.0f, { 63, 64, 65, 127, 128, 129, 300 }, 1e-20f },
    AnalysisLanesRow { "liftAtFullStrength", 96000.0, 0.0f, 2.0f, 9.0f, { 64, 17, 40 }, 1e-20f },
    AnalysisLanesRow { "liftWithoutHold", 48000.0, 0.7f, 0.0f, 0.5f, { 31, 64, 1, 64 }, 0.0f }),
    [] (const testing::TestParamInfo<AnalysisLanesRow>& param) { return std::string (param.param.name); });

// Silence into followers that stand at 0 may be taken without outputs: the followers move
// as the full pass moves them, and the outputs the caller fills in are the pass's, to the
// bit. Followers that have not settled are left alone.
TEST (Analysis, settledSilenceMovesAsTheFullPassAndLeavesItsOutputs)
{
    InputAnalysis a;
    a.prepare (48000.0);
    a.silenceFloor = 1e-20f;
    const Signal tone = sine (220.0, 48000.0, 9600, 0.4f);
    float detector[64], ratio[2][64], follow[2][64], shape[2][64];
    const float zeros[64] = {};
    for (size_t i = 0; i + 64 <= tone.size(); i += 64)
    {
        for (int k = 0; k < 64; ++k)
            detector[k] = std::abs (tone[i + (size_t) k]);
        a.follow (detector, tone.data() + i, ratio[0], follow[0], shape[0], 64, true);
    }

    InputAnalysis unsettled = a;
    EXPECT_FALSE (unsettled.followSettled (64));
    EXPECT_EQ (std::memcmp (&unsettled, &a, sizeof a), 0) << "an analysis still moving is left as it was";

    int slices = 0;
    for (InputAnalysis probe = a; ! probe.followSettled (64) && slices < 48000 * 5 / 64; probe = a, ++slices)
        a.follow (zeros, zeros, ratio[0], follow[0], shape[0], 64, true, true);
    ASSERT_LT (slices, 48000 * 5 / 64) << "the followers settle in silence";
    ASSERT_GT (a.slowFollow, 0.0f) << "the slow attack follower still decays";

    for (int n : { 64, 61, 1 })
    {
        InputAnalysis settled = a;
        a.follow (zeros, zeros, ratio[0], follow[0], shape[0], n, true, true);
        ASSERT_TRUE (settled.followSettled (n));
        InputAnalysis::settledOutputs (ratio[1], follow[1], shape[1], n);
        EXPECT_EQ (std::memcmp (&settled, &a, sizeof a), 0) << n << " samples";
        EXPECT_EQ (std::memcmp (ratio[0], ratio[1], sizeof (float) * (size_t) n), 0);
        EXPECT_EQ (std::memcmp (follow[0], follow[1], sizeof (float) * (size_t) n), 0);
        EXPECT_EQ (std::memcmp (shape[0], shape[1], sizeof (float) * (size_t) n), 0);
    }
}
