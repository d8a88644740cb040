#include "Spectrum.h"
#include "TestSupport.h"

#include "engine/AirEngine.h"
#include "engine/Voice.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

using namespace test;

namespace
{
constexpr double kRate = 48000.0;

Signal render (AirVoice& v, int numSamples)
{
    Signal s ((size_t) numSamples);
    for (auto& x : s)
        x = v.next();
    return s;
}

Signal voiceOutput (int kind, float depth, float speed, double seconds, float pitch = 1.0f, uint32_t seed = 0x01234567u)
{
    AirVoice v (seed);
    v.prepare (kRate);
    v.configure (kind, depth, speed);
    v.pitchScale = pitch;
    return render (v, (int) (seconds * kRate));
}

// RMS of consecutive windows.
std::vector<double> windowRms (const Signal& s, int window)
{
    std::vector<double> out;
    for (size_t start = 0; start + (size_t) window <= s.size(); start += (size_t) window)
        out.push_back (rms (s.data() + start, window));
    return out;
}

double spread (const std::vector<double>& v)
{
    double lo = 1e30, hi = 0.0;
    for (double x : v)
    {
        lo = std::min (lo, x);
        hi = std::max (hi, x);
    }
    return hi / std::max (lo, 1e-30);
}

// Bursts separated by at least 3 ms of quiet.
int countBursts (const Signal& s, float threshold)
{
    int bursts = 0, quiet = 1000;
    for (float x : s)
    {
        if (std::abs (x) > threshold)
        {
            if (quiet > (int) (0.003 * kRate))
                ++bursts;
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    return bursts;
}
} // namespace

class EveryKind : public testing::TestWithParam<int> {};

TEST_P (EveryKind, makesFiniteNoiseAndTheSameNoiseFromTheSameSeed)
{
    const int kind = GetParam();
    const auto a = voiceOutput (kind, 0.7f, 1.3f, 2.0);
    const auto b = voiceOutput (kind, 0.7f, 1.3f, 2.0);
    EXPECT_EQ (a, b);
    for (float x : a)
        ASSERT_TRUE (std::isfinite (x));
    EXPECT_GT (rms (a), 0.01);
    EXPECT_LT (rms (a), 3.0);
}

TEST_P (EveryKind, theTwoChannelsAreUncorrelated)
{
    const int kind = GetParam();
    const auto left = voiceOutput (kind, 0.5f, 1.0f, 4.0, 1.0f, 0x01234567u);
    const auto right = voiceOutput (kind, 0.5f, 1.0f, 4.0, 1.0f, 0x89abcdefu);
    EXPECT_LT (std::abs (correlation (left, right)), 0.05);
}

TEST_P (EveryKind, depthZeroFreezesTheMotion)
{
    const int kind = GetParam();
    AirVoice v (0x01234567u);
    v.prepare (kRate);
    v.configure (kind, 0.0f, 1.0f);
    render (v, 64);
    const float base = v.base, level = v.waveLevel, c = v.filterC.a1, b = v.filterB.a1, rate = v.particleRate;
    for (int i = 0; i < 200; ++i)
    {
        render (v, 32 * 25); // every control step of 10 s
        ASSERT_EQ (v.base, base);
        ASSERT_EQ (v.filterC.a1, c);
        ASSERT_EQ (v.filterB.a1, b);
        if (kind != VoiceKind::waves) // the foam still follows the swell, but silently
        {
            ASSERT_EQ (v.particleRate, rate);
        }
        ASSERT_EQ (v.waveLevel, kind == VoiceKind::waves ? 1.0f : level);
    }
    if (kind == VoiceKind::hiss || kind == VoiceKind::breath || kind == VoiceKind::flute || kind == VoiceKind::wind)
    {
        EXPECT_EQ (v.base, 1.0f);
    }
}

// Both channels' voices in lanes, and one voice alone with its filters in lanes, against
// each voice one sample at a time: the same samples and the same states (filters, pink noise,
// envelopes), bit for bit.
struct LanesAgainstAlone
{
    AirVoice pairedL { 0x01234567u }, pairedR { 0x89abcdefu }, alone { 0x2468ace1u };
    AirVoice oneL = pairedL, oneR = pairedR, oneAlone = alone;
    int position = 0;

    explicit LanesAgainstAlone (int kind)
    {
        for (AirVoice* v : all())
            v->prepare (kRate);
        configure (kind);
    }

    std::array<AirVoice*, 6> all() { return { &pairedL, &pairedR, &alone, &oneL, &oneR, &oneAlone }; }

    void configure (int kind)
    {
        for (AirVoice* v : all())
            v->configure (kind, 0.8f, 1.7f);
    }

    static bool sameState (const AirVoice& a, const AirVoice& b)
    {
        bool same = a.seed == b.seed;
        for (auto field : { &AirVoice::PinkNoise::b0, &AirVoice::PinkNoise::b1, &AirVoice::PinkNoise::b2, &AirVoice::PinkNoise::b3,
                            &AirVoice::PinkNoise::b4, &AirVoice::PinkNoise::b5, &AirVoice::PinkNoise::b6 })
            same = same && bitsOf (a.pinkState.*field) == bitsOf (b.pinkState.*field);
        for (auto field : { &AirVoice::burstEnv, &AirVoice::particleEnv, &AirVoice::particleDecay })
            same = same && bitsOf (a.*field) == bitsOf (b.*field);
        for (auto filter : { &AirVoice::filterA, &AirVoice::filterB, &AirVoice::filterC, &AirVoice::filterD, &AirVoice::filterE })
            for (auto field : { &Svf::a1, &Svf::a2, &Svf::a3, &Svf::k, &Svf::ic1eq, &Svf::ic2eq, &Svf::lp, &Svf::bp, &Svf::hp })
                same = same && bitsOf ((a.*filter).*field) == bitsOf ((b.*filter).*field);
        return same;
    }

    // `rightPitch`: the right channel's pitch scale, when it is not the left's.
    void render (int length, float pitch, float rightPitch = 0.0f)
    {
        float outL[512], outR[512], outAlone[512], expectL[512], expectR[512], expectAlone[512];
        for (AirVoice* v : all())
            v->pitchScale = pitch;
        if (rightPitch > 0.0f)
            pairedR.pitchScale = oneR.pitchScale = rightPitch;
        AirVoice::renderPair (pairedL, pairedR, outL, outR, 2, length);
        AirVoice::renderPair (alone, alone, outAlone, nullptr, 1, length);
        oneL.render (expectL, length);
        oneR.render (expectR, length);
        oneAlone.render (expectAlone, length);
        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (bitsOf (outL[i]), bitsOf (expectL[i])) << "left, sample " << position + i;
            ASSERT_EQ (bitsOf (outR[i]), bitsOf (expectR[i])) << "right, sample " << position + i;
            ASSERT_EQ (bitsOf (outAlone[i]), bitsOf (expectAlone[i])) << "one channel, sample " << position + i;
        }
        position += length;
        ASSERT_TRUE (sameState (pairedL, oneL)) << "left, after sample " << position;
        ASSERT_TRUE (sameState (pairedR, oneR)) << "right, after sample " << position;
        ASSERT_TRUE (sameState (alone, oneAlone)) << "one channel, after sample " << position;
    }
};

// Over slices of every awkward length, while the pitch scale moves now and then.
TEST_P (EveryKind, inLanesGivesTheBitsOfEachVoiceAlone)
{
    LanesAgainstAlone t (GetParam());
    static constexpr int kSlices[] = { 1, 2, 3, 64, 5, 64, 17, 4, 31, 33, 512, 63 };
    const int n = (int) (1.5 * kRate);
    for (int s = 0; t.position < n; ++s)
        ASSERT_NO_FATAL_FAILURE (t.render (std::min (kSlices[s % 12], n - t.position), (s / 7) % 2 == 0 ? 1.0f : 1.25f));
}

// Slices of one length, for every length from 1 to 40: stretches of each length and
// parity, starting at every offset from the control steps, two samples at a time with an
// odd one left over or none.
TEST_P (EveryKind, inLanesGivesTheBitsOfEachVoiceAloneInSlicesOfEveryLength)
{
    for (int length = 1; length <= 40; ++length)
    {
        LanesAgainstAlone t (GetParam());
        for (int s = 0; t.position < 700; ++s)
            ASSERT_NO_FATAL_FAILURE (t.render (length, s % 9 == 4 ? 1.2f : 1.0f)) << "slices of " << length;
    }
}

// A change of kind mid-run, to every other kind and back: the new kind's filters start from
// the state the old kind left, over short slices that end anywhere between control steps;
// now and then the right channel has a pitch scale of its own, so that its filters cannot
// take the left's settings.
TEST_P (EveryKind, inLanesGivesTheBitsOfEachVoiceAloneAcrossKindChanges)
{
    const int kind = GetParam();
    LanesAgainstAlone t (kind);
    static constexpr int kSlices[] = { 1, 2, 3, 4, 5, 6, 7, 17, 33, 63, 64 };
    for (int other = 0, s = 0; other < 9; ++other)
        for (int next : { (kind + other) % 9, kind })
        {
            t.configure (next);
            for (int end = t.position + 4000; t.position < end; ++s)
                ASSERT_NO_FATAL_FAILURE (t.render (kSlices[s % 11], s % 5 == 0 ? 1.1f : 0.9f, s % 7 < 2 ? 1.3f : 0.0f));
        }
}

std::string kindName (const testing::TestParamInfo<int>& kind)
{
    static const char* names[] = { "white", "pink", "hiss", "breath", "flute", "sand", "waves", "wind", "rustle" };
    return names[kind.param];
}

INSTANTIATE_TEST_SUITE_P (Voice, EveryKind, testing::Range (0, 9), kindName);

TEST (Voice, aKindOutsideTheNineIsSilent)
{
    for (int kind : { -1, 9, 42 })
        EXPECT_EQ (rms (voiceOutput (kind, 0.5f, 1.0f, 0.1)), 0.0) << kind;
}

TEST (Voice, whiteIsFlatAndPinkFallsThreeDecibelsAnOctave)
{
    const Spectrum white (voiceOutput (VoiceKind::white, 0.5f, 1.0f, 8.0), kRate);
    EXPECT_NEAR (10.0 * std::log10 (white.density (1000, 2000) / white.density (8000, 16000)), 0.0, 0.5);

    const Spectrum pink (voiceOutput (VoiceKind::pink, 0.5f, 1.0f, 8.0), kRate);
    const double perOctave = 10.0 * std::log10 (pink.density (500, 1000) / pink.density (4000, 8000)) / 3.0;
    EXPECT_NEAR (perOctave, 3.0, 0.4);
}

TEST (Voice, hissSitsAboveItsHighPassWithTwoResonances)
{
    const Spectrum s (voiceOutput (VoiceKind::hiss, 0.0f, 1.0f, 8.0), kRate);
    EXPECT_GT (s.density (4000, 12000), 10.0 * s.density (200, 800)); // 2.5 kHz high-pass
    EXPECT_NEAR (s.peakHz (3500, 7000), 5200.0, 300.0);
    EXPECT_NEAR (s.peakHz (8000, 12000), 9800.0, 500.0);
}

TEST (Voice, breathHasTwoFormants)
{
    // Breath draws the same pink noise as the pink voice of the same seed, so the ratio of
    // the two spectra is the breath's own filter.
    const Spectrum breath (voiceOutput (VoiceKind::breath, 0.0f, 1.0f, 8.0), kRate);
    const Spectrum pink (voiceOutput (VoiceKind::pink, 0.0f, 1.0f, 8.0), kRate);
    std::vector<double> response (breath.power.size());
    for (size_t b = 1; b < response.size(); ++b)
        response[b] = breath.power[b] / pink.power[b];
    auto peakIn = [&] (double lo, double hi)
    {
        size_t best = (size_t) (lo / breath.binHz());
        for (size_t b = best; b < (size_t) (hi / breath.binHz()); ++b)
            if (response[b] > response[best])
                best = b;
        return (double) best * breath.binHz();
    };
    // Formants at 3.6 and 7.4 kHz; their overlapping skirts put the sum's peaks at
    // 3.54 and 7.65 kHz.
    EXPECT_NEAR (peakIn (2500, 5000), 3540.0, 3540.0 * 0.04);
    EXPECT_NEAR (peakIn (6000, 9000), 7650.0, 7650.0 * 0.04);
}

TEST (Voice, fluteResonancesMoveWithThePitchScale)
{
    for (float octaves : { 0.0f, 0.5f, -1.0f })
    {
        const float p = std::exp2 (octaves);
        const Spectrum s (voiceOutput (VoiceKind::flute, 0.0f, 1.0f, 8.0, p), kRate, 13);
        for (double hz : { 3900.0, 7800.0, 11700.0 })
        {
            const double expected = hz * p;
            EXPECT_NEAR (s.peakHz (expected * 0.85, expected * 1.15), expected, expected * 0.05)
                << octaves << " octaves, resonance " << hz;
        }
    }
}

TEST (Voice, windIsOneBandAtFortyEightHundredWhenStill)
{
    const Spectrum s (voiceOutput (VoiceKind::wind, 0.0f, 1.0f, 8.0), kRate);
    EXPECT_NEAR (s.peakHz (2000, 7000), 4800.0, 150.0);
    // The second band at 1.9 f = 9.12 kHz rides on the first one's skirt: the sum peaks at 9.43 kHz.
    EXPECT_NEAR (s.peakHz (7000, 12000), 9430.0, 9430.0 * 0.04);
}

TEST (Voice, windWandersWithDepth)
{
    std::vector<double> peaks;
    AirVoice v (0x01234567u);
    v.prepare (kRate);
    v.configure (VoiceKind::wind, 1.0f, 1.0f);
    for (int i = 0; i < 10; ++i)
        peaks.push_back (Spectrum (render (v, 48000), kRate).peakHz (1000, 14000));
    EXPECT_GT (spread (peaks), 1.3);
}

TEST (Voice, sandAndRustleAreSparseParticles)
{
    const double whiteKurtosis = kurtosis (voiceOutput (VoiceKind::white, 0.5f, 1.0f, 4.0));
    const double sand = kurtosis (voiceOutput (VoiceKind::sand, 0.5f, 1.0f, 4.0));
    const double rustle = kurtosis (voiceOutput (VoiceKind::rustle, 0.5f, 1.0f, 4.0));
    EXPECT_NEAR (whiteKurtosis, 1.8, 0.05);
    EXPECT_GT (sand, 6.0);
    EXPECT_GT (rustle, sand); // fewer, so sparser

    // About 140 rustles a second at speed 1 with the motion stopped: count the particles
    // that lift the envelope (a weaker one under a ringing one does not show).
    AirVoice v (0x01234567u);
    v.prepare (kRate);
    v.configure (VoiceKind::rustle, 0.0f, 1.0f);
    int lifts = 0;
    float previous = 0.0f;
    for (int i = 0; i < (int) (10 * kRate); ++i)
    {
        v.next();
        if (v.particleEnv > previous)
            ++lifts;
        previous = v.particleEnv;
    }
    EXPECT_GT (lifts, 1100);
    EXPECT_LT (lifts, 1500);
}

TEST (Voice, sandAtTheSlowestSpeedStillMakesParticles)
{
    // At least 0.15 x 0.05 x 1800 = 13.5 particles a second.
    const int bursts = countBursts (voiceOutput (VoiceKind::sand, 1.0f, 0.05f, 20.0), 0.05f);
    EXPECT_GT (bursts, 20 * 13 / 2);
}

TEST (Voice, wavesSwellOnceEveryFourAndAHalfSeconds)
{
    for (float speed : { 1.0f, 2.0f })
    {
        const auto s = voiceOutput (VoiceKind::waves, 1.0f, speed, 40.0);
        const auto env = windowRms (s, 2400); // 50 ms
        // The lag of the strongest autocorrelation between 1 s and 8 s.
        double mean = 0.0;
        for (double e : env)
            mean += e;
        mean /= (double) env.size();
        size_t bestLag = 0;
        double best = -1e30;
        for (size_t lag = 20; lag < 160; ++lag)
        {
            double c = 0.0;
            for (size_t i = 0; i + lag < env.size(); ++i)
                c += (env[i] - mean) * (env[i + lag] - mean);
            c /= (double) (env.size() - lag);
            if (c > best)
            {
                best = c;
                bestLag = lag;
            }
        }
        const double period = 1.0 / (0.22 * speed);
        EXPECT_NEAR ((double) bestLag * 0.05, period, period * 0.3) << "speed " << speed;
        EXPECT_GT (spread (env), 3.0); // a real swell, not a flutter
    }
}

TEST (Voice, depthStillsTheLevel)
{
    const auto still = windowRms (voiceOutput (VoiceKind::hiss, 0.0f, 1.0f, 10.0), 4800);
    const auto moving = windowRms (voiceOutput (VoiceKind::hiss, 1.0f, 1.0f, 10.0), 4800);
    EXPECT_LT (spread (still), 1.3);
    EXPECT_GT (spread (moving), 2.0);
}

TEST (Voice, anOctaveOfPitchMovesTheFiltersAnOctaveAtTheNextControlStep)
{
    AirVoice v (0x01234567u);
    v.prepare (kRate);
    v.configure (VoiceKind::wind, 0.0f, 1.0f);
    v.pitchScale = 1.0f;
    render (v, 32);
    const float g1 = std::tan (test::pi * 4800.0 / kRate);
    EXPECT_NEAR (v.filterC.a2 / v.filterC.a1, g1, 1e-4);
    v.pitchScale = 2.0f;
    render (v, 32);
    const float g2 = std::tan (test::pi * 9600.0 / kRate);
    EXPECT_NEAR (v.filterC.a2 / v.filterC.a1, g2, 1e-4);
}

TEST (Voice, theFluteAirsResonancesMoveWithTone)
{
    // A flute voice alone, in a band wide enough to show all three resonances.
    Preset flute;
    flute.name = "flute alone";
    flute.voiceType = VoiceKind::flute;
    flute.motionDepth = 0.0f;
    flute.harmonicsAmount = 0.0f;
    flute.bandLowHz = 1500.0f;
    flute.bandHighHz = 18000.0f;

    for (float tone : { 0.0f, 0.5f })
    {
        AirEngine e;
        e.pendingPreset = &flute;
        e.tone = tone;
        e.grain = 0.0f;
        e.listen = true;
        e.prepare (kRate);
        Signal air = sine (900.0, kRate, (int) (8 * kRate), 0.3f);
        runEngine (e, air);
        const Spectrum s (Signal (air.begin() + (long) kRate, air.end()), kRate, 13);
        const double scale = std::exp2 (tone);
        for (double hz : { 3900.0, 7800.0, 11700.0 })
        {
            const double expected = hz * scale;
            EXPECT_NEAR (s.peakHz (expected * 0.85, expected * 1.15), expected, expected * 0.05)
                << "tone " << tone << ", resonance " << hz;
        }
    }
}
