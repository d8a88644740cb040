#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace test;

namespace
{
constexpr double kRate = 48000.0;
constexpr float kCeiling = 2.0f / 3.0f + 1.0e-6f; // the layer's soft-clip ceiling
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Two channels of input or output, one Signal each.
using Channels = std::vector<Signal>;

Channels stereoNoise (int numSamples, uint32_t seed, float amplitude = 0.3f)
{
    return { noise (numSamples, amplitude, seed), noise (numSamples, amplitude, seed * 7 + 1) };
}

// Runs `in` through the processor in host blocks whose sizes come from `nextBlockSize`, with
// `beforeBlock (start, length)` called before every block and `afterBlock (start, length,
// buffer)` after it. Returns the output of every channel.
template <typename NextSize, typename Before, typename After>
Channels render (PlumoProcessor& p, const Channels& in, NextSize&& nextBlockSize, Before&& beforeBlock, After&& afterBlock)
{
    const int channels = (int) in.size();
    const int length = (int) in[0].size();
    Channels out ((size_t) channels, Signal ((size_t) length));
    juce::AudioBuffer<float> buffer (channels, 16384);
    juce::MidiBuffer midi;
    for (int start = 0; start < length;)
    {
        const int n = std::min (nextBlockSize(), length - start);
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            std::memcpy (buffer.getWritePointer (ch), in[(size_t) ch].data() + start, sizeof (float) * (size_t) n);
        beforeBlock (start, n);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::memcpy (out[(size_t) ch].data() + start, buffer.getReadPointer (ch), sizeof (float) * (size_t) n);
        afterBlock (start, n, buffer);
        start += n;
    }
    return out;
}

Channels render (PlumoProcessor& p, const Channels& in, int blockSize = 512)
{
    return render (p, in, [=] { return blockSize; }, [] (int, int) {}, [] (int, int, const juce::AudioBuffer<float>&) {});
}

// The layer the processor added: the output less the input, or the output with listen on.
float layerAt (const Channels& in, const Channels& out, size_t ch, size_t i, bool listen)
{
    return listen ? out[ch][i] : out[ch][i] - in[ch][i];
}

double layerRms (const Channels& in, const Channels& out, size_t from, size_t to, bool listen)
{
    double sum = 0.0;
    for (size_t ch = 0; ch < in.size(); ++ch)
        for (size_t i = from; i < to; ++i)
            sum += (double) layerAt (in, out, ch, i, listen) * layerAt (in, out, ch, i, listen);
    return std::sqrt (sum / (double) (in.size() * (to - from)));
}

// Everything the window reads from the processor and its engine is a finite number.
::testing::AssertionResult publishedValuesAreFinite (PlumoProcessor& p)
{
    auto& e = p.engine;
    const float values[] = { p.airLevel.load(), e.airLowHz.load(), e.airHighHz.load(), e.airTone.load(), e.subHz.load() };
    const char* names[] = { "airLevel", "airLowHz", "airHighHz", "airTone", "subHz" };
    for (size_t k = 0; k < std::size (values); ++k)
        if (! std::isfinite (values[k]))
            return ::testing::AssertionFailure() << names[k] << " is " << values[k];
    for (int i = 0; i < AirEngine::kScopeSize; ++i)
        if (! std::isfinite (e.scopeIn[i].load()) || ! std::isfinite (e.scopeAir[i].load()))
            return ::testing::AssertionFailure() << "scope entry " << i << " is not finite";
    return ::testing::AssertionSuccess();
}

void setPresetAndGrain (PlumoProcessor& p, int preset, int grainType, float grain)
{
    setParameter (p, "preset", (float) preset);
    setParameter (p, "grainType", (float) grainType);
    setParameter (p, "grain", grain);
}
} // namespace

//==============================================================================
struct NonFiniteRow
{
    const char* name;
    int channels;
    bool listen;
    bool silentBefore; // the bad samples arrive while the engine's silence gate is shut
    float left, right; // the two bad samples, the right one only in stereo
};

class NonFiniteInput : public testing::TestWithParam<NonFiniteRow> {};

