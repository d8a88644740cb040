/*
 * Checks how tone, range and input brightness place the two edges of the air's band, and how its
 * gain follows the width. The first tests call AirBand directly and compare its numbers. The later
 * ones run a whole AirEngine through airOver and read both the values it publishes and the air it
 * puts out, whose edges measuredEdges finds in the spectrum. Those engine tests use whiteAir, so
 * that harmonics, chimes or shaping cannot disturb the measured band.
 */
#include "Spectrum.h"
#include "TestSupport.h"

#include "engine/AirEngine.h"
#include "engine/Band.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace test;

namespace
{
// Brightness is passed as log2 of a frequency. At 900 Hz it leaves the low edge where the preset
// and tone put it, so the other controls can be tested alone.
const float kNeutralBrightness = std::log2 (900.0f);

// A voicing that makes plain white air: no harmonics, no chimes, no shaping.
Preset whiteAir (float bandLowHz = 2500.0f, float bandHighHz = 11000.0f)
{
    Preset p;
    p.name = "white air";
    p.voiceType = 0;
    p.harmonicsAmount = 0.0f;
    p.chimesAmount = 0.0f;
    p.envFollow = 0.0f;
    p.transient = 0.0f;
    p.bandLowHz = bandLowHz;
    p.bandHighHz = bandHighHz;
    return p;
}

// The gains are the square root of the preset's width over the new width, both in octaves. From
// 2500 to 11000 Hz is log2 (4.4) = 2.1375 octaves, so 0.6 octave gives sqrt (2.1375 / 0.6) =
// 1.88746 and 4.2 octaves give 0.713393.
struct EdgeRow
{
    double sampleRate;
    float tone, range;
    float low, high, gain;
};

class BandEdges : public testing::TestWithParam<EdgeRow> {};
} // namespace

TEST_P (BandEdges, followToneAndRange)
{
    const auto& row = GetParam();
    AirBand band;
    band.prepare (row.sampleRate);
    band.update (row.tone, row.range, kNeutralBrightness, getDefaultPreset());
    // The tolerance is relative, as the edges span more than four octaves: 0.5 Hz at 2500 Hz, 4.2
    // Hz at 21000 Hz.
    EXPECT_NEAR (band.lowHz, row.low, row.low * 2e-4);
    EXPECT_NEAR (band.highHz, row.high, row.high * 2e-4);
    EXPECT_NEAR (band.bandGainTarget, row.gain, 2e-4);
}

INSTANTIATE_TEST_SUITE_P (Band, BandEdges, testing::Values (
    EdgeRow { 48000.0, 0.0f, 0.5f, 2500.0f, 11000.0f, 1.0f },      // the preset's band
    EdgeRow { 48000.0, 1.0f, 0.5f, 5000.0f, 21000.0f, 1.0f },      // an octave up, top held at 21 kHz
    EdgeRow { 96000.0, 1.0f, 0.5f, 5000.0f, 21000.0f, 1.0f },
    EdgeRow { 32000.0, 1.0f, 0.5f, 5000.0f, 14400.0f, 1.0f },      // 0.45 x the rate
    EdgeRow { 48000.0, -1.0f, 0.5f, 1250.0f, 5500.0f, 1.0f },      // an octave down
    EdgeRow { 48000.0, 0.0f, 0.0f, 4259.49f, 6456.18f, 1.88746f }, // 0.6 octave around the centre
    EdgeRow { 48000.0, 0.0f, 0.25f, 3263.24f, 8427.21f, 1.24966f },
    EdgeRow { 48000.0, 0.0f, 1.0f, 1142.60f, 21000.0f, 0.713393f }, // slid down from the top
    EdgeRow { 44100.0, 0.0f, 1.0f, 1079.75f, 19845.0f, 0.713393f },
    EdgeRow { 48000.0, 0.0f, 0.50009f, 2500.0f, 11000.0f, 1.0f }), // within 1e-4 of the middle
    [] (const testing::TestParamInfo<EdgeRow>& param) { return "case" + std::to_string (param.index); });

