#include "TestSupport.h"

#include "core/Presets.h"
#include "engine/Band.h"
#include "engine/Harmonics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace test;

// The harmonic layer and the band with both channels in lanes against the same units one
// channel at a time: the same output and the same state, bit for bit, over slices of every
// awkward length (odd and even, shorter than the filter pipelines), stereo and mono.
namespace
{
bool sameLayer (const HarmonicLayer& a, const HarmonicLayer& b)
{
    return sameFilterState (a.inputHighpass, b.inputHighpass) && sameFilterState (a.highpass1, b.highpass1)
        && sameFilterState (a.highpass2, b.highpass2) && bitsOf (a.harmEnv) == bitsOf (b.harmEnv)
        && bitsOf (a.blurState) == bitsOf (b.blurState) && a.blurSeed == b.blurSeed;
}

bool sameBandChannel (const AirBand& a, const AirBand& b, int ch)
{
    return sameFilterState (a.highpass1[ch], b.highpass1[ch]) && sameFilterState (a.highpass2[ch], b.highpass2[ch])
        && sameFilterState (a.lowpass1[ch], b.lowpass1[ch]) && sameFilterState (a.lowpass2[ch], b.lowpass2[ch]);
}

// Odd and even lengths, the engine's whole slice, and 24, 32 and 40: the shortest slices
// where the harmonic layer, working in chunks of eight samples, runs one, two and three
// whole chunks in a row after the two it needs to get one chunk ahead.
constexpr int kSlices[] = { 1, 2, 3, 64, 5, 64, 17, 4, 64, 63, 33, 64, 6, 7, 62, 24, 40, 32 };
constexpr int kNumSlices = (int) (sizeof (kSlices) / sizeof (kSlices[0]));

// A chord over a bass line, a drop to silence and a burst of noise: loud and quiet parts
// for the follower, and sound above and below every filter's edge. The right channel is
// its own mix.
Signal material (double rate, int channel)
{
    const int n = (int) (1.5 * rate);
    const Signal hiss = noise (n, 0.2f, channel == 0 ? 4242u : 777u);
    Signal s ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        if (t > 0.6 && t < 0.8)
            continue;
        const double spread = channel == 0 ? 1.0 : 1.003;
        double x = 0.3 * std::sin (2.0 * pi * 55.0 * t);
        for (double hz : { 440.0, 554.4, 659.3, 1318.5 })
            x += 0.12 * std::sin (2.0 * pi * hz * spread * t);
        s[(size_t) i] = (float) x + (t > 1.1 ? hiss[(size_t) i] : 0.0f);
    }
    return s;
}

struct PairRow
{
    double rate;
    int numChannels;
    int preset;
};

std::string rowName (const testing::TestParamInfo<PairRow>& param)
{
    return "case" + std::to_string (param.index);
}

// Runs both forms over the material in slices and compares them after every slice.
// `paired (input, output, length, position)` renders both channels in lanes; `single
// (channel, input, output, length, position)` one channel; `sameState (channel)` compares
// the units' state. Returns the left channel's RMS.
template <typename Paired, typename Single, typename SameState>
double compareInSlices (double rate, int numChannels, Paired paired, Single single, SameState sameState)
{
    const Signal left = material (rate, 0), right = material (rate, 1);
    const Signal& second = numChannels > 1 ? right : left;
    const int n = (int) left.size();
    lanes::Quad input[64];
    alignas (16) float pairOut[2 * 64];
    float out[2][64];
    double level = 0.0;
    for (int s = 0, position = 0; position < n; ++s)
    {
        const int length = std::min (kSlices[s % kNumSlices], n - position);
        lanes::join (left.data() + position, second.data() + position, input, length);
        paired (input, pairOut, length, position);
        for (int ch = 0; ch < numChannels; ++ch)
            single (ch, (ch == 0 ? left : right).data() + position, out[ch], length, position);
        for (int i = 0; i < length; ++i)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                EXPECT_EQ (bitsOf (pairOut[2 * i + ch]), bitsOf (out[ch][i])) << "channel " << ch << ", sample " << position + i;
                if (bitsOf (pairOut[2 * i + ch]) != bitsOf (out[ch][i]))
                    return 0.0;
            }
            level += (double) out[0][i] * out[0][i];
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_TRUE (sameState (ch)) << "channel " << ch << ", after sample " << position + length;
            if (! sameState (ch))
                return 0.0;
        }
        position += length;
    }
    return std::sqrt (level / n);
}