// One block with a NaN and an infinity in it, in a sine, must not poison the air for good:
// the dry signal passes as it is, the air is finite and back within 0.1 s, and what the
// window reads stays finite all along.
TEST_P (NonFiniteInput, passesTheDryAndTheAirComesBackWithinATenthOfASecond)
{
    const auto& row = GetParam();
    const int length = (int) kRate * 3;
    const int first = (int) kRate + 100, second = (int) kRate + 300; // both in one block of 512
    Channels clean;
    for (int ch = 0; ch < row.channels; ++ch)
        clean.push_back (sine (ch == 0 ? 440.0 : 554.0, kRate, length, 0.3f));
    if (row.silentBefore)
        for (auto& c : clean)
            std::fill (c.begin(), c.begin() + (long) kRate + 512 * 4, 0.0f);

    Channels bad = clean;
    bad[0][(size_t) first] = row.left;
    bad.back()[(size_t) second] = row.channels == 2 ? row.right : row.left;

    auto reference = makeProcessor (kRate, row.channels);
    auto p = makeProcessor (kRate, row.channels);
    setParameter (*reference, "listen", row.listen ? 1.0f : 0.0f);
    setParameter (*p, "listen", row.listen ? 1.0f : 0.0f);
    const auto expected = render (*reference, clean);

    int blocksWithGarbage = 0;
    const auto out = render (*p, bad, [] { return 512; }, [] (int, int) {},
                             [&] (int, int, const juce::AudioBuffer<float>&) { blocksWithGarbage += publishedValuesAreFinite (*p) ? 0 : 1; });
    EXPECT_EQ (blocksWithGarbage, 0) << "blocks after which the window would read garbage";

    if (! row.listen)
    {
        // The dry signal is never touched, bad samples included.
        EXPECT_EQ (std::memcmp (&out[0][(size_t) first], &bad[0][(size_t) first], sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (&out.back()[(size_t) second], &bad.back()[(size_t) second], sizeof (float)), 0);
    }

    const size_t back = (size_t) (second + kRate / 10);
    for (size_t ch = 0; ch < out.size(); ++ch)
        for (size_t i = back; i < (size_t) length; ++i)
        {
            const float y = layerAt (bad, out, ch, i, row.listen);
            ASSERT_TRUE (std::isfinite (out[ch][i]) && std::abs (y) <= kCeiling)
                << "channel " << ch << ", " << (double) (i - (size_t) second) / kRate << " s after the bad samples: " << out[ch][i];
        }

    // And it is the air it would have been: as loud over the last half second.
    const size_t from = (size_t) length - (size_t) kRate / 2;
    const double air = layerRms (bad, out, from, (size_t) length, row.listen);
    const double clear = layerRms (clean, expected, from, (size_t) length, row.listen);
    ASSERT_GT (clear, 1e-4);
    EXPECT_NEAR (air / clear, 1.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P (Robustness, NonFiniteInput, testing::Values (
    NonFiniteRow { "nanLeftInfRight", 2, false, false, kNaN, kInf },
    NonFiniteRow { "nanLeftInfRightListening", 2, true, false, kNaN, kInf },
    NonFiniteRow { "infPlusAndMinus", 2, false, false, kInf, -kInf },
    NonFiniteRow { "nanInSilence", 2, false, true, kNaN, kNaN },
    NonFiniteRow { "minusInfMono", 1, false, false, -kInf, -kInf },
    NonFiniteRow { "hugeFiniteMono", 1, false, false, 3.0e38f, -3.0e38f }),
    [] (const testing::TestParamInfo<NonFiniteRow>& param) { return std::string (param.param.name); });

class NonFiniteParameter : public testing::TestWithParam<const char*> {};

// A host may send any normalised value, NaN included: the air must not turn into NaN.
TEST_P (NonFiniteParameter, leavesTheOutputFinite)
{
    auto p = makeProcessor();
    const auto in = stereoNoise ((int) kRate, 4);
    render (*p, in);
    p->parameters.getParameter (GetParam())->setValueNotifyingHost (kNaN);
    const auto out = render (*p, in);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < out[ch].size(); ++i)
            ASSERT_TRUE (std::isfinite (out[ch][i])) << i;
    EXPECT_TRUE (publishedValuesAreFinite (*p));
}

INSTANTIATE_TEST_SUITE_P (Robustness, NonFiniteParameter,
                          testing::Values ("air", "grain", "tone", "range", "crunch", "grainType", "listen", "preset"),
                          [] (const testing::TestParamInfo<const char*>& param) { return std::string (param.param); });

//==============================================================================
struct RepeatRow
{
    const char* name;
    int preset, grainType;
    float grain, tone, range, crunch;
};

enum class Restart { prepare, reset, releaseAndPrepare };

class RepeatedRenders : public testing::TestWithParam<std::tuple<RepeatRow, Restart>> {};

std::string repeatName (const testing::TestParamInfo<std::tuple<RepeatRow, Restart>>& param)
{
    static const char* const how[] = { "afterPrepare", "afterReset", "afterReleaseAndPrepare" };
    return std::string (std::get<0> (param.param).name) + "_" + how[(int) std::get<1> (param.param)];
}

// A bounce after the host re-prepares or resets the plug-in plays exactly what a new
// instance plays, whatever ran before.
TEST_P (RepeatedRenders, matchAFreshInstanceBitForBit)
{
    const auto& [row, restart] = GetParam();
    auto apply = [&row = row] (PlumoProcessor& p)
    {
        setPresetAndGrain (p, row.preset, row.grainType, row.grain);
        setParameter (p, "tone", row.tone);
        setParameter (p, "range", row.range);
        setParameter (p, "crunch", row.crunch);
    };
    const auto in = stereoNoise ((int) kRate * 2, 3);

    // A new instance loaded with a session: the settings, then prepare.
    auto fresh = makeProcessor();
    apply (*fresh);
    fresh->prepareToPlay (kRate, 512);
    const auto first = render (*fresh, in);

    // Something else entirely plays in between.
    auto p = makeProcessor();
    setPresetAndGrain (*p, (row.preset + 7) % 48, (row.grainType + 1) % 4, 1.0f - row.grain);
    setParameter (*p, "tone", -row.tone);
    setParameter (*p, "crunch", 1.0f - row.crunch);
    render (*p, stereoNoise ((int) kRate, 11, 0.5f), 300);
    apply (*p);
    render (*p, in);

    switch (restart)
    {
        case Restart::prepare: p->prepareToPlay (kRate, 512); break;
        case Restart::reset: p->reset(); break;
        case Restart::releaseAndPrepare: p->releaseResources(); p->prepareToPlay (kRate, 512); break;
    }
    const auto second = render (*p, in);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        size_t differing = 0;
        for (size_t i = 0; i < first[ch].size(); ++i)
            differing += std::memcmp (&first[ch][i], &second[ch][i], sizeof (float)) != 0 ? 1 : 0;
        EXPECT_EQ (differing, 0u) << "samples of channel " << ch << " that differ";
    }
}

INSTANTIATE_TEST_SUITE_P (Robustness, RepeatedRenders, testing::Combine (
    testing::Values (
        RepeatRow { "windChimesVinyl", 36, 2, 0.7f, 0.0f, 0.5f, 0.0f },
        RepeatRow { "sprayCloud", 5, 3, 0.9f, 0.5f, 0.2f, 0.0f },
        RepeatRow { "breakerVhs", 28, 1, 0.8f, -0.4f, 0.9f, 0.6f },
        RepeatRow { "piccoloMistTape", 17, 0, 1.0f, 0.3f, 0.5f, 1.0f },
        RepeatRow { "ghostChoirCloud", 47, 3, 0.5f, -1.0f, 0.0f, 0.3f },
        RepeatRow { "sandVinyl", 24, 2, 0.6f, 0.8f, 0.7f, 0.8f }),
    testing::Values (Restart::prepare, Restart::reset, Restart::releaseAndPrepare)),
    repeatName);

//==============================================================================
struct GuardedRateRow
{
    const char* name;
    double given, used;
};

class SampleRates : public testing::TestWithParam<GuardedRateRow> {};

// Any rate from 8 kHz to 384 kHz runs as it is; a rate that is no positive number runs as
// 48 kHz, and one outside the range as the nearest end of it.
TEST_P (SampleRates, runTheGivenRateOrAUsableOne)
{
    const auto& row = GetParam();
    AssertionWatch assertions;
    auto p = makeProcessor (row.given, 2, 512);
    EXPECT_EQ (p->engine.getSampleRate(), row.used);
    p->selectPreset (36);
    setParameter (*p, "grain", 1.0f);
    setParameter (*p, "crunch", 1.0f);

    const auto in = stereoNoise ((int) row.used, 5, 0.5f);
    const auto out = render (*p, in);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < out[ch].size(); ++i)
            ASSERT_TRUE (std::isfinite (out[ch][i]) && std::abs (out[ch][i] - in[ch][i]) <= kCeiling) << i;
    EXPECT_GT (layerRms (in, out, out[0].size() / 2, out[0].size(), false), 1e-4);
    EXPECT_TRUE (publishedValuesAreFinite (*p));
    EXPECT_EQ (assertions.count(), 0) << assertions.first();
}