// The gain is compared exactly, because the middle of range must not add even a rounding error.
// The tone of 0.3 shows that this holds for a shifted band too: the low edge moves to about 3078
// Hz.
TEST (Band, exactlyTheMiddleOfRangeLeavesTheBandAndAGainOfOne)
{
    AirBand band;
    band.prepare (48000.0);
    band.update (0.3f, 0.5f, kNeutralBrightness, getDefaultPreset());
    EXPECT_EQ (band.bandGainTarget, 1.0f);
    EXPECT_NEAR (band.lowHz, 2500.0f * std::exp2 (0.3f), 0.01f);
}

TEST (Band, brightnessMovesOnlyTheLowEdge)
{
    struct Row { float brightHz, low; };
    // Each direction has two rows with the same result, which pins the limits: 8000 and 12000 Hz
    // both raise the edge to 6597.54 Hz, 200 and 150 Hz both lower it to 1748.42 Hz.
    for (const Row row : { Row { 900.0f, 2500.0f }, Row { 8000.0f, 6597.54f }, Row { 12000.0f, 6597.54f },
                           Row { 200.0f, 1748.42f }, Row { 150.0f, 1748.42f } })
    {
        AirBand band;
        band.prepare (48000.0);
        band.update (0.0f, 0.5f, std::log2 (row.brightHz), getDefaultPreset());
        EXPECT_NEAR (band.lowHz, row.low, 0.05f) << row.brightHz;
        EXPECT_EQ (band.highHz, 11000.0f) << row.brightHz;
    }
}

namespace
{
// Air alone (listen on) over a steady input, after the first hand-over has settled.
Signal airOver (const Signal& input, const Preset& preset, float tone, float range, double sampleRate, AirEngine& e)
{
    // The engine is given the preset's address, so the preset has to live through the run. The
    // controls are set before prepare; the engine comes from the caller, who can read its
    // published values afterwards.
    e.pendingPreset = &preset;
    e.listen = true;
    e.grain = 0.0f;
    e.tone = tone;
    e.range = range;
    e.prepare (sampleRate);
    Signal out = input;
    runEngine (e, out);
    // One second is sampleRate samples, so the input must be longer than that.
    return Signal (out.begin() + (long) sampleRate, out.end()); // drop the first second
}

// The frequencies where the smoothed spectrum crosses 3 dB under its passband.
std::pair<double, double> measuredEdges (const Signal& air, double sampleRate)
{
    const Spectrum s (air, sampleRate, 12);
    std::vector<double> smooth (s.power.size());
    for (size_t b = 0; b < smooth.size(); ++b)
    {
        double sum = 0.0;
        int n = 0;
        // A mean over nine bins evens out the noise, whose dips could otherwise end the walks
        // below too early. Bin 0 is left out, and near either end the mean takes just the bins
        // that exist.
        for (long k = (long) b - 4; k <= (long) b + 4; ++k)
            if (k > 0 && k < (long) smooth.size())
            {
                sum += s.power[(size_t) k];
                ++n;
            }
        smooth[b] = sum / n;
    }
    const auto peak = std::max_element (smooth.begin(), smooth.end());
    // The spectrum holds power, so 3 dB is a factor of 10^0.3, about 2.
    const double threshold = *peak / std::pow (10.0, 0.3);
    size_t lo = (size_t) (peak - smooth.begin()), hi = lo;
    // Both walks start at the peak and stop at the first bin at or under the threshold, or at the
    // end of the spectrum.
    while (lo > 1 && smooth[lo] > threshold)
        --lo;
    while (hi + 1 < smooth.size() && smooth[hi] > threshold)
        ++hi;
    return { (double) lo * s.binHz(), (double) hi * s.binHz() };
}
} // namespace

