/*
 * Runs the chime bank and the harmonic layer sample by sample, on their own or inside a whole
 * AirEngine, and checks what they produce. The helpers prepare a bank or layer at a sample rate,
 * then apply a preset built for the test, so a test varies just the fields it is about. Both are
 * seeded with constants, and random results are judged by bounds and tolerances, not by exact
 * values. The chime tests mostly read the bank's own slots and its nextSlot counter, while the
 * harmonic tests look at the output's level, spectrum or correlation.
 */
#include "Spectrum.h"
#include "TestSupport.h"

#include "engine/AirEngine.h"
#include "engine/Chimes.h"
#include "engine/Harmonics.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace test;

namespace
{
constexpr double kRate = 48000.0;

// Returned by value, so a test can change its bank, as one does with pitchScale, without touching
// another's.
ChimeBank preparedBank (const Preset& preset, double rate = kRate)
{
    ChimeBank bank (0x02468aceu);
    bank.prepare (rate);
    bank.applyPreset (preset);
    return bank;
}

Preset chimePreset (int partials, float lowHz = 6000.0f, float highHz = 13000.0f, float rate = 8.0f)
{
    Preset p;
    p.chimePartials = partials;
    p.chimeLowHz = lowHz;
    p.chimeHighHz = highHz;
    p.chimesRate = rate;
    p.chimesAmount = 1.0f;
    return p;
}

// Strikes counted by the slots they take.
int strikesOver (ChimeBank& bank, int numSamples, float ratio)
{
    // nextSlot must be a running total that goes on past the nine slots for this difference to
    // work. Dividing by partials turns slots into strikes: a move of 9 with three partials is 3
    // strikes.
    const int before = bank.nextSlot;
    for (int i = 0; i < numSamples; ++i)
        bank.next (ratio);
    return (bank.nextSlot - before) / bank.partials;
}

// A new layer for each call keeps filter and noise state from leaking between runs, so two results
// differ only through the input, preset or seed given.
Signal harmonicsOf (const Signal& input, const Preset& preset, uint32_t seed = 77u)
{
    HarmonicLayer layer (seed);
    layer.prepare (kRate);
    layer.applyPreset (preset);
    layer.reset();
    Signal out (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = layer.next (input[i]);
    return out;
}
} // namespace

TEST (Chimes, withoutAChimeAmountTheBanksNeverRun)
{
    for (int index : { 0, 12, 42 }) // air can, flute top, halo: no chimes
    {
        // Guards the choice of indices: if one of these presets gained chimes, the test would stop
        // here and not fail confusingly on the seeds below.
        ASSERT_EQ (getPresets()[(size_t) index].chimesAmount, 0.0f);
        AirEngine e;
        e.pendingPreset = &getPresets()[(size_t) index];
        e.prepare (kRate);
        Signal l = noise (48000, 0.3f, 1), r = noise (48000, 0.3f, 2);
        runEngine (e, l, r);
        // The seeds still hold their starting values after a second of noise, which shows that
        // neither bank drew a random number.
        EXPECT_EQ (e.getChimes (0).seed, 0x02468aceu) << index;
        EXPECT_EQ (e.getChimes (1).seed, 0x013579bdu) << index;
        EXPECT_EQ (e.getChimes (0).nextSlot, 0) << index;
    }
}

TEST (Chimes, eachStrikeTakesConsecutiveSlotsAndThreeFillAllNine)
{
    auto bank = preparedBank (chimePreset (3));
    bank.strike();
    EXPECT_EQ (bank.nextSlot, 3);
    const float amp = bank.slots[0].im;
    EXPECT_GE (amp, 0.25f);
    EXPECT_LE (amp, 1.0f);
    // Partial k starts at amp / (k + 1): an amp of 0.6 gives 0.6, 0.3 and 0.2.
    EXPECT_FLOAT_EQ (bank.slots[1].im, amp / 2.0f); // higher partials start quieter
    EXPECT_FLOAT_EQ (bank.slots[2].im, amp / 3.0f);
    EXPECT_LT (bank.slots[1].decay, bank.slots[0].decay); // and die faster
    EXPECT_EQ (bank.slots[3].im, 0.0f);

    bank.strike();
    bank.strike();
    EXPECT_EQ (bank.nextSlot, 9);
    for (const auto& s : bank.slots)
        EXPECT_GT (s.im, 0.0f);

    // The next strike overwrites the oldest partials.
    const float oldest = bank.slots[0].cosW;
    // Nine slots are used up, so the tenth write lands on slot 0 again. Its pitch, seen through
    // cosW, must change.
    bank.strike();
    EXPECT_NE (bank.slots[0].cosW, oldest);
}

TEST (Chimes, noPartialRingsAboveFortyTwoPercentOfTheRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto bank = preparedBank (chimePreset (3, 15000.0f, 20000.0f), rate);
        // Doubling pitches of 15 to 20 kHz pushes them against the cap, which is 18522 Hz at 44.1
        // kHz and 20160 Hz at 48 kHz.
        bank.pitchScale = 2.0f;
        for (int k = 0; k < 30; ++k)
        {
            bank.strike();
            for (const auto& s : bank.slots)
            {
                // sinW and cosW hold the partial's rotation per sample, so their angle times rate
                // / 2 pi is its frequency in Hz. The extra 1 Hz below absorbs float rounding.
                const double w = std::atan2 ((double) s.sinW, (double) s.cosW);
                ASSERT_LE (w * rate / (2.0 * test::pi), 0.42 * rate + 1.0) << rate;
            }
        }
    }
}

