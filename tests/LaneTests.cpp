// The lane helpers whose answer decides which path a slice takes.

#include "engine/Analysis.h"
#include "engine/Lanes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
struct ZeroRow
{
    const char* name;
    int length;
    int at;      // where `value` goes, or -1 for none
    float value;
    bool allPositiveZero;
};

class PositiveZero : public ::testing::TestWithParam<ZeroRow> {};
} // namespace

// The host's silence is +0 to the bit. A -0 or a denormal is not: the engine forms such a
// slice's signal as it is, and a -0 reaches the scopes as itself. Every position counts,
// in the pairs of four, in a lone group of four and in the tail of an odd length.
TEST_P (PositiveZero, isTrueOnlyForPlusZeroInEverySample)
{
    const ZeroRow& row = GetParam();
    std::vector<float> x ((size_t) row.length + 1, 0.0f);
    x[(size_t) row.length] = 1.0f; // past the end: never read
    if (row.at >= 0)
        x[(size_t) row.at] = row.value;
    const std::vector<float> silence (x.size(), 0.0f);
    // The full read of a slice and the test alone, which the engine makes after a silent
    // slice, answer alike.
    auto zeros = [] (const float* left, const float* right, int length)
    {
        float mono[65], detector[65];
        const bool read = lanes::readHostSlice (left, right, mono, detector, length).zeros;
        EXPECT_EQ (lanes::allPositiveZero (left, right, length), read);
        return read;
    };
    EXPECT_EQ (zeros (x.data(), nullptr, row.length), row.allPositiveZero);
    EXPECT_EQ (zeros (x.data() + 1, nullptr, row.length > 0 ? row.length - 1 : 0), row.at < 1 || row.allPositiveZero)
        << "unaligned, one sample shorter";
    // Either channel of a pair decides alike.
    EXPECT_EQ (zeros (silence.data(), x.data(), row.length), row.allPositiveZero);
    EXPECT_EQ (zeros (x.data(), silence.data(), row.length), row.allPositiveZero);
}

INSTANTIATE_TEST_SUITE_P (Lanes, PositiveZero, ::testing::Values (
    ZeroRow { "empty", 0, -1, 0.0f, true },
    ZeroRow { "fullSlice", 64, -1, 0.0f, true },
    ZeroRow { "oddSlice", 61, -1, 0.0f, true },
    ZeroRow { "minusZeroFirst", 64, 0, -0.0f, false },
    ZeroRow { "minusZeroInSecondOfPair", 64, 13, -0.0f, false },
    ZeroRow { "minusZeroLast", 64, 63, -0.0f, false },
    ZeroRow { "minusZeroInLoneFour", 12, 9, -0.0f, false },
    ZeroRow { "minusZeroInTail", 61, 60, -0.0f, false },
    ZeroRow { "denormal", 64, 40, std::numeric_limits<float>::denorm_min(), false },
    ZeroRow { "tinyInTail", 3, 2, 1e-30f, false },
    ZeroRow { "notANumber", 64, 31, std::numeric_limits<float>::quiet_NaN(), false },
    ZeroRow { "sound", 64, 7, 0.25f, false }),
    [] (const auto& row) { return std::string (row.param.name); });

namespace
{
struct UsableRow
{
    const char* name;
    float value;
    bool usable;
};

class Usable : public ::testing::TestWithParam<UsableRow> {};
} // namespace

// The lanes' test of a slice against non-finite and absurd values answers as the
// one-by-one test does, wherever the value sits: in a pair of fours, a lone four or the
// tail of a length that is no multiple of four.
TEST_P (Usable, lanesAnswerAsTheOneByOneTestAtEveryPosition)
{
    const UsableRow& row = GetParam();
    for (int length : { 64, 61, 12, 3 })
        for (int at = 0; at < length; ++at)
        {
            std::vector<float> x ((size_t) length, 0.5f);
            const std::vector<float> sound ((size_t) length, -0.25f);
            x[(size_t) at] = row.value;
            EXPECT_EQ (isUsableSignal (x.data(), length), row.usable);
            float mono[64], detector[64];
            EXPECT_EQ (lanes::readHostSlice (x.data(), nullptr, mono, detector, length).usable, row.usable)
                << "length " << length << ", at " << at;
            EXPECT_EQ (lanes::readHostSlice (sound.data(), x.data(), mono, detector, length).usable, row.usable)
                << "right, length " << length << ", at " << at;
            EXPECT_EQ (lanes::readHostSlice (x.data(), sound.data(), mono, detector, length).usable, row.usable)
                << "left, length " << length << ", at " << at;
        }
}

INSTANTIATE_TEST_SUITE_P (Lanes, Usable, ::testing::Values (
    UsableRow { "sound", -0.9f, true },
    UsableRow { "atTheBound", -1.0e15f, true },
    UsableRow { "pastTheBound", 1.0000001e15f, false },
    UsableRow { "infinity", -std::numeric_limits<float>::infinity(), false },
    UsableRow { "notANumber", std::numeric_limits<float>::quiet_NaN(), false }),
    [] (const auto& row) { return std::string (row.param.name); });

namespace
{
class HostSignal : public ::testing::TestWithParam<int> {};
} // namespace

