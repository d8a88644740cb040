#include "Spectrum.h"
#include "TestSupport.h"

#include "engine/AirEngine.h"
#include "engine/Grain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace test;

namespace
{
constexpr double kRate = 48000.0;

// Runs one channel (or both) of a prepared stage over a signal, slice by slice, with the
// level of the air it follows (the engine's airGain x follow) held at `followGain`.
void runStage (GrainStage& g, int type, float amount, Signal* left, Signal* right = nullptr, float followGain = 0.03f)
{
    float ones[64], follow[64];
    std::fill (ones, ones + 64, 1.0f);
    std::fill (follow, follow + 64, followGain);
    for (size_t start = 0; start < left->size(); start += 64)
    {
        const int n = (int) std::min ((size_t) 64, left->size() - start);
        g.update (type, amount, n);
        g.processChannel (0, left->data() + start, follow, ones, n);
        if (right != nullptr)
            g.processChannel (1, right->data() + start, follow, ones, n);
    }
}

GrainStage preparedStage (double rate = kRate)
{
    GrainStage g;
    g.prepare (rate);
    return g;
}

// Local minima of |x| that fall under `fraction` of the signal's peak, at least `gap` apart.
std::vector<size_t> dips (const Signal& s, float fraction, size_t gap)
{
    float peak = 0.0f;
    for (float x : s)
        peak = std::max (peak, std::abs (x));
    std::vector<size_t> out;
    for (size_t i = 1; i + 1 < s.size(); ++i)
    {
        if (std::abs (s[i]) < fraction * peak && std::abs (s[i]) <= std::abs (s[i - 1]) && std::abs (s[i]) <= std::abs (s[i + 1]))
            if (out.empty() || i - out.back() > gap)
                out.push_back (i);
    }
    return out;
}
} // namespace

class EveryGrainType : public testing::TestWithParam<int> {};

TEST_P (EveryGrainType, grainZeroPassesTheAirAndFreezesTheStage)
{
    auto g = preparedStage();
    Signal warm = noise (9600, 0.2f);
    runStage (g, GetParam(), 0.8f, &warm);

    const GrainStage before = g;
    Signal air = noise (4800, 0.2f, 5);
    const Signal original = air;
    runStage (g, GetParam(), 0.0f, &air);
    EXPECT_EQ (air, original);
    EXPECT_EQ (g.combWrite[0], before.combWrite[0]);
    EXPECT_EQ (g.cloudWrite[0], before.cloudWrite[0]);
    EXPECT_EQ (g.satEnv[0], before.satEnv[0]);
    EXPECT_EQ (g.levelSmoothed[0], before.levelSmoothed[0]);
    EXPECT_EQ (g.channelSeed[0], before.channelSeed[0]);
    EXPECT_EQ (g.comb[0], before.comb[0]);
    EXPECT_EQ (g.grains[0][0].countdown, before.grains[0][0].countdown);
    EXPECT_EQ (std::memcmp (&g.toneLowpass[0].ic1eq, &before.toneLowpass[0].ic1eq, sizeof (float) * 5), 0);
}

TEST_P (EveryGrainType, fullGrainKeepsTheAirFiniteAndAudible)
{
    auto g = preparedStage();
    Signal l = noise (96000, 0.05f, 1), r = noise (96000, 0.05f, 2);
    runStage (g, GetParam(), 1.0f, &l, &r);
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i]));
        ASSERT_LT (std::abs (l[i]), 4.0f);
    }
    EXPECT_GT (rms (l), 0.005);
}

INSTANTIATE_TEST_SUITE_P (Grain, EveryGrainType, testing::Range (0, 4),
                          [] (const testing::TestParamInfo<int>& param) { return std::string (param.param == 0 ? "tape" : param.param == 1 ? "vhs" : param.param == 2 ? "vinyl" : "cloud"); });

TEST (Grain, tapeAtFullPutsTheLowPassNear12kHzAndTheCombFullyIn)
{
    auto g = preparedStage();
    g.update (GrainStage::tape, 1.0f, 64);
    const double cutoff = std::atan (g.toneLowpass[0].a2 / g.toneLowpass[0].a1) * kRate / test::pi;
    EXPECT_NEAR (cutoff, 12061.0, 5.0); // 2^-0.8 x 21 kHz
    EXPECT_TRUE (g.toneFilterOn);
    EXPECT_FLOAT_EQ (g.combMix, 0.97f);
    EXPECT_FLOAT_EQ (g.satMix, 1.0f);
}