TEST (Chimes, theStrikeRateFollowsTheRateAndThinsWhileTheInputDecays)
{
    // One partial per strike makes slots and strikes the same number. The tolerances are about
    // three standard deviations of a Poisson count: the root of 160 is near 12.6, that of 40 near
    // 6.3 and that of 600 near 24.5.
    auto bank = preparedBank (chimePreset (1, 6000.0f, 13000.0f, 8.0f));
    // Poisson counts over 20 s: 160 strikes expected at full ratio, 40 at a quarter.
    EXPECT_NEAR (strikesOver (bank, (int) (20 * kRate), 1.0f), 160, 40);
    EXPECT_NEAR (strikesOver (bank, (int) (20 * kRate), 0.25f), 40, 20);
    EXPECT_EQ (strikesOver (bank, (int) (2 * kRate), 0.0f), 0);

    auto fast = preparedBank (chimePreset (1, 6000.0f, 13000.0f, 30.0f));
    EXPECT_NEAR (strikesOver (fast, (int) (20 * kRate), 1.0f), 600, 75);
}

TEST (Chimes, plucksStrikeFewerChimesThanASteadyTone)
{
    auto strikesWith = [] (bool plucked)
    {
        AirEngine e;
        e.pendingPreset = &getPresets()[36]; // wind chimes
        e.prepare (kRate);
        Signal s ((size_t) (20 * kRate));
        for (size_t i = 0; i < s.size(); ++i)
        {
            // The envelope restarts every 24000 samples but the sine's phase runs on with i. With
            // a 30 ms decay a pluck is down to about 4 % after 0.1 s, so most of each half second
            // is decay.
            const double t = (double) (i % 24000) / kRate; // a note every half second
            const double level = plucked ? std::exp (-t / 0.03) : 1.0;
            s[i] = (float) (0.3 * level * std::sin (2.0 * test::pi * 440.0 * (double) i / kRate));
        }
        runEngine (e, s);
        return e.getChimes (0).nextSlot / 3;
    };
    const int steady = strikesWith (false), plucked = strikesWith (true);
    EXPECT_NEAR (steady, 100, 30); // 5 a second
    EXPECT_LT (plucked, steady / 2);
}