// The mono signal and the detector the lanes form on the way are the one-by-one form's to
// the bit, for one channel and two, at every length a slice can have.
TEST_P (HostSignal, monoAndDetectorAreTheOneByOneFormsBits)
{
    const int length = GetParam();
    std::vector<float> left ((size_t) length), right ((size_t) length);
    uint32_t state = 0x2545f491u;
    auto draw = [&state]
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) (int32_t) state * 4.6e-10f;
    };
    for (int i = 0; i < length; ++i)
    {
        left[(size_t) i] = draw();
        right[(size_t) i] = i % 5 == 2 ? -left[(size_t) i] : draw() * 1e-3f;
    }
    float mono[64], detector[64];
    const auto pair = lanes::readHostSlice (left.data(), right.data(), mono, detector, length);
    EXPECT_TRUE (pair.usable);
    EXPECT_EQ (pair.zeros, length == 0);
    for (int i = 0; i < length; ++i)
    {
        const float l = left[(size_t) i], r = right[(size_t) i];
        EXPECT_EQ (test::bitsOf (mono[i]), test::bitsOf ((l + r) * 0.5f)) << i;
        EXPECT_EQ (test::bitsOf (detector[i]), test::bitsOf (std::max (std::abs (l), std::abs (r)))) << i;
    }
    lanes::readHostSlice (left.data(), nullptr, mono, detector, length);
    for (int i = 0; i < length; ++i)
    {
        EXPECT_EQ (test::bitsOf (mono[i]), test::bitsOf (left[(size_t) i])) << i;
        EXPECT_EQ (test::bitsOf (detector[i]), test::bitsOf (std::abs (left[(size_t) i]))) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Lanes, HostSignal, ::testing::Values (0, 1, 3, 4, 5, 7, 8, 13, 61, 63, 64));

namespace
{
// A follower's decay through silence, a run at a time: `release` steps x -= x * rate with
// the slow attack follower's coefficient, else x *= factor with the recent maximum's.
struct DecayRow
{
    const char* name;
    bool release;
    double sampleRate;
    float start;
    int run;         // steps taken at once
    int runs;
    double mostHeld; // the share of runs the shortcut must take whole, or for a product in at
                     // most two moves (0: none needed)
};

class Decay : public ::testing::TestWithParam<DecayRow> {};
} // namespace

// Decays taken many steps at once give the bits of the steps one by one, run after run,
// down through the binades (and, from a tiny start, into the denormals), and the shortcuts
// carry most runs at the rates the engine runs at.
TEST_P (Decay, manyStepsAtOnceGiveTheBitsOfTheStepsOneByOne)
{
    const DecayRow& row = GetParam();
    InputAnalysis a;
    a.prepare (row.sampleRate);
    const float rate = a.slowFollowRelease, factor = a.maxEnvDecay;
    float serial = row.start, atOnce = row.start;
    int held = 0;
    for (int r = 0; r < row.runs; ++r)
    {
        if (row.release)
        {
            float guess[lanes::kReleaseRun + 4];
            held += lanes::guessRelease (atOnce, rate, a.slowFollowPowers, row.run, guess) == row.run ? 1 : 0;
            atOnce = lanes::releaseSteps (atOnce, rate, a.slowFollowPowers, row.run);
            for (int i = 0; i < row.run; ++i)
                serial -= serial * rate;
        }
        else
        {
            int moves = 0, left = row.run;
            for (float x = atOnce; left > 0; ++moves)
            {
                const int steps = lanes::stepsOfOneMove (x, x * factor, factor, left);
                x = lanes::scaleSteps (x, factor, steps);
                left -= steps;
            }
            held += moves <= 2 ? 1 : 0;
            atOnce = lanes::scaleSteps (atOnce, factor, row.run);
            for (int i = 0; i < row.run; ++i)
                serial *= factor;
        }
        ASSERT_EQ (test::bitsOf (atOnce), test::bitsOf (serial)) << "run " << r << ": " << serial;
    }
    EXPECT_GE (held, (int) (row.mostHeld * row.runs)) << held << " of " << row.runs << " runs taken whole";
}

INSTANTIATE_TEST_SUITE_P (Lanes, Decay, ::testing::Values (
    DecayRow { "release48k", true, 48000.0, 0.45f, 64, 6000, 0.9 },
    DecayRow { "release8k", true, 8000.0, 0.45f, 64, 2000, 0.5 },
    DecayRow { "release384k", true, 384000.0, 3.0f, 64, 20000, 0.9 },
    DecayRow { "releaseOddRun", true, 48000.0, 0.3f, 61, 6000, 0.9 },
    DecayRow { "releaseShortRun", true, 48000.0, 0.3f, 8, 20000, 0.9 },
    DecayRow { "releaseOneByOne", true, 48000.0, 0.3f, 3, 20000, 0.0 },
    DecayRow { "releaseIntoDenormals", true, 48000.0, 3e-37f, 64, 1000, 0.0 },
    DecayRow { "releaseFromZero", true, 48000.0, 0.0f, 64, 10, 0.0 },
    DecayRow { "scale48k", false, 48000.0, 0.45f, 64, 6000, 0.95 },
    DecayRow { "scale8k", false, 8000.0, 0.45f, 64, 2000, 0.0 },
    DecayRow { "scale384k", false, 384000.0, 1e30f, 64, 20000, 0.95 },
    DecayRow { "scaleOddRun", false, 48000.0, 0.7f, 61, 6000, 0.95 },
    DecayRow { "scaleTwoSteps", false, 48000.0, 0.7f, 2, 20000, 0.95 },
    DecayRow { "scaleOneStep", false, 48000.0, 0.7f, 1, 2000, 0.0 },
    DecayRow { "scaleIntoDenormals", false, 48000.0, 3e-37f, 64, 1000, 0.0 }),
    [] (const auto& row) { return std::string (row.param.name); });
