#include "TestSupport.h"

#include "engine/AirEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace test;

namespace
{
// Runs one mono sample at a time, so per-slice state can be watched sample by sample.
float processOne (AirEngine& e, float x)
{
    // x is this function's own copy; process overwrites it in place, so the caller's input stays
    // intact for comparison.
    float* ch[2] = { &x, nullptr };
    e.process (ch, 1, 1);
    return x;
}

// The preset pointer is stored before the flag is raised, so once process sees the flag the
// pointer already names the new preset.
void handOver (AirEngine& e, int presetIndex)
{
    e.pendingPreset = &getPresets()[(size_t) presetIndex];
    e.presetChanged.exchange (true);
}
} // namespace

// Expected figures at one rate: a 15 ms fade, a 150 ms quiet limit and a norm of sqrt(rate /
// 48000). At 44100 Hz that gives 661.5, 6615 and sqrt(0.91875) = 0.95851; the half sample is why
// fadeSamples is a double.
struct FrameRateRow
{
    double sampleRate;
    double fadeSamples;
    int quietLimit;
    float rateNorm;
};

class FrameFigures : public testing::TestWithParam<FrameRateRow> {};

TEST_P (FrameFigures, coefficientsFollowTheSampleRate)
{
    const auto& row = GetParam();
    AirEngine e;
    e.prepare (row.sampleRate);
    EXPECT_NEAR (1.0 / e.getFadeStep(), row.fadeSamples, 1e-3);
    EXPECT_EQ (e.getQuietLimit(), row.quietLimit);
    EXPECT_NEAR (e.getRateNorm(), row.rateNorm, 5e-6);
}

// Generated test names may hold no decimal point, so the rate is cut to an int: 44100.0 becomes
// "44100Hz".
INSTANTIATE_TEST_SUITE_P (Engine, FrameFigures, testing::Values (
    FrameRateRow { 48000.0, 720, 7200, 1.0f },
    FrameRateRow { 44100.0, 661.5, 6615, 0.95851f },
    FrameRateRow { 96000.0, 1440, 14400, 1.41421f }),
    [] (const testing::TestParamInfo<FrameRateRow>& param) { return std::to_string ((int) param.param.sampleRate) + "Hz"; });

TEST (EngineFrame, controlCoefficientsAt48k)
{
    AirEngine e;
    e.prepare (48000.0);
    EXPECT_NEAR (e.getToneCoef(), 0.10516, 5e-6);
    // 0.000833 is about 1/1200, which fits the 25 ms time constant measured further down for the
    // air control.
    EXPECT_NEAR (e.getControlCoef(), 0.000833, 5e-7);
}

TEST (EngineFrame, aPresetFadeTakes720SamplesOutAndInAt48k)
{
    AirEngine e;
    e.prepare (48000.0);
    const auto in = noise (48000, 0.3f);
    for (int i = 0; i < 2000; ++i)
        processOne (e, in[(size_t) i]);
    ASSERT_EQ (e.getFadeGain(), 1.0f);

    handOver (e, 12);
    int outSamples = 0;
    // The cap of 10000 makes a fade that never ends fail the count below instead of hanging. The
    // tolerance of one sample allows for rounding in the summed steps of 1/720.
    while (e.getFadeGain() > 0.0f && outSamples < 10000)
        processOne (e, in[(size_t) outSamples++]);
    EXPECT_NEAR (outSamples, 720, 1);
    EXPECT_EQ (e.getCurrentPreset().name, "flute top"); // switched at the end of that slice
    EXPECT_FALSE (e.presetChanged.load());

    int inSamples = 0;
    while (e.getFadeGain() < 1.0f && inSamples < 10000)
        processOne (e, in[(size_t) inSamples++]);
    EXPECT_NEAR (inSamples, 720, 1);
}

TEST (EngineFrame, aChangeDuringTheFadeInFadesOutFromTheGainReached)
{
    AirEngine e;
    e.prepare (48000.0);
    Signal in = noise (4800);
    runEngine (e, in);
    handOver (e, 3);
    // 720 samples complete the fade out, then 300 of the fade in bring the gain to about 300/720 =
    // 0.417, hence the bounds of 0.3 and 0.5.
    for (int i = 0; i < 720 + 300; ++i)
        processOne (e, 0.1f);
    const float reached = e.getFadeGain();
    ASSERT_GT (reached, 0.3f);
    ASSERT_LT (reached, 0.5f);

    handOver (e, 0);
    processOne (e, 0.1f);
    // The fade turns round where it stands, from about 0.417 to 0.415, without first climbing to 1
    // or dropping to 0.
    EXPECT_NEAR (e.getFadeGain(), reached - e.getFadeStep(), 1e-6);
}