class HarmonicsInLanes : public testing::TestWithParam<PairRow> {};
class BandInLanes : public testing::TestWithParam<PairRow> {};

const auto kRows = testing::Values (PairRow { 48000.0, 2, 0 },  // the default preset
                                    PairRow { 48000.0, 1, 0 },
                                    PairRow { 44100.0, 2, 42 }, // halo: harmonics at full
                                    PairRow { 96000.0, 2, 47 }, // ghost choir
                                    PairRow { 48000.0, 1, 42 });
} // namespace

TEST_P (HarmonicsInLanes, giveTheBitsOfTheOneChannelForm)
{
    const auto& row = GetParam();
    const Preset& preset = getPresets()[(size_t) row.preset];
    ASSERT_GT (preset.harmonicsAmount, 0.0f);
    ASSERT_GT (preset.blurAmount, 0.0f);

    auto made = [&] (uint32_t seed)
    {
        HarmonicLayer layer (seed);
        layer.prepare (row.rate);
        layer.applyPreset (preset);
        layer.reset();
        return layer;
    };
    HarmonicLayer pairL = made (77u), pairR = made (991u), oneL = made (77u), oneR = made (991u);
    const HarmonicLayer untouched = pairR;

    HarmonicLayer* const pairs[2] = { &pairL, &pairR };
    HarmonicLayer* const ones[2] = { &oneL, &oneR };
    const double level = compareInSlices (
        row.rate, row.numChannels,
        [&] (const lanes::Quad* input, float* out, int length, int)
        { HarmonicLayer::renderPair (pairL, pairR, input, out, row.numChannels, length); },
        [&] (int ch, const float* input, float* out, int length, int) { ones[ch]->render (input, out, length); },
        [&] (int ch) { return sameLayer (*pairs[ch], ch < row.numChannels ? *ones[ch] : untouched); });
    EXPECT_GT (level, 1e-3); // the layer did sound
}

INSTANTIATE_TEST_SUITE_P (Harmonics, HarmonicsInLanes, kRows, rowName);

TEST_P (BandInLanes, givesTheBitsOfTheOneChannelForm)
{
    const auto& row = GetParam();
    const Preset& preset = getPresets()[(size_t) row.preset];
    AirBand pair, one;
    for (AirBand* band : { &pair, &one })
    {
        band->prepare (row.rate);
        band->update (0.4f, 0.7f, std::log2 (1500.0f), preset);
        band->reset();
    }
    const AirBand untouched = pair;

    // A gain that moves every sample, as the crunch's does.
    Signal gain ((size_t) (2 * row.rate));
    for (size_t i = 0; i < gain.size(); ++i)
        gain[i] = 1.0f - 0.6f * (float) std::abs (std::sin (2.0 * pi * 31.0 * (double) i / row.rate));

    const double level = compareInSlices (
        row.rate, row.numChannels,
        [&] (const lanes::Quad* input, float* out, int length, int position)
        { pair.renderPair (input, gain.data() + position, out, row.numChannels, length); },
        [&] (int ch, const float* input, float* out, int length, int position)
        { one.render (ch, input, gain.data() + position, out, length); },
        [&] (int ch) { return sameBandChannel (pair, ch < row.numChannels ? one : untouched, ch); });
    EXPECT_GT (level, 1e-3); // the band passed sound
}

INSTANTIATE_TEST_SUITE_P (Band, BandInLanes, kRows, rowName);
