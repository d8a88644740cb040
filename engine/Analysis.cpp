#include "engine/Analysis.h"

#include "core/Presets.h"
#include "engine/Lanes.h"

#include <algorithm>
#include <cmath>

namespace
{
// The recent maximum counts for the lift only from here up.
constexpr float kLiftFloor = 0.001f;

bool isSilent (const float* x, int numSamples)
{
    return lanes::allZero (x, numSamples);
}

// Attack or release coefficient of a follower from a time in milliseconds.
float followerCoef (double ms, double sampleRate)
{
    if (ms <= 0.0)
        return 1.0f;
    return (float) (1.0 - std::exp (-1.0 / (ms * 0.001 * sampleRate)));
}
} // namespace

void InputAnalysis::prepare (double rate)
{
    sampleRate = rate;
    envCoef = onePoleCoef (0.001, rate);
    maxEnvDecay = (float) std::exp (-1.0 / (1.3 * rate));
    slowRelease = onePoleCoef (0.04, rate);
    textureCoef = (float) (1.0 - std::exp (-2387.6106 / rate)); // 2387.6106 = 2 pi x 380 Hz
    textureAvgCoef = onePoleCoef (0.02, rate);
    fastAttack = followerCoef (0.5, rate);
    fastRelease = followerCoef (30.0, rate);
    slowAttack = followerCoef (40.0, rate);
    slowFollowRelease = followerCoef (150.0, rate);
    brightSmooth = onePoleCoefStrided (0.25, rate, 1024.0);
}

void InputAnalysis::applyPreset (const Preset& preset)
{
    holdSamples = (int) (preset.holdMs * 0.001 * sampleRate);
    if (holdSamples < 2)
        holdSamples = 1;
    peakRelease = (float) std::exp (-1.0 / (std::max (1.0, (double) preset.releaseMs) * 0.001 * sampleRate));
    dynamics = preset.dynamics;
    envFollow = preset.envFollow;
    transient = preset.transient;
}

void InputAnalysis::reset()
{
    peak = 0.0f;
    holdCount = 0;
    env = slowEnv = maxEnv = 0.0f;
    fastEnv = slowFollow = 0.0f;
    texture1 = texture2 = textureAvg = 0.0f;
    brightPrev = brightPrevDiff = 0.0f;
    sumX2 = sumD2 = sumDD2 = 0.0f;
    brightCount = 0;
    brightLog2 = std::log2 (900.0f);
}

bool InputAnalysis::addBrightness (const float* mono, int numSamples)
{
    // Silence after silence adds nothing to the sums.
    const bool silent = brightPrev == 0.0f && brightPrevDiff == 0.0f && isSilent (mono, numSamples);

    for (int i = 0; i < numSamples && ! silent; ++i)
    {
        const float x = mono[i];
        const float d = x - brightPrev;
        const float dd = d - brightPrevDiff;
        sumX2 += x * x;
        sumD2 += d * d;
        sumDD2 += dd * dd;
        brightPrev = x;
        brightPrevDiff = d;
    }

    brightCount += numSamples;
    if (brightCount <= 1023)
        return false;

    bool updated = false;

    // For a sine of frequency f the energy ratio of the second to the first difference
    // is 4 sin^2 (pi f / sampleRate), so asin of half its root gives f back.
    if (sumX2 > (float) brightCount * 1e-7f && sumD2 > 0.0f)
    {
        const float s = std::min (1.0f, 0.5f * std::sqrt (sumDD2 / sumD2));
        float f = std::asin (s) * (float) sampleRate / kPi;
        f = clampValue (f, 150.0f, 12000.0f);
        brightLog2 += (std::log2 (f) - brightLog2) * brightSmooth;
        updated = true;
    }

    sumX2 = sumD2 = sumDD2 = 0.0f;
    brightCount = 0;
    return updated;
}

