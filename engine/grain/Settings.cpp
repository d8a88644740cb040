// The grain stage's settings: sizes and tables, the reset, and the block settings each
// medium takes from the smoothed grain amount and the slow random walks.
#include "engine/grain/GrainParts.h"

#include <algorithm>
#include <cmath>

using namespace grain;

// Gives the largest whole number strictly below chance times 2^24, so a draw from 0 to 16777215
// fires when it is at or below the result: a chance of 0.5 gives 8388607, half of the values.
int32_t GrainStage::highestFiringDraw (float chance)
{
    const float scaled = chance * 16777216.0f;
    if (! (scaled > 0.0f))
        return -1; // never fires, NaN included
    // Returning here also keeps the cast below within the int range.
    if (scaled >= 16777216.0f)
        return 16777215; // always fires
    // Ceil less one, not truncation, keeps the test strict: 3.2 gives 3, but a whole 3.0 gives 2.
    return (int32_t) std::ceil (scaled) - 1;
}

void GrainStage::prepare (double rate)
{
    sampleRate = rate;

    for (int ch = 0; ch < 2; ++ch)
    {
        // Six extra floats: three repeat the line's start for the cubic reads, and a four-float
        // store at index 2 is repeated at kCombSize + 2, ending at kCombSize + 5.
        comb[ch].assign (kCombSize + 6, 0.0f);
        cloudBuffer[ch].assign (kCloudSize + 1, 0.0f);
        surfaceLowpass[ch].set (std::min (4200.0f, 0.45f * (float) rate), 0.6f, rate);
        surfaceHighpass[ch].set (std::min (700.0f, 0.45f * (float) rate), 0.7f, rate);
    }

    satAttack = onePoleCoef (0.004, rate);
    satRelease = onePoleCoef (0.09, rate);

    // The walks tick once per renewal in update, not per sample: 750 times a second at 48000 Hz.
    const double tickRate = rate / kBlock;
    wow.configure (0.7, tickRate);
    flutter.configure (10.0, tickRate);
    jitter.configure (27.0, tickRate);

    dropSmooth = onePoleCoef (0.003, rate);
    levelSmooth = onePoleCoef (0.006, rate);
    combSmooth = onePoleCoef (0.012, rate);

    grainLength = clampValue ((int) (0.045 * rate), 64, 4096);
    // Four floats per countdown value, indexed by the countdown itself, hence the one extra entry;
    // entry 0 stays zero.
    cloudWindow.assign ((size_t) (4 * (grainLength + 1)), 0.0f);
    for (int c = 1; c <= grainLength; ++c)
    {
        const float win = cloudWindowOf ((float) c, (float) grainLength);
        float* const entry = cloudWindow.data() + 4 * c;
        entry[0] = entry[1] = cloudShapeOf (win);
        entry[2] = entry[3] = win;
    }

    reset();
}

void GrainStage::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (comb[ch].begin(), comb[ch].end(), 0.0f);
        std::fill (cloudBuffer[ch].begin(), cloudBuffer[ch].end(), 0.0f);
        combWrite[ch] = cloudWrite[ch] = 0;
        satEnv[ch] = 0.0f;
        dropSmoothed[ch] = 0.0f;
        combDelaySmoothed[ch] = 0.0f;
        crackleImpulse[ch] = popImpulse[ch] = 0.0f;
        crackleBody[ch].clear();
        popBody[ch].clear();
        surfaceLowpass[ch].clear();
        surfaceHighpass[ch].clear();
        toneLowpass[ch].clear();
        levelSmoothed[ch] = 1.0f;
        for (auto& g : grains[ch])
            g = Grain();
    }

    dropTarget = 0.0f;
    dropCountdown = 0;
    turnPhase = 0.0f;
    // Zero makes the next update renew the settings at once.
    blockCountdown = 0;
    chopPhase[0] = 0.0f;
    chopPhase[1] = 0.5f; // the two channels' chops half a cycle apart
    monoAmount = 0.0f;

    // The random sources and the walks they drive start again as in a new stage.
    seed = kSeed;
    channelSeed[0] = kChannelSeeds[0];
    channelSeed[1] = kChannelSeeds[1];
    wow.restart();
    flutter.restart();
    jitter.restart();
}