INSTANTIATE_TEST_SUITE_P (Robustness, SampleRates, testing::Values (
    GuardedRateRow { "8k", 8000.0, 8000.0 },
    GuardedRateRow { "22050", 22050.0, 22050.0 },
    GuardedRateRow { "176400", 176400.0, 176400.0 },
    GuardedRateRow { "384k", 384000.0, 384000.0 },
    GuardedRateRow { "zero", 0.0, 48000.0 },
    GuardedRateRow { "negative", -44100.0, 48000.0 },
    GuardedRateRow { "nan", std::numeric_limits<double>::quiet_NaN(), 48000.0 },
    GuardedRateRow { "infinite", std::numeric_limits<double>::infinity(), 48000.0 },
    GuardedRateRow { "belowTheRange", 4000.0, 8000.0 },
    GuardedRateRow { "aboveTheRange", 768000.0, 384000.0 }),
    [] (const testing::TestParamInfo<GuardedRateRow>& param) { return std::string (param.param.name); });

class HostBlocks : public testing::TestWithParam<double> {};

// Blocks of 1 to 16384 samples, sizes that are no multiple of 64 and sizes that change
// from call to call, all larger than the host announced, at the ends of the rate range.
TEST_P (HostBlocks, ofAnySizeKeepTheOutputFiniteAndBounded)
{
    const double rate = GetParam();
    AssertionWatch assertions;
    auto p = makeProcessor (rate, 2, 512);
    const auto& sizes = hostileBlockSizes();
    size_t next = 0;
    const auto in = stereoNoise ((int) (rate * 1.5), 9, 0.4f);
    int block = 0;
    const auto out = render (*p, in, [&] { return sizes[next++ % sizes.size()]; },
                             [&] (int, int) { moveEveryControl (*p, block++); }, [] (int, int, const juce::AudioBuffer<float>&) {});
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < out[ch].size(); ++i)
            ASSERT_TRUE (std::isfinite (out[ch][i]) && std::abs (out[ch][i]) <= std::abs (in[ch][i]) + kCeiling) << i;
    EXPECT_GT (layerRms (in, out, 0, out[0].size(), false) + layerRms (out, out, 0, out[0].size(), true), 1e-4);
    EXPECT_EQ (assertions.count(), 0) << assertions.first();
}