TEST (EngineFrame, twoChangesWithinOneFadeOutSwitchStraightToTheLater)
{
    AirEngine e;
    e.prepare (48000.0);
    Signal in = noise (4800);
    runEngine (e, in);
    handOver (e, 3);
    Signal part = noise (256);
    runEngine (e, part);
    // Only 256 of the 720 fade-out samples have run, so preset 3 is still waiting and its pointer
    // is simply replaced. The 4800 samples that follow cover the rest of the fade.
    handOver (e, 9);
    Signal rest = noise (4800);
    runEngine (e, rest);
    EXPECT_EQ (e.getCurrentPreset().name, "sigh");
}

TEST (EngineFrame, theFadeTouchesOnlyTheAir)
{
    AirEngine e;
    e.prepare (48000.0);
    Signal warm = noise (9600);
    runEngine (e, warm);
    handOver (e, 20);

    // Where the fade reaches zero the output is the dry input exactly.
    const Signal in = noise (2000, 0.3f, 99);
    size_t i = 0;
    float out = 0.0f;
    for (; i < in.size() && e.getFadeGain() > 0.0f; ++i)
        out = processOne (e, in[i]);
    ASSERT_EQ (e.getFadeGain(), 0.0f);
    // The loop has already stepped i past the last processed sample, so the matching input is in[i
    // - 1].
    EXPECT_EQ (out, in[i - 1]);
}

TEST (EngineFrame, airTurnedToZeroSnapsThenTheEngineBypasses)
{
    for (const bool listen : { false, true })
    {
        SCOPED_TRACE (listen ? "listen" : "mix");
        AirEngine e;
        e.prepare (48000.0);
        e.listen = listen;
        const auto in = noise (48000, 0.3f, 7);
        size_t i = 0;
        for (; i < 4800; ++i)
            processOne (e, in[i]);
        ASSERT_NEAR (e.getSmoothedAir(), 0.5f, 1e-3f);

        e.air = 0.0f;
        // 25 ms time constant: after 1200 samples the air is at 1/e of where it started.
        for (int k = 0; k < 1200; ++k, ++i)
            processOne (e, in[i % in.size()]);
        EXPECT_NEAR (e.getSmoothedAir(), 0.5f * std::exp (-1.0f), 0.002f);

        // Snaps to exactly 0 once below 1e-4, about 0.21 s after the turn.
        int snapAt = -1;
        // k carries on from the 1200 samples already run, so snapAt counts from the turn: 25 ms *
        // ln(5000) = 0.213 s, about 10220 samples. If the snap never comes, the -1 fails the check
        // below.
        for (int k = 1200; k < 48000; ++k, ++i)
        {
            processOne (e, in[i % in.size()]);
            if (e.getSmoothedAir() == 0.0f)
            {
                snapAt = k;
                break;
            }
        }
        EXPECT_NEAR (snapAt / 48000.0, 0.025 * std::log (0.5 / 1e-4), 0.002);

        // 7200 samples after the snap the gate engages: dry in, dry out (or silence).
        for (int k = 1; k < 7200; ++k, ++i)
            processOne (e, in[i % in.size()]);
        // The snapping sample is the first of the 7200 and the loop above adds 7199, so the very
        // next sample must already be bypassed.
        for (int k = 0; k < 4800; ++k, ++i)
        {
            const float x = in[i % in.size()];
            const float y = processOne (e, x);
            ASSERT_EQ (y, listen ? 0.0f : x) << "sample " << k << " after the gate";
            // The newest entry sits just before scopeWrite; the mask wraps the index, turning -1
            // into 4095.
            ASSERT_EQ (e.scopeAir[(e.scopeWrite.load() - 1) & 4095].load(), 0.0f);
        }
    }
}