void InputAnalysis::follow (const float* PLUMO_RESTRICT detector, const float* PLUMO_RESTRICT mono,
                            float* PLUMO_RESTRICT ratioOut, float* PLUMO_RESTRICT followOut, float* PLUMO_RESTRICT shapeOut,
                            int numSamples)
{
    const bool silent = isSilent (detector, numSamples);
    if (isSettled() && silent)
    {
        followSettledSilence (ratioOut, followOut, shapeOut, numSamples);
        return;
    }

    // Lower dynamics lift quiet passages towards the recent maximum; from 0.998 up the air
    // follows the level exactly.
    const float g = clampValue (dynamics, 0.0f, 1.0f) * 0.5f + 0.5f;
    const bool lift = ! ((double) g > 0.999);
    const float liftPower = 1.0f - g;

    for (int i = 0; i < numSamples; ++i)
    {
        const float c = detector[i];

        // Peak hold, then a 1 ms smoothing of the held peak.
        if (c >= peak)
        {
            peak = c;
            holdCount = holdSamples;
        }
        else if (holdCount < 1)
        {
            peak *= peakRelease;
        }
        else
        {
            holdCount -= 1;
        }

        env += (peak - env) * envCoef;

        if (maxEnv < env)
            maxEnv = env;
        else
            maxEnv *= maxEnvDecay;

        // Instant attack: the slow envelope takes the level as it is, so the ratio is
        // exactly 1 while the input holds or rises.
        if (env > slowEnv)
            slowEnv = env;
        else
            slowEnv += (env - slowEnv) * slowRelease;

        ratioOut[i] = slowEnv > 1e-9f ? std::min (env / slowEnv, 1.0f) : 0.0f;

        float f = env * 2.5f;
        if (lift && env > 1e-9f)
            f *= std::min (16.0f, std::pow (std::max (kLiftFloor, maxEnv) / env, liftPower));
        followOut[i] = f;

        texture1 += (std::abs (mono[i]) - texture1) * textureCoef;
        texture2 += (texture1 - texture2) * textureCoef;
        textureAvg += (texture2 - textureAvg) * textureAvgCoef;
        const float tex = textureAvg > 1e-9f ? std::min (texture2 / textureAvg, 2.5f) : 1.0f;

        fastEnv += (c - fastEnv) * (fastEnv < c ? fastAttack : fastRelease);
        slowFollow += (c - slowFollow) * (c > slowFollow ? slowAttack : slowFollowRelease);

        // Attacks lift the air while the 0.5 ms follower runs ahead of 1.5 times the 40 ms
        // one; the second factor follows the fast fluctuations around their 20 ms average.
        shapeOut[i] = (std::max (fastEnv - 1.5f * slowFollow, 0.0f) * transient * 1.5f / (fastEnv + 1e-5f) + 1.0f)
                    * ((tex - 1.0f) * envFollow + 1.0f);
    }

    if (silent && silenceFloor > 0.0f)
        snapBelowFloor();
}

// The slow follower of the attack detector does not count: with the fast one at 0 the
// attack term is 0 whatever it holds, so it decays on its own in the settled path.
bool InputAnalysis::isSettled() const
{
    return peak == 0.0f && env == 0.0f && slowEnv == 0.0f && fastEnv == 0.0f
        && texture1 == 0.0f && texture2 == 0.0f && textureAvg == 0.0f;
}

void InputAnalysis::snapBelowFloor()
{
    for (float* x : { &peak, &env, &slowEnv, &fastEnv, &slowFollow, &texture1, &texture2, &textureAvg })
        if (*x < silenceFloor)
            *x = 0.0f;
}

// Silence into followers that have all decayed to zero leaves them there: no ratio, no
// level, a neutral shape. Only the recent maximum and the slow attack follower keep
// decaying.
void InputAnalysis::followSettledSilence (float* PLUMO_RESTRICT ratioOut, float* PLUMO_RESTRICT followOut,
                                          float* PLUMO_RESTRICT shapeOut, int numSamples)
{
    holdCount = holdSamples;
    for (int i = 0; i < numSamples; ++i)
    {
        ratioOut[i] = 0.0f;
        followOut[i] = 0.0f;
        shapeOut[i] = 1.0f;
    }

    // The recent maximum and the slow attack follower decay sample by sample, in one loop
    // so their chains overlap. A maximum under the lift's floor has no effect anywhere (the
    // lift reads it only through that floor, and any level above the floor replaces it),
    // so from there it stands at 0. Zeros stay zeros, so the loop is skipped once both are.
    // s - s * r is s + (0 - s) * r exactly (0 - s is -s, and rounding is symmetric), one
    // step shorter on the chain.
    float m = maxEnv < kLiftFloor ? 0.0f : maxEnv;
    float s = slowFollow;
    if (m != 0.0f || s != 0.0f)
    {
        const float d = maxEnvDecay, r = slowFollowRelease;
        int i = 0;
        for (; i + 4 <= numSamples; i += 4)
        {
            m *= d;
            s -= s * r;
            m *= d;
            s -= s * r;
            m *= d;
            s -= s * r;
            m *= d;
            s -= s * r;
        }
        for (; i < numSamples; ++i)
        {
            m *= d;
            s -= s * r;
        }
    }
    maxEnv = m < kLiftFloor ? 0.0f : m;
    slowFollow = s;
    if (silenceFloor > 0.0f && slowFollow < silenceFloor)
        slowFollow = 0.0f;
}
