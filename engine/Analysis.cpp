#include "engine/Analysis.h"

#include "core/Presets.h"
#include "engine/Lanes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
// The recent maximum counts for the lift only from here up.
constexpr float kLiftFloor = 0.001f;

// Samples per pass of the followers in lanes: their rows stay on the stack.
constexpr int kLaneRun = 64;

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
    lanes::releasePowers (slowFollowRelease, slowFollowPowers);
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

template <typename Q>
bool InputAnalysis::addBrightness (const float* mono, int numSamples, bool inLanes, bool zeros)
{
    // Silence after silence adds nothing to the sums.
    const bool silent = brightPrev == 0.0f && brightPrevDiff == 0.0f && (zeros || isSilent (mono, numSamples));

    // The lanes take the whole groups of four samples, the rest goes one by one.
    const int first = inLanes && ! silent ? addBrightnessInLanes (mono, numSamples) : 0;
    for (int i = first; i < numSamples && ! silent; ++i)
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

// The sums in lanes { sumX2, sumD2, sumDD2, 0 }, each growing sample by sample in the order
// of the one-by-one form; the differences and squares come four samples at a time.
int InputAnalysis::addBrightnessInLanes (const float* mono, int numSamples)
{
    using lanes::Quad;
    const int whole = numSamples - numSamples % 4;
    if (whole == 0)
        return 0;

    const Quad zero (0.0f);
    Quad sums { sumX2, sumD2, sumDD2, 0.0f };
    Quad before (brightPrev), beforeDiff (brightPrevDiff); // lane 3: the sample before the group
    for (int i = 0; i < whole; i += 4)
    {
        const Quad x = Quad::load_unaligned (mono + i);
        const Quad d = x - lanes::previousSamples (before, x);
        const Quad dd = d - lanes::previousSamples (beforeDiff, d);
        const Quad x2 = x * x, d2 = d * d, dd2 = dd * dd;
        sums += lanes::column<0> (x2, d2, dd2, zero);
        sums += lanes::column<1> (x2, d2, dd2, zero);
        sums += lanes::column<2> (x2, d2, dd2, zero);
        sums += lanes::column<3> (x2, d2, dd2, zero);
        before = x;
        beforeDiff = d;
    }

    sumX2 = lanes::lane (sums, 0);
    sumD2 = lanes::lane (sums, 1);
    sumDD2 = lanes::lane (sums, 2);
    brightPrev = lanes::lane (before, 3);
    brightPrevDiff = lanes::lane (beforeDiff, 3);
    return whole;
}

template <typename Q>
void InputAnalysis::follow (const float* PLUMO_RESTRICT detector, const float* PLUMO_RESTRICT mono,
                            float* PLUMO_RESTRICT ratioOut, float* PLUMO_RESTRICT followOut, float* PLUMO_RESTRICT shapeOut,
                            int numSamples, bool inLanes, bool zeros)
{
    const bool silent = zeros || isSilent (detector, numSamples);
    if (isSettled() && silent)
    {
        decaySettled (numSamples);
        settledOutputs (ratioOut, followOut, shapeOut, numSamples);
        return;
    }

    // Lower dynamics lift quiet passages towards the recent maximum; from 0.998 up the air
    // follows the level exactly.
    const float g = clampValue (dynamics, 0.0f, 1.0f) * 0.5f + 0.5f;
    const bool lift = ! ((double) g > 0.999);
    const float liftPower = 1.0f - g;

    if (inLanes)
    {
        followInLanes (detector, mono, ratioOut, followOut, shapeOut, numSamples, lift, liftPower);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float c = detector[i];

            // Peak hold, then a 1 ms smoothing of the held peak.
            holdPeak (c, peak, holdCount, holdSamples, peakRelease);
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
    }

    if (silent && silenceFloor > 0.0f)
        snapBelowFloor();
}

// Runs of up to 64 samples in two passes. First the recurrences, sample after sample, four
// followers in the lanes of each of two values:
//   chain { env, texture1, texture2, textureAvg }: env smooths the held peak; the texture
//         stages are pipelined two steps apart, texture2 two samples and textureAvg four
//         samples behind texture1, each stage taking what the one before it gave two steps
//         earlier. The shuffle that forms a step's input then reads a value that is ready
//         long before, and the step waits only on its own subtraction, product and sum;
//   pairs { fastEnv, slowFollow, slowEnv, maxEnv }: each below its input (the detector, or
//         env) moves towards it by its attack, slowEnv and maxEnv take it at once; else
//         each releases, maxEnv by its decay factor.
// Every lane computes what the one-by-one form computes, step for step. Each sample leaves a
// row of each value; then the outputs, which depend only on the followers, come four
// samples at a time from the rows' columns.
void InputAnalysis::followInLanes (const float* PLUMO_RESTRICT detector, const float* PLUMO_RESTRICT mono,
                                   float* PLUMO_RESTRICT ratioOut, float* PLUMO_RESTRICT followOut,
                                   float* PLUMO_RESTRICT shapeOut, int numSamples, bool lift, float liftPower)
{
    using lanes::column;
    using lanes::pick;
    using lanes::Quad;
    using lanes::QuadMask;
    using lanes::withFirst;

    const Quad chainCoef { envCoef, textureCoef, textureCoef, textureAvgCoef };
    // The pairs' step coefficients: the attack where a follower is below its input, else
    // the release. slowEnv and maxEnv take their input instead of an attack step: theirs
    // is 0, a step of +0.
    const Quad release { fastRelease, slowFollowRelease, slowRelease, 0.0f };
    const Quad attack { fastAttack, slowAttack, 0.0f, 0.0f };
    // Only maxEnv decays by a factor; the others keep x * 1, which is x. maxEnv's step (its
    // distance times 0) adds a zero: the engine passes only finite signals.
    const Quad keep { 1.0f, 1.0f, 1.0f, maxEnvDecay };
    const QuadMask takeInput { false, false, true, true };

    // The chain's stage k moves at step s of a run of n samples while firstStep[k] <= s <
    // n + firstStep[k]: in its first steps the stages behind texture1 have nothing new yet,
    // after the run's last sample they catch up.
    constexpr int kLag = 4; // steps textureAvg runs behind env and texture1
    const Quad firstStep { 0.0f, 0.0f, 2.0f, 4.0f };
    auto movesAt = [&] (int s, int n) { return firstStep <= Quad ((float) s) && Quad ((float) s) < firstStep + Quad ((float) n); };

    Quad chain { env, texture1, texture2, textureAvg };
    Quad pairs { fastEnv, slowFollow, slowEnv, maxEnv };
    float held = peak;
    int hold = holdCount;

    // One step: the peak and the chain take sample t (the chain's later stages what the
    // stages before them held two steps before), the pairs its detector value and the new env.
    const Quad magnitudeBits = ~Quad (-0.0f); // all but the sign
    auto nextChain = [&] (const Quad& magnitude, const Quad& lagging) // lagging: the chain two steps before
    {
        const Quad in = withFirst (pick<0, 0, 1, 2> (magnitude, lagging), held);
        return chain + (in - chain) * chainCoef;
    };
    auto nextPairs = [&] (const Quad& c) // in lane 0 (at least)
    {
        const Quad in = pick<0, 0, 0, 0> (c, chain);
        const QuadMask rising = pairs < in;
        // Both steps are formed and the comparison chooses between them after the products,
        // where it is long ready: the follower then waits on its distance, one product, the
        // choice and the sum (a choice of the coefficient before the product waited on the
        // comparison too). Where slowEnv or maxEnv take their input, the rest is replaced by
        // the input and the step is +0 (a distance above 0 times 0): in + 0 is in, as env is
        // never -0 (a sum is -0 only where both terms are or a negative result flushes; env
        // starts at +0 and, following a peak of magnitudes, never falls below 0).
        const Quad distance = in - pairs;
        const Quad step = lanes::select (rising, distance * attack, distance * release);
        const QuadMask taken = rising && takeInput;
        return lanes::select (taken, in, pairs * keep) + step;
    };

    const Quad tiny (1e-9f), one (1.0f), zero (0.0f);
    const Quad textureCeiling (2.5f), followScale (2.5f), attackGain (1.5f), attackSpan (1.5f);
    const Quad attackWeight (transient), textureWeight (envFollow), liftFloor (kLiftFloor), attackEpsilon (1e-5f);

    for (int start = 0; start < numSamples; start += kLaneRun)
    {
        const int n = std::min (kLaneRun, numSamples - start);
        const float* const c = detector + start;
        const float* const m = mono + start;

        // The chain's row of step t holds texture2 of sample t - 2 and textureAvg of t - 4,
        // so the chain takes four steps more. The rows after those only fill the last
        // columns, whose lanes past the run are not used. The two rows before the run stand
        // for the steps before it, which the stages still waiting for their first input
        // do not read.
        Quad chainHistory[2 + kLaneRun + 2 * kLag - 1], pairRows[kLaneRun + 3];
        Quad* const chainRows = chainHistory + 2;
        chainHistory[0] = chainHistory[1] = chain;
        for (int t = n + kLag; t < n + 2 * kLag - 1; ++t)
            chainRows[t] = zero;
        for (int t = n; t < n + 3; ++t)
            pairRows[t] = zero;

        auto moveChain = [&] (int t, const Quad& moved)
        {
            chain = moved;
            chainRows[t] = chain;
        };
        auto sampleStep = [&] (int t, auto&& moved)
        {
            // The detector value loaded twice, the second time into every lane: taking one
            // from the other costs GCC a round trip through an integer register.
            holdPeak (c[t], held, hold, holdSamples, peakRelease);
            const Quad detected (c[t]);
            moveChain (t, moved (nextChain (lanes::loadFirst (m + t) & magnitudeBits, chainRows[t - 2])));
            pairs = nextPairs (detected);
            pairRows[t] = pairs;
        };
        auto allMove = [] (const Quad& next) { return next; };
        auto edgeStep = [&] (int t, const QuadMask& moves)
        {
            sampleStep (t, [&] (const Quad& next) { return lanes::select (moves, next, chain); });
        };
        auto catchUpStep = [&] (int t, const QuadMask& moves)
        {
            moveChain (t, lanes::select (moves, nextChain (zero, chainRows[t - 2]), chain));
        };

        // The outputs of samples i to i + 3: the level's, then the shape.
        auto levels = [&] (int i, float* const (&to)[2], auto withLift)
        {
            const Quad* const a = chainRows + i;
            const Quad* const b = pairRows + i;
            const Quad level = column<0> (a[0], a[1], a[2], a[3]);
            const Quad slowLevel = column<2> (b[0], b[1], b[2], b[3]);
            lanes::select (tiny < slowLevel, lanes::minOf (level / slowLevel, one), zero).store_unaligned (to[0]);

            (level * followScale).store_unaligned (to[1]);
            if constexpr (decltype (withLift)::value)
            {
                alignas (16) float envs[4], lifts[4];
                level.store_aligned (envs);
                (lanes::maxOf (liftFloor, column<3> (b[0], b[1], b[2], b[3])) / level).store_aligned (lifts);
                // While the level rises the recent maximum is the level itself and the lift
                // is exactly 1; pow (1, y) is 1 for every y, and the follow times 1 is the
                // follow, so those samples skip the pow.
                for (int k = 0; k < 4; ++k)
                    if (envs[k] > 1e-9f && lifts[k] != 1.0f)
                        to[1][k] *= std::min (16.0f, std::pow (lifts[k], liftPower));
            }
        };
        auto shapes = [&] (int i, float* const (&to)[1])
        {
            const Quad* const a = chainRows + i;
            const Quad* const b = pairRows + i;
            const Quad texture = column<2> (a[2], a[3], a[4], a[5]);
            const Quad textureAverage = column<3> (a[4], a[5], a[6], a[7]);
            const Quad fast = column<0> (b[0], b[1], b[2], b[3]);
            const Quad slow = column<1> (b[0], b[1], b[2], b[3]);
            const Quad tex = lanes::select (tiny < textureAverage, lanes::minOf (texture / textureAverage, textureCeiling), one);
            const Quad attackTerm = lanes::maxOf (fast - attackSpan * slow, zero) * attackWeight * attackGain / (fast + attackEpsilon);
            ((attackTerm + one) * ((tex - one) * textureWeight + one)).store_unaligned (to[0]);
        };

        // The outputs of the whole group of samples i to i + 3, straight into the outputs.
        auto group = [&] (int i, auto withLift)
        {
            float* const to[2] = { ratioOut + start + i, followOut + start + i };
            float* const toShape[1] = { shapeOut + start + i };
            levels (i, to, withLift);
            shapes (i, toShape);
        };

        // The steps are a chain, each waiting for the one before; the outputs of a group
        // whose rows were all set a round of steps earlier go in between, so that the
        // core computes them while the chain waits. A group needs the rows of its samples
        // and the four after them.
        auto run = [&] (auto withLift)
        {
            int t = 0, done = 0; // `done`: the samples whose outputs are written
            for (; t < std::min (kLag, n); ++t)
                edgeStep (t, movesAt (t, n));
            for (; t + 4 <= n; t += 4)
            {
                sampleStep (t, allMove);
                sampleStep (t + 1, allMove);
                sampleStep (t + 2, allMove);
                sampleStep (t + 3, allMove);
                if (done + 4 + kLag <= t + 4)
                {
                    group (done, withLift);
                    done += 4;
                }
            }
            for (; t < n; ++t)
                sampleStep (t, allMove);
            // Four steps more for the stages behind texture1, each moving while its sample
            // lies in the run.
            for (; t < n + kLag; ++t)
                catchUpStep (t, movesAt (t, n));

            for (; done + 4 <= n; done += 4)
                group (done, withLift);
            if (done < n)
            {
                // The last few samples through a group of four.
                float last[3][4];
                float* const to[2] = { last[0], last[1] };
                float* const toShape[1] = { last[2] };
                levels (done, to, withLift);
                shapes (done, toShape);
                float* const outputs[3] = { ratioOut, followOut, shapeOut };
                for (int o = 0; o < 3; ++o)
                    for (int k = 0; done + k < n; ++k)
                        outputs[o][start + done + k] = last[o][k];
            }
        };
        if (lift)
            run (std::true_type());
        else
            run (std::false_type());
    }

    peak = held;
    holdCount = hold;
    env = lanes::lane (chain, 0);
    texture1 = lanes::lane (chain, 1);
    texture2 = lanes::lane (chain, 2);
    textureAvg = lanes::lane (chain, 3);
    fastEnv = lanes::lane (pairs, 0);
    slowFollow = lanes::lane (pairs, 1);
    slowEnv = lanes::lane (pairs, 2);
    maxEnv = lanes::lane (pairs, 3);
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

bool InputAnalysis::followSettled (int numSamples)
{
    if (! isSettled())
        return false;
    decaySettled (numSamples);
    return true;
}

// What followers settled at 0 give for a slice of silence: no ratio, no level, a neutral
// shape.
void InputAnalysis::settledOutputs (float* PLUMO_RESTRICT ratioOut, float* PLUMO_RESTRICT followOut,
                                    float* PLUMO_RESTRICT shapeOut, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        ratioOut[i] = 0.0f;
        followOut[i] = 0.0f;
        shapeOut[i] = 1.0f;
    }
}

// Silence into followers that have all decayed to zero leaves them there. Only the recent
// maximum and the slow attack follower keep decaying.
void InputAnalysis::decaySettled (int numSamples)
{
    holdCount = holdSamples;

    // The recent maximum and the slow attack follower decay sample by sample, as the full
    // pass moves them, the whole slice at once. A maximum under the lift's floor has no
    // effect anywhere (the lift reads it only through that floor, and any level above the
    // floor replaces it), so from there it stands at 0. Zeros stay zeros.
    // s - s * r is s + (0 - s) * r exactly (0 - s is -s, and rounding is symmetric).
    const float m = lanes::scaleSteps (maxEnv < kLiftFloor ? 0.0f : maxEnv, maxEnvDecay, numSamples);
    const float s = lanes::releaseSteps (slowFollow, slowFollowRelease, slowFollowPowers, numSamples);
    maxEnv = m < kLiftFloor ? 0.0f : m;
    slowFollow = s;
    if (silenceFloor > 0.0f && slowFollow < silenceFloor)
        slowFollow = 0.0f;
}

template bool InputAnalysis::addBrightness<lanes::Quad> (const float*, int, bool, bool);
template void InputAnalysis::follow<lanes::Quad> (const float*, const float*, float*, float*, float*, int, bool, bool);
