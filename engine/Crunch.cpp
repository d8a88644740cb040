#include "engine/Crunch.h"

#include <algorithm>
#include <cmath>

void SubCrunch::prepare (double rate)
{
    sampleRate = rate;
    subHp.set (28.0f, 0.7071f, rate);
    subLp1.set (110.0f, 0.5412f, rate);
    subLp2.set (110.0f, 1.3066f, rate);
    peakDecay = (float) std::exp (-1.0 / (0.04 * rate));
    dominanceCoef = onePoleCoef (0.025, rate);
    holdLength = (int) (0.025 * rate);
    pulseCoef = onePoleCoef (0.06, rate);
    crunchCoef = onePoleCoef (0.025, rate);
    shortestPeriod = (int) (rate / 400.0);
    longestPeriod = (int) (rate / 15.0);
}

void SubCrunch::reset (float crunchTarget)
{
    subHp.clear();
    subLp1.clear();
    subLp2.clear();
    subPeak = fullPeak = 0.0f;
    subHold = fullHold = 0;
    dominance = 0.0f;
    cycleCount = 0;
    subPeriod = 0;
    armed = false;
    cycleJitter = 0.0f;
    pulseMs = 0.25f;
    crunchSmoothed = crunchTarget;
    crunchSeed = kSeed;
}

namespace
{
// A peak that holds for `holdLength` samples, then decays; returns the held value.
inline float heldPeak (float x, float& peak, int& hold, int holdLength, float decay)
{
    if (peak <= x)
    {
        peak = x;
        hold = holdLength;
        return x;
    }
    if (hold < 1)
        peak *= decay;
    else
        hold -= 1;
    return peak;
}
} // namespace

void SubCrunch::render (const float* PLUMO_RESTRICT mono, float crunch, float* PLUMO_RESTRICT gainOut, int numSamples)
{
    if (isSettledOn (mono, numSamples))
    {
        renderSettledSilence (crunch, gainOut, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
        gainOut[i] = tick (mono[i], crunch);

    if (silenceFloor > 0.0f)
    {
        for (int i = 0; i < numSamples; ++i)
            if (mono[i] != 0.0f)
                return;
        for (float* x : { &subPeak, &fullPeak, &dominance })
            if (*x < silenceFloor)
                *x = 0.0f;
        bool quiet = true;
        for (const Svf* f : { &subHp, &subLp1, &subLp2 })
            quiet = quiet && std::abs (f->ic1eq) < silenceFloor && std::abs (f->ic2eq) < silenceFloor;
        if (quiet)
        {
            subHp.clear();
            subLp1.clear();
            subLp2.clear();
        }
    }
}

bool SubCrunch::isSettledOn (const float* mono, int numSamples) const
{
    if (subPeak != 0.0f || fullPeak != 0.0f || dominance != 0.0f
        || subHp.ic1eq != 0.0f || subHp.ic2eq != 0.0f || subLp1.ic1eq != 0.0f
        || subLp1.ic2eq != 0.0f || subLp2.ic1eq != 0.0f || subLp2.ic2eq != 0.0f)
        return false;
    for (int i = 0; i < numSamples; ++i)
        if (mono[i] != 0.0f)
            return false;
    return true;
}

// Silence into filters and peaks that have decayed to zero keeps them at zero: no sub,
// no dominance, a gain of exactly 1. Only the counters and the smoothing move.
void SubCrunch::renderSettledSilence (float crunch, float* PLUMO_RESTRICT gainOut, int numSamples)
{
    subHold = fullHold = holdLength;
    cycleCount = std::min (cycleCount + numSamples, longestPeriod + 1);
    if (cycleCount > longestPeriod)
        subPeriod = 0;

    for (int i = 0; i < numSamples; ++i)
        gainOut[i] = 1.0f;

    // At rest (crunch off and snapped, or pulse fully decayed with the smoothing settled)
    // nothing more moves.
    const float next = crunchSmoothed + (crunch - crunchSmoothed) * crunchCoef;
    if ((crunch <= 0.0f && crunchSmoothed == 0.0f && next < 1e-4f) || (next == crunchSmoothed && pulseMs == 0.0f))
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        crunchSmoothed += (crunch - crunchSmoothed) * crunchCoef;
        if (crunch <= 0.0f && crunchSmoothed < 1e-4f)
            crunchSmoothed = 0.0f;
        else if (crunchSmoothed > 0.0f)
            pulseMs += (0.0f - pulseMs) * pulseCoef; // the pulse of a silent sub is 0
    }
}

float SubCrunch::tick (float x, float crunch)
{
    const float v = subLp2.lowpass (subLp1.lowpass (subHp.highpass (x)));
    const float w = heldPeak (std::abs (v), subPeak, subHold, holdLength, peakDecay);
    const float g = heldPeak (std::abs (x), fullPeak, fullHold, holdLength, peakDecay);

    // 0 while the sub peak is under 30 % of the full-band peak, 1 above 65 %.
    const float r = g > 1e-5f ? w / g : 0.0f;
    dominance += (clampValue ((r - 0.3f) * 2.857143f, 0.0f, 1.0f) - dominance) * dominanceCoef;

    const float n = w > 1e-6f ? v / w : 0.0f;

    if (n < -0.25f)
        armed = true;
    // Counting stops past the longest period: nothing longer is a note, and the count
    // never overflows however long the sub stays away.
    cycleCount = std::min (cycleCount + 1, longestPeriod + 1);
    if (armed && n > 0.0f) // the first positive sample after a trough
    {
        armed = false;
        // Cycles faster than 400 Hz are no sub note, and neither are those slower than
        // 15 Hz: a completed long cycle must not publish a note until the timeout clears it.
        subPeriod = cycleCount > shortestPeriod && cycleCount <= longestPeriod ? cycleCount : 0;
        cycleCount = 0;
        cycleJitter = randBipolar (nextRandom (crunchSeed));
    }
    if (cycleCount > longestPeriod)
        subPeriod = 0;

    crunchSmoothed += (crunch - crunchSmoothed) * crunchCoef;

    if (crunch <= 0.0f && crunchSmoothed < 1e-4f)
    {
        crunchSmoothed = 0.0f;
        return 1.0f;
    }
    if (! (crunchSmoothed > 0.0f))
        return 1.0f;

    // The pulse narrows from the half-wave c at crunch 0 to c^16 at crunch 1.
    const float c = clampValue (n, 0.0f, 1.0f);
    float powers[5];
    powers[0] = c;
    for (int i = 1; i < 5; ++i)
        powers[i] = powers[i - 1] * powers[i - 1];
    const float y = 4.0f * crunchSmoothed;
    const int k = std::min ((int) y, 3);
    float p = powers[k] + (powers[k + 1] - powers[k]) * (y - (float) k);
    p *= crunchSmoothed * 0.6f * cycleJitter + 1.0f;

    // Dividing by the pulse's RMS keeps the air's average level; never more than 5x.
    pulseMs += (p * p - pulseMs) * pulseCoef;
    const float rms = std::sqrt (std::max (0.04f, pulseMs));
    return std::min (2.0f * crunchSmoothed, 1.0f) * dominance * (std::min (1.0f / rms, 5.0f) * p - 1.0f) + 1.0f;
}