// Type and amount are taken on every call, the rest only once the countdown runs out. It restarts
// at kBlock without carrying an overshoot, while the steps below count 64 samples per renewal.
// Needs the sample rate from prepare.
void GrainStage::update (int newType, float newAmount, int numSamples)
{
    type = newType;
    amount = newAmount;

    blockCountdown -= numSamples;
    if (blockCountdown > 0)
        return;
    blockCountdown = kBlock;

    const float x = amount;
    const float x2 = x * x;
    const float K = std::min (1.5f * x, 1.0f);
    const float ms = 0.001f * (float) sampleRate;
    const float sr = (float) sampleRate;

    const float A = wow.tick (seed);
    const float B = flutter.tick (seed);
    const float C = jitter.tick (seed);
    turnPhase += kTurnStep / sr;
    if (turnPhase >= 1.0f)
        turnPhase -= 1.0f;
    const float F = std::sin (kTwoPi * turnPhase);

    // Neutral values first, so nothing from the previous medium lingers in a case that leaves a
    // setting alone. The comb delays are not renewed here, but with combMix at 0 they add nothing.
    drive = 1.0f;
    satMix = 0.0f;
    combMix = 0.0f;
    chopDepth = 0.0f;
    chopWidth = 0.14f;
    pitchOffset = 0.0f;
    monoAmount = 0.0f;
    crackleGain = 1.0f;
    crackleRate = 0.0f;
    popRate = 0.0f;
    float cut = 0.0f, q = 0.7f, lvl = 1.0f;

    switch (type)
    {
        case tape:
        {
            pitchOffset = (0.04f * B + 0.2f * A) * x + 0.22f * x2 * A;
            combMix = std::min (0.97f, 0.85f * K + 0.12f * x2);
            // Added to one channel's delay and taken from the other's, so B spreads the two while
            // A moves them together.
            const float e = (0.1f * x2 + 0.06f) * B;
            combDelay[0] = ((1.1f * x2 + 0.75f) * A + 0.95f + e) * ms;
            combDelay[1] = ((1.1f * x2 + 0.8f) * A + 1.1f - e) * ms;
            drive = 5.0f * x + 1.0f + 7.0f * x2;
            satMix = std::min (1.4f * x, 1.0f);
            cut = std::exp2 (-0.8f * x) * 21000.0f;
            const float rx = std::sqrt (x);
            makeup = 0.75f * x * rx + 1.0f + 0.9f * x2 * rx;
            q = 0.7f * x + 0.7f + 0.6f * x2;
            lvl = (0.3f * A + 0.55f * B) * x + 1.0f + 0.15f * x2 * B;
            break;
        }

        case vhs:
        {
            pitchOffset = (0.05f * A + 0.09f * C) * x + 0.08f * x2 * C;
            combMix = std::min (0.9f, 0.6f * K + 0.25f * x2);
            combDelay[0] = ((0.25f * x2 + 0.22f) * C + 0.42f + 0.08f * A) * ms;
            combDelay[1] = (0.47f - (0.25f * x2 + 0.2f) * C + 0.08f * A) * ms;
            drive = 8.0f * x + 1.0f + 8.0f * x2;
            satMix = std::min (1.6f * x, 1.0f);
            cut = std::exp2 (-1.25f * x) * 20000.0f;
            chopWidth = 0.1f * x2 + 0.14f;
            chopDepth = std::min (1.0f, 0.8f * std::min (1.3f * x, 1.0f) + 0.2f * x2);
            chopStep = (0.03f * C + 1.0f) * 50.0f / sr; // the 50 Hz head buzz
            monoAmount = std::min (0.9f, 0.55f * x + 0.25f * x2);
            makeup = 1.5f * x2 * x + 1.05f * x + 1.0f;
            q = 1.5f * x + 0.7f + x2;
            lvl = 0.22f * x * C + 1.0f;

            if (dropCountdown < 1)
            {
                dropTarget = 0.0f;
                const uint32_t s = nextRandom (seed);
                // A rate per second turned into a chance per block: at x = 1, 9.2 * 64 / 48000 is
                // about 0.012.
                if ((3.2f * x + 6.0f * x2) * (float) kBlock / sr > randUnipolar (s))
                {
                    dropTarget = (0.45f * randUnipolar (nextRandom (seed)) + 0.55f) * K;
                    dropCountdown = (int) ((0.07f * randUnipolar (nextRandom (seed)) + 0.012f) * sr); // 12 to 82 ms
                }
            }
            else
            {
                // Counted in whole blocks: 576 samples reach 0 after nine renewals, and the tenth
                // lets the drop go or starts another.
                dropCountdown -= kBlock;
            }
            break;
        }

        case vinyl:
            pitchOffset = 0.06f * x2 * F + 0.03f * x * F;
            drive = 2.0f * x2 + 1.5f * x + 1.0f;
            satMix = std::min (x, 1.0f);
            makeup = 0.28f * x + 1.0f;
            crackleGain = 0.6f * x2 + 1.0f;
            crackleRate = 120.0f * x + 8.0f + 420.0f * x2;
            popRate = 1.6f * x + 5.0f * x2;
            lvl = 0.14f * x * F + 1.0f;
            break;

        case cloud:
        default:
            makeup = 1.0f;
            break;
    }

    // Only the vhs case counts a drop down, so one cut short by a change of medium has to be
    // released here.
    if (type != vhs)
    {
        dropTarget = 0.0f;
        dropCountdown = 0;
    }

    // A cut still at 0 marks a medium without a tone filter.
    if (cut > 0.0f && x > 0.0f)
    {
        toneFilterOn = true;
        toneLowpass[0].set (cut, q, sampleRate);
        toneLowpass[1].set (cut, q, sampleRate);
    }
    else
    {
        toneFilterOn = false;
    }

    // Evens out the power of the air plus its delayed copy, taken as unrelated signals: a mix of
    // 0.97 gives about 0.72, no mix gives 1.
    combNorm = 1.0f / std::sqrt (combMix * combMix + 1.0f);
    // The floor matters when the walks swing low: tape at x = 1 with A and B at -1 would come to
    // 0.
    levelTarget = std::max (0.15f, lvl);
    surfaceLevel = 0.35f * F + 1.0f;
}