TEST (Band, theMeasuredAirSitsBetweenThePublishedEdges)
{
    struct Row { float tone, bandHigh; };
    // With the tone an octave up the preset's top is 9000 Hz, which lands on 18000 Hz. A top of
    // 11000 Hz would be held at 21000 Hz and no longer show the full shift.
    for (const Row row : { Row { 0.0f, 11000.0f }, Row { 1.0f, 9000.0f }, Row { -1.0f, 11000.0f } })
    {
        const Preset preset = whiteAir (2500.0f, row.bandHigh);
        AirEngine e;
        const auto air = airOver (sine (900.0, 48000.0, 48000 * 8, 0.3f), preset, row.tone, 0.5f, 48000.0, e);
        const auto [low, high] = measuredEdges (air, 48000.0);
        const double expectedLow = 2500.0 * std::exp2 (row.tone), expectedHigh = row.bandHigh * std::exp2 (row.tone);
        EXPECT_NEAR (e.airLowHz.load(), expectedLow, 1.0);
        EXPECT_NEAR (e.airHighHz.load(), expectedHigh, 1.0);
        EXPECT_NEAR (e.airTone.load(), row.tone, 1e-6);
        // The air's own 3 dB points, from the spectrum of what the engine put out.
        EXPECT_NEAR (low, expectedLow, expectedLow * 0.08) << "tone " << row.tone;
        EXPECT_NEAR (high, expectedHigh, expectedHigh * 0.08) << "tone " << row.tone;
    }
}

TEST (Band, aBrightInputRaisesTheLowEdgeOfTheAir)
{
    const Preset preset = whiteAir();
    AirEngine dark, bright;
    const auto darkAir = airOver (sine (900.0, 48000.0, 48000 * 6, 0.3f), preset, 0.0f, 0.5f, 48000.0, dark);
    const auto brightAir = airOver (sine (8000.0, 48000.0, 48000 * 6, 0.3f), preset, 0.0f, 0.5f, 48000.0, bright);
    // The engine works out the brightness from the signal itself, hence a wider tolerance than
    // where the test passes it in.
    EXPECT_NEAR (bright.airLowHz.load(), 6597.54f, 30.0f);
    EXPECT_EQ (bright.airHighHz.load(), 11000.0f);
    // Dividing by the density at 8 to 10 kHz, which lies inside both bands, cancels any difference
    // in overall level.
    const Spectrum d (darkAir, 48000.0), b (brightAir, 48000.0);
    // Between the two low edges the bright input's air has lost most of its energy.
    EXPECT_LT (b.density (3000, 4000) / b.density (8000, 10000), 0.25 * d.density (3000, 4000) / d.density (8000, 10000));
}

TEST (Band, theBandGainKeepsTheLoudnessWhenRangeNarrows)
{
    const Preset preset = whiteAir();
    const auto input = sine (900.0, 48000.0, 48000 * 4, 0.3f);
    AirEngine wide, narrow, middle;
    const double levelMiddle = rms (airOver (input, preset, 0.0f, 0.5f, 48000.0, middle));
    const double levelNarrow = rms (airOver (input, preset, 0.0f, 0.0f, 48000.0, narrow));
    const double levelWide = rms (airOver (input, preset, 0.0f, 1.0f, 48000.0, wide));
    // Without the gain the level would change with the width of the band; 3 dB either way is
    // allowed around the middle setting.
    EXPECT_NEAR (20.0 * std::log10 (levelNarrow / levelMiddle), 0.0, 3.0);
    EXPECT_NEAR (20.0 * std::log10 (levelWide / levelMiddle), 0.0, 3.0);
    EXPECT_NEAR (narrow.getBandGain(), 1.88746f, 1e-4f);
}

TEST (Band, toneFollowsWithinAboutTwelveMilliseconds)
{
    AirEngine e;
    e.prepare (48000.0);
    Signal s = sine (900.0, 48000.0, 64 * 200, 0.3f);
    // Set after prepare, so the engine meets the new tone as a step while running and has to glide
    // to it.
    e.tone = 1.0f;
    int slices = 0;
    // A slice of 64 samples lasts 1.33 ms, so 12 ms is nine slices. If the tone never got there,
    // the loop would end after 200 slices, about 267 ms, and the check below would fail.
    for (size_t start = 0; start < s.size() && e.airTone.load() < 1.0f - 1.0f / std::exp (1.0f); start += 64, ++slices)
    {
        float* ch[2] = { s.data() + start, nullptr };
        e.process (ch, 1, 64);
    }
    EXPECT_NEAR (slices * 64 / 48.0, 12.0, 2.0); // milliseconds to 1 - 1/e of the way
}