INSTANTIATE_TEST_SUITE_P (Robustness, HostBlocks, testing::Values (8000.0, 44100.0, 96000.0, 384000.0),
                          [] (const testing::TestParamInfo<double>& param) { return std::to_string ((int) param.param) + "Hz"; });

//==============================================================================
// 30 s in which every parameter jumps to a random value before every block and the preset
// changes every block: the output stays finite and bounded, and the layer never rises
// faster than the preset fade lets it, so no switch of the voicing clicks.
TEST (Robustness, anAutomationStormStaysFiniteBoundedAndUnderThePresetFade)
{
    auto p = makeProcessor (kRate, 2, 512);
    std::mt19937 random (14);
    auto uniform = [&] (float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (random); };
    const auto in = stereoNoise ((int) kRate * 30, 21, 0.4f);

    bool listen = false;
    int preset = 0, switches = 0, overFade = 0;
    float fadeBefore = 1.0f;
    double energy = 0.0;
    const float step = p->engine.getFadeStep();
    const Preset* current = &p->engine.getCurrentPreset();

    render (*p, in, [&] { return std::uniform_int_distribution<int> (1, 2048) (random); },
            [&] (int, int)
            {
                setParameter (*p, "air", uniform (0.0f, 1.0f));
                setParameter (*p, "grain", uniform (0.0f, 1.0f));
                setParameter (*p, "tone", uniform (-1.0f, 1.0f));
                setParameter (*p, "range", uniform (0.0f, 1.0f));
                setParameter (*p, "crunch", uniform (0.0f, 1.0f));
                setParameter (*p, "grainType", (float) std::uniform_int_distribution<int> (0, 3) (random));
                listen = uniform (0.0f, 1.0f) < 0.5f;
                setParameter (*p, "listen", listen ? 1.0f : 0.0f);
                preset = (preset + std::uniform_int_distribution<int> (1, 47) (random)) % 48;
                setParameter (*p, "preset", (float) preset);
                fadeBefore = p->engine.getFadeGain();
            },
            [&] (int start, int n, const juce::AudioBuffer<float>& buffer)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const float x = buffer.getSample (ch, i);
                        ASSERT_TRUE (std::isfinite (x)) << "at " << (start + i) / kRate << " s";
                        const float y = listen ? x : x - in[(size_t) ch][(size_t) (start + i)];
                        // The fade moves by one step a sample at most, and the layer stays under it.
                        const float allowed = kCeiling * std::min (1.0f, fadeBefore + (float) (i + 1) * step) + 1.0e-6f;
                        overFade += std::abs (y) > allowed ? 1 : 0;
                        energy += (double) y * y;
                    }
                switches += &p->engine.getCurrentPreset() != current ? 1 : 0;
                current = &p->engine.getCurrentPreset();
            });

    EXPECT_EQ (overFade, 0) << "samples of the layer above what the fade allows";
    EXPECT_GT (switches, 500) << "the storm hardly switched the voicing";
    EXPECT_GT (std::sqrt (energy / (2.0 * 30.0 * kRate)), 1e-4) << "the storm silenced the air";
    EXPECT_TRUE (publishedValuesAreFinite (*p));
}