TEST (EngineFrame, theGateEngagesAfter7200SamplesOfSilence)
{
    AirEngine e;
    e.prepare (48000.0);
    e.listen = true;
    Signal warm = noise (9600);
    runEngine (e, warm);

    // Count silent one-sample slices until the gate has bypassed generation: the held
    // peak falls under 3e-6 first, then 7200 samples pass.
    int silent = 0;
    while (e.getQuietCount() < e.getQuietLimit() && silent < 96000)
    {
        processOne (e, 0.0f);
        ++silent;
    }
    ASSERT_LT (silent, 96000);
    // Slices that passed before the quiet count began, while the held peak was still decaying.
    const int firstQuiet = silent - e.getQuietLimit();
    EXPECT_GT (firstQuiet, 0);
    EXPECT_EQ (e.getQuietLimit(), 7200);
    // Once bypassed, listen gives exact zeros.
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ (processOne (e, 0.0f), 0.0f);

    // The first sound runs the engine again at once.
    Signal back = noise (64);
    runEngine (e, back);
    EXPECT_EQ (e.getQuietCount(), 0);
}

TEST (EngineFrame, monoScopeAirIsChannelZerosAir)
{
    AirEngine e;
    e.prepare (48000.0);
    e.listen = true;
    Signal s = noise (4800);
    runEngine (e, s);
    const int w = e.scopeWrite.load();
    // With listen on the output is the air alone, and runEngine works in place, so s now holds
    // what the scope should have recorded. The newest 64 entries are compared backwards from the
    // write position.
    for (int k = 1; k <= 64; ++k)
        ASSERT_EQ (e.scopeAir[(w - k) & 4095].load(), s[s.size() - (size_t) k]);
}

TEST (EngineFrame, outputIsSoftClippedBelowTwoThirdsPerChannel)
{
    AirEngine e;
    e.prepare (48000.0);
    e.listen = true;
    e.air = 1.0f;
    e.pendingPreset = &getPresets()[9]; // sigh: the loudest preset
    // The second prepare is what loads the preset, since presetChanged is not raised here.
    e.prepare (48000.0);
    Signal l = noise (48000, 1.0f, 1), r = noise (48000, 1.0f, 2);
    runEngine (e, l, r);
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_LE (std::abs (l[i]), 2.0f / 3.0f + 1e-6f);
        ASSERT_LE (std::abs (r[i]), 2.0f / 3.0f + 1e-6f);
    }
}

TEST (EngineFrame, prepareRunsThePendingPreset)
{
    AirEngine e;
    EXPECT_EQ (e.getCurrentPreset().name, ""); // the static default record
    e.pendingPreset = &getPresets()[5];
    // No sample is processed and the flag stays down, so prepare alone must make the switch,
    // without a fade.
    e.prepare (44100.0);
    EXPECT_EQ (e.getCurrentPreset().name, "spray");
}

namespace
{
// Sound, a silence long enough for the engine to come to rest behind its shut gate, then a
// lone sample somewhere in a host block, and silence again.
struct SilentBlockRow
{
    const char* name;
    int blockSize;
    int channels;
    double silenceSeconds; // 2.5: the slow decays still run; 9: everything stands at 0
    int at;                // the lone sample, counted from the first block after the silence
    bool listen;
    float crunch;
    int between; // 0: nothing; 1: reset before the silence's last second; 2: prepared again at 44.1 kHz there
};

class SilentBlocks : public testing::TestWithParam<SilentBlockRow> {};
} // namespace