TEST (Chimes, glitterSitsBetweenTheLowAndHighPitch)
{
    // About 240 strikes in 8 s fill the range with many pitches, and a single partial adds no
    // overtones above it.
    auto bank = preparedBank (chimePreset (1, 6000.0f, 13000.0f, 30.0f));
    Signal s ((size_t) (8 * kRate));
    for (auto& x : s)
        x = bank.next (1.0f);
    const Spectrum spectrum (s, kRate);
    // The shimmer's 1.3 kHz modulation spreads each partial a little; most stays in range.
    EXPECT_GT (spectrum.density (6000, 13000), 10.0 * spectrum.density (1000, 4000));
    EXPECT_GT (spectrum.density (6000, 13000), 10.0 * spectrum.density (16000, 22000));
}

TEST (Harmonics, silenceGivesExactlyZero)
{
    Preset p;
    // The comparison is exact, so noise or an offset that the layer added by itself would fail
    // however small it was.
    const auto out = harmonicsOf (Signal (48000, 0.0f), p);
    for (float x : out)
        ASSERT_EQ (x, 0.0f);
}

TEST (Harmonics, aSineAbove700HzGainsHarmonics)
{
    Preset p;
    p.blurAmount = 0.0f; // the saturated harmonics alone
    const auto out = harmonicsOf (sine (1000.0, kRate, (int) (4 * kRate), 0.3f), p);
    const Spectrum s (out, kRate, 13);
    // Above the 4 kHz high-passes: lines at 4, 5, 6 and 7 kHz, far above the floor between them.
    for (double hz : { 4000.0, 5000.0, 6000.0, 7000.0 })
        EXPECT_GT (s.density (hz - 20, hz + 20), 1e4 * s.density (hz + 400, hz + 600)) << hz;
}

// With both tones at the same level, 150 Hz reaches the 4 kHz high-passes only with its 27th
// harmonic, while 1500 Hz does so with its third.
TEST (Harmonics, aSineBelow700HzIsMostlyLeftOut)
{
    Preset p;
    p.blurAmount = 0.0f;
    const double low = rms (harmonicsOf (sine (150.0, kRate, (int) (2 * kRate), 0.3f), p));
    const double high = rms (harmonicsOf (sine (1500.0, kRate, (int) (2 * kRate), 0.3f), p));
    EXPECT_LT (low, 0.1 * high);
}

TEST (Harmonics, fullBlurSmearsTheLinesIntoNoiseOfTheSameLevel)
{
    const auto input = sine (1000.0, kRate, (int) (8 * kRate), 0.3f);
    Preset clean, blurred;
    clean.blurAmount = 0.0f;
    blurred.blurAmount = 1.0f;
    blurred.blurHz = 300.0f;
    const auto a = harmonicsOf (input, clean), b = harmonicsOf (input, blurred);

    // Unit-RMS modulation keeps the level.
    EXPECT_NEAR (rms (b) / rms (a), 1.0, 0.15);

    // ... but moves energy off the lines into a blurHz-wide skirt around each.
    const Spectrum sa (a, kRate, 13), sb (b, kRate, 13);
    // Compares the 5 kHz line with a band 150 to 300 Hz above it, inside the skirt that a blurHz
    // of 300 spreads. Blur lowers the line and raises that band, so the ratio collapses.
    const double lineA = sa.density (4980, 5020) / sa.density (5150, 5300);
    const double lineB = sb.density (4980, 5020) / sb.density (5150, 5300);
    EXPECT_GT (lineA, 1e4);
    EXPECT_LT (lineB, 30.0);
}

TEST (Harmonics, theTwoChannelsBlurWithTheirOwnNoise)
{
    Preset p;
    p.blurAmount = 1.0f;
    const auto input = sine (1000.0, kRate, (int) (2 * kRate), 0.3f);
    // Input and preset are the same, so the seed alone must make the two outputs differ.
    const auto left = harmonicsOf (input, p, 77u), right = harmonicsOf (input, p, 991u);
    EXPECT_LT (std::abs (correlation (left, right)), 0.2);
}