TEST (Grain, theTapeCombNeverReadsCloserThanTwoSamples)
{
    auto g = preparedStage();
    g.update (GrainStage::tape, 1.0f, 64);
    // Wow can swing the delay through zero; make it so and strip the stage to its comb.
    g.combDelay[0] = -100.0f;
    g.combDelaySmoothed[0] = -100.0f;
    g.satMix = 0.0f;
    g.toneFilterOn = false;
    g.makeup = 1.0f;
    g.levelTarget = 1.0f;

    float ones[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    float impulse[8] = { 1, 0, 0, 0, 0, 0, 0, 0 };
    g.processChannel (0, impulse, ones, ones, 8);
    EXPECT_NEAR (impulse[0], g.combNorm, 1e-6f);
    EXPECT_NEAR (impulse[1], 0.0f, 1e-6f);
    EXPECT_NEAR (impulse[2], 0.97f * g.combNorm, 1e-5f); // the echo, two samples on
    EXPECT_NEAR (impulse[3], 0.0f, 1e-6f);
}

TEST (Grain, vhsChopsTheLevelFullyFiftyTimesASecondHalfACycleApart)
{
    auto g = preparedStage();
    g.dropCountdown = 1 << 30; // no dropouts: only the chop moves the level
    Signal l (48000, 0.2f), r (48000, 0.2f);
    runStage (g, GrainStage::vhs, 1.0f, &l, &r);
    const Signal left (l.begin() + 4800, l.end()), right (r.begin() + 4800, r.end());

    const auto dl = dips (left, 0.02f, 400), dr = dips (right, 0.02f, 400);
    ASSERT_GT (dl.size(), 30u);
    ASSERT_GT (dr.size(), 30u);
    // Full dips at about 50 Hz, the jitter moving it by a few percent.
    const double period = (double) (dl.back() - dl.front()) / (double) (dl.size() - 1);
    EXPECT_NEAR (kRate / period, 50.0, 3.0);
    // The right channel's dips fall half a period after the left's.
    size_t k = 0;
    while (k < dr.size() && dr[k] < dl[3])
        ++k;
    ASSERT_LT (k, dr.size());
    EXPECT_NEAR ((double) (dr[k] - dl[3]) / period, 0.5, 0.1);
}

TEST (Grain, vhsAtFullTakesEightyPercentOfTheSideAway)
{
    auto g = preparedStage();
    g.update (GrainStage::vhs, 1.0f, 64);
    EXPECT_FLOAT_EQ (g.monoAmount, 0.8f);

    // In the engine the channels of the air then correlate as mid + 0.2 side and mid - 0.2 side.
    auto correlationWith = [] (float grain)
    {
        AirEngine e;
        e.pendingPreset = &getPresets()[5]; // spray: no harmonics, so the channels start independent
        e.grainType = GrainStage::vhs;
        e.grain = grain;
        e.listen = true;
        e.prepare (kRate);
        Signal l = sine (900.0, kRate, 96000, 0.3f), r = l;
        runEngine (e, l, r);
        return correlation (Signal (l.begin() + 48000, l.end()), Signal (r.begin() + 48000, r.end()));
    };
    EXPECT_LT (std::abs (correlationWith (0.0f)), 0.1);
    EXPECT_NEAR (correlationWith (1.0f), 0.92, 0.05);
}

namespace
{
class VinylRates : public testing::TestWithParam<float> {};

// Every crackle and pop retunes its resonant body, so the bodies' coefficients count them.
std::pair<int, int> countCracklesAndPops (float amount, double seconds)
{
    auto g = preparedStage();
    Signal s ((size_t) (seconds * kRate), 0.0f);
    float ones[64];
    std::fill (ones, ones + 64, 1.0f);
    int crackles = 0, pops = 0;
    float crackleK = g.crackleBody[0].k, popA = g.popBody[0].a1;
    for (size_t start = 0; start < s.size(); start += 64)
    {
        g.update (GrainStage::vinyl, amount, 64);
        for (int i = 0; i < 64; ++i)
        {
            g.processChannel (0, s.data() + start + i, ones, ones, 1);
            if (g.crackleBody[0].k != crackleK)
            {
                ++crackles;
                crackleK = g.crackleBody[0].k;
            }
            if (g.popBody[0].a1 != popA)
            {
                ++pops;
                popA = g.popBody[0].a1;
            }
        }
    }
    return { crackles, pops };
}
} // namespace

TEST_P (VinylRates, cracklesAndPopsFireAtTheirRates)
{
    const float x = GetParam();
    const double seconds = 20.0;
    const auto [crackles, pops] = countCracklesAndPops (x, seconds);
    const double expectedCrackles = (120.0 * x + 8.0 + 420.0 * x * x) * seconds;
    const double expectedPops = (1.6 * x + 5.0 * x * x) * seconds;
    // Within four standard deviations of a Poisson count.
    EXPECT_NEAR (crackles, expectedCrackles, 4.0 * std::sqrt (expectedCrackles) + 2.0);
    EXPECT_NEAR (pops, expectedPops, 4.0 * std::sqrt (expectedPops) + 2.0);
}

INSTANTIATE_TEST_SUITE_P (Grain, VinylRates, testing::Values (0.1f, 0.5f, 1.0f),
                          [] (const testing::TestParamInfo<float>& param) { return "amount" + std::to_string ((int) (param.param * 100)); });

TEST (Grain, vinylSurfaceTurnsAt33RevolutionsAMinute)
{
    auto g = preparedStage();
    std::vector<float> levels;
    for (int block = 0; block < (int) (4 * kRate / 64); ++block)
    {
        g.update (GrainStage::vinyl, 0.5f, 64);
        levels.push_back (g.surfaceLevel);
    }
    const auto [lo, hi] = std::minmax_element (levels.begin(), levels.end());
    EXPECT_NEAR (*lo, 0.65f, 0.01f);
    EXPECT_NEAR (*hi, 1.35f, 0.01f);
    // Maxima 1.8 s apart: 0.5556 Hz.
    size_t first = 0;
    while (levels[first] < 1.349f)
        ++first;
    size_t second = first + 100;
    while (second < levels.size() && levels[second] < 1.349f)
        ++second;
    EXPECT_NEAR ((double) (second - first) * 64.0 / kRate, 1.8, 0.05);
}

struct GrainLengthRow
{
    double rate;
    int length;
};

class CloudGrainLength : public testing::TestWithParam<GrainLengthRow> {};

TEST_P (CloudGrainLength, grainsLast45MillisecondsUpTo4096Samples)
{
    const auto& row = GetParam();
    auto g = preparedStage (row.rate);
    Signal s = noise (8192, 0.2f);
    runStage (g, GrainStage::cloud, 0.8f, &s);
    for (const auto& grain : g.grains[0])
    {
        EXPECT_EQ (grain.length, row.length);
        EXPECT_TRUE (grain.started);
    }
}

INSTANTIATE_TEST_SUITE_P (Grain, CloudGrainLength, testing::Values (
    GrainLengthRow { 44100.0, 1984 },
    GrainLengthRow { 48000.0, 2160 },
    GrainLengthRow { 88200.0, 3969 },
    GrainLengthRow { 96000.0, 4096 },
    GrainLengthRow { 192000.0, 4096 }),
    [] (const testing::TestParamInfo<GrainLengthRow>& param) { return std::to_string ((int) param.param.rate) + "Hz"; });

TEST (Grain, cloudIsAllGrainsFromAmountPoint714)
{
    auto directShare = [] (float amount)
    {
        auto g = preparedStage();
        const Signal in = noise (96000, 0.2f, 3);
        Signal out = in;
        runStage (g, GrainStage::cloud, amount, &out);
        return correlation (Signal (in.begin() + 9600, in.end()), Signal (out.begin() + 9600, out.end()));
    };
    EXPECT_LT (std::abs (directShare (0.72f)), 0.03);
    EXPECT_LT (std::abs (directShare (1.0f)), 0.03);
    EXPECT_GT (directShare (0.3f), 0.6); // sqrt (1 - 0.42) of the air comes straight through
}

TEST (Grain, cloudGrainsReplayTheAirFromTheRecentPast)
{
    // A single click comes back as grains read from 4 to 60 ms back, each grain at most
    // two grain lengths (90 ms) on its way: never sooner than 4 ms, never after 150 ms.
    auto g = preparedStage();
    Signal s ((size_t) (0.25 * kRate), 0.0f);
    Signal warm = noise (9600, 0.0f);
    runStage (g, GrainStage::cloud, 1.0f, &warm);
    s[0] = 1.0f;
    runStage (g, GrainStage::cloud, 1.0f, &s);
    size_t first = 0;
    while (first < s.size() && std::abs (s[first]) < 1e-6f)
        ++first;
    ASSERT_LT (first, s.size());
    EXPECT_GE (first, (size_t) (0.004 * kRate) - 1);
    double late = 0.0;
    for (size_t i = (size_t) (0.151 * kRate); i < s.size(); ++i)
        late += std::abs (s[i]);
    EXPECT_EQ (late, 0.0); // nothing replays from further back than the buffer's reach
}