// A host block of silence into an engine at rest is taken at once; everything it gives
// (the output, the level, the gate's count, the scopes) and the sample where the air comes
// back after it are those of the same blocks taken slice after slice, to the bit.
TEST_P (SilentBlocks, silenceAtOnceGivesWhatTheSlicesGive)
{
    const auto& row = GetParam();
    AirEngine whole, sliced;
    for (AirEngine* e : { &whole, &sliced })
    {
        e->listen = row.listen;
        e->crunch = row.crunch;
        e->prepare (48000.0);
    }
    const Signal left = noise (24000, 0.3f, 3), right = noise (24000, 0.2f, 4);
    const int quiet = (int) (row.silenceSeconds * 48000.0), total = 24000 + quiet + 24000;
    auto input = [&] (int channel, int i)
    {
        if (i < 24000)
            return (channel == 0 ? left : right)[(size_t) i];
        const int sinceQuiet = i - 24000 - quiet;
        return sinceQuiet == row.at ? (channel == 0 ? 0.25f : -1e-3f) : 0.0f;
    };

    bool restedBefore = false;
    std::vector<float> a[2], b[2];
    for (int start = 0; start < total; start += row.blockSize)
    {
        const int n = std::min (row.blockSize, total - start);
        if (start < 24000 + quiet - 48000 && start + n >= 24000 + quiet - 48000 && row.between != 0)
            for (AirEngine* e : { &whole, &sliced })
                row.between == 1 ? e->reset() : e->prepare (44100.0);
        if (start + n > 24000 + quiet + row.at && start <= 24000 + quiet + row.at)
            restedBefore = whole.getQuietCount() == whole.getQuietLimit() && whole.getAnalysis().isSettled();
        for (int ch = 0; ch < row.channels; ++ch)
        {
            a[ch].resize ((size_t) n);
            for (int i = 0; i < n; ++i)
                a[ch][(size_t) i] = input (ch, start + i);
            b[ch] = a[ch];
        }
        float* wholeChannels[2] = { a[0].data(), row.channels > 1 ? a[1].data() : nullptr };
        whole.processBlock (wholeChannels, row.channels, n);
        sliced.airEnergy = 0.0;
        for (int s = 0; s < n; s += AirEngine::kMaxSlice)
        {
            float* slice[2] = { b[0].data() + s, row.channels > 1 ? b[1].data() + s : nullptr };
            sliced.process (slice, row.channels, std::min (AirEngine::kMaxSlice, n - s));
        }
        const float rms = std::sqrt ((float) sliced.airEnergy * (1.0f / (float) (row.channels * n)));
        for (int ch = 0; ch < row.channels; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (bitsOf (a[ch][(size_t) i]), bitsOf (b[ch][(size_t) i])) << "channel " << ch << ", sample " << start + i;
        ASSERT_EQ (bitsOf (whole.airRms), bitsOf (rms)) << "block at " << start;
        ASSERT_EQ (whole.getQuietCount(), sliced.getQuietCount()) << "block at " << start;
        ASSERT_EQ (whole.scopeWrite.load(), sliced.scopeWrite.load());
    }
    for (int i = 0; i < AirEngine::kScopeSize; ++i)
    {
        ASSERT_EQ (bitsOf (whole.scopeIn[i].load()), bitsOf (sliced.scopeIn[i].load())) << i;
        ASSERT_EQ (bitsOf (whole.scopeAir[i].load()), bitsOf (sliced.scopeAir[i].load())) << i;
    }
    EXPECT_EQ (bitsOf (whole.subHz.load()), bitsOf (sliced.subHz.load()));
    EXPECT_EQ (bitsOf (whole.airLowHz.load()), bitsOf (sliced.airLowHz.load()));
    EXPECT_TRUE (restedBefore) << "the engine was at rest behind its shut gate when the sample came";
}

INSTANTIATE_TEST_SUITE_P (Engine, SilentBlocks, testing::Values (
    SilentBlockRow { "atTheBlockStart", 512, 2, 2.5, 0, false, 0.0f, 0 },
    SilentBlockRow { "secondSample", 512, 2, 2.5, 1, false, 0.0f, 0 },
    SilentBlockRow { "lastOfFirstSlice", 512, 2, 2.5, 63, false, 0.0f, 0 },
    SilentBlockRow { "firstOfSecondSlice", 512, 2, 2.5, 64, false, 0.0f, 0 },
    SilentBlockRow { "inSecondSlice", 512, 2, 9.0, 65, false, 0.0f, 0 },
    SilentBlockRow { "lastOfBlock", 512, 2, 9.0, 511, false, 0.0f, 0 },
    SilentBlockRow { "secondBlock", 512, 2, 9.0, 517, true, 0.0f, 0 },
    SilentBlockRow { "mono", 512, 1, 2.5, 300, false, 0.0f, 0 },
    SilentBlockRow { "shortLastSlice", 100, 2, 2.5, 99, false, 0.0f, 0 },
    SilentBlockRow { "intoTheShortSlice", 100, 2, 9.0, 64, true, 0.0f, 0 },
    SilentBlockRow { "blockPastTheScopes", 5000, 2, 9.0, 4097, false, 0.0f, 0 },
    SilentBlockRow { "oneSampleBlocks", 1, 2, 2.5, 7, false, 0.0f, 0 },
    SilentBlockRow { "crunch", 512, 2, 9.0, 70, false, 1.0f, 0 },
    SilentBlockRow { "afterReset", 512, 2, 2.5, 64, false, 0.0f, 1 },
    SilentBlockRow { "afterPrepare", 512, 2, 2.5, 200, true, 0.5f, 2 }),
    [] (const testing::TestParamInfo<SilentBlockRow>& param) { return std::string (param.param.name); });
