#include "engine/Crunch.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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

// heldPeak over the magnitudes of a stretch, into `held`, four samples a step where that
// is sure to give the same: while the hold lasts all four samples and none of them reaches
// the peak, each sample only counts the hold down by one and gives the peak; once the hold
// has run out and none of them reaches the peak as it decays, the peak decays four times
// over in the same multiplications. Any other four go one at a time.
inline void heldPeaksOf (const float* PLUMO_RESTRICT x, float* PLUMO_RESTRICT held, int numSamples,
                         float& peak, int& hold, int holdLength, float decay)
{
    using lanes::Quad;
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        const Quad a = xsimd::abs (Quad::load_unaligned (x + i));
        if (hold >= 4)
        {
            const Quad p (peak);
            if (! lanes::anyOf (p <= a))
            {
                p.store_aligned (held + i);
                hold -= 4;
                continue;
            }
        }
        else if (hold < 1)
        {
            const float p1 = peak * decay, p2 = p1 * decay, p3 = p2 * decay, p4 = p3 * decay;
            if (! lanes::anyOf (Quad { peak, p1, p2, p3 } <= a))
            {
                Quad { p1, p2, p3, p4 }.store_aligned (held + i);
                peak = p4;
                continue;
            }
        }
        for (int k = i; k < i + 4; ++k)
            held[k] = heldPeak (std::abs (x[k]), peak, hold, holdLength, decay);
    }
    for (; i < numSamples; ++i)
        held[i] = heldPeak (std::abs (x[i]), peak, hold, holdLength, decay);
}

// The index of the lowest set bit of a non-zero value.
inline int lowestBit (uint64_t x)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll (x);
#else
    int i = 0;
    for (; (x & 1) == 0; x >>= 1)
        ++i;
    return i;
#endif
}

// The values of one sample that depend on nothing but the filters and the peaks, for one
// sample in a float or four in a Quad.

// Where the dominance heads: 0 while the sub peak is under 30 % of the full-band peak, 1
// above 65 %.
template <typename V>
V dominanceTarget (V sub, V full)
{
    using namespace lanes;
    const V r = select (full > V (1e-5f), sub / full, V (0.0f));
    return clampOf ((r - V (0.3f)) * V (2.857143f), V (0.0f), V (1.0f));
}

// The sub band over its held peak: the cycle's shape, -1..1.
template <typename V>
V normalisedSub (V v, V held)
{
    return lanes::select (held > V (1e-6f), v / held, V (0.0f));
}

// The pulse narrows from the half-wave c at crunch 0 to c^16 at crunch 1, and each cycle
// moves it by its own jitter.
template <typename V>
V pulseOf (V n, V crunch, V jitter)
{
    using namespace lanes;
    const V c = clampOf (n, V (0.0f), V (1.0f));
    // Between the powers k and k + 1 where y = 4 crunch falls, k at most 3.
    const V y = V (4.0f) * crunch;
    V lower, upper, k;
    if constexpr (std::is_same_v<V, float>)
    {
        // One sample picks its two powers by index.
        float powers[5];
        powers[0] = c;
        for (int i = 1; i < 5; ++i)
            powers[i] = powers[i - 1] * powers[i - 1];
        const int index = std::min ((int) y, 3);
        lower = powers[index];
        upper = powers[index + 1];
        k = (float) index;
    }
    else
    {
        const V c2 = c * c, c4 = c2 * c2, c8 = c4 * c4, c16 = c8 * c8;
        const auto one = y >= V (1.0f), two = y >= V (2.0f), three = y >= V (3.0f);
        lower = select (three, c8, select (two, c4, select (one, c2, c)));
        upper = select (three, c16, select (two, c8, select (one, c4, c2)));
        k = select (three, V (3.0f), select (two, V (2.0f), select (one, V (1.0f), V (0.0f))));
    }
    const V p = lower + (upper - lower) * (y - k);
    return p * (crunch * V (0.6f) * jitter + V (1.0f));
}

// pulseOf for four samples that share one smoothed crunch: the two powers are then known
// ahead, so only they are formed, by the same squarings, and no lane needs a select. `index`
// is pulseOf's k for that crunch.
template <int index>
lanes::Quad pulseAtRest (lanes::Quad n, float crunch, lanes::Quad jitter)
{
    using namespace lanes;
    const Quad c = clampOf (n, Quad (0.0f), Quad (1.0f));
    const float y = 4.0f * crunch;
    Quad lower = c;
    for (int i = 0; i < index; ++i)
        lower = lower * lower;
    const Quad upper = lower * lower;
    const Quad p = lower + (upper - lower) * Quad (y - (float) index);
    return p * (Quad (crunch * 0.6f) * jitter + Quad (1.0f));
}

// Dividing by the pulse's RMS keeps the air's average level; never more than 5x.
template <typename V>
V pulseGain (V crunch, V dominance, V pulseMs, V p)
{
    using namespace lanes;
    const V rms = sqrtOf (maxOf (V (0.04f), pulseMs));
    return minOf (V (2.0f) * crunch, V (1.0f)) * dominance * (minOf (V (1.0f) / rms, V (5.0f)) * p - V (1.0f)) + V (1.0f);
}
} // namespace

template <typename V>
void SubCrunch::render (const float* PLUMO_RESTRICT mono, float crunch, float* PLUMO_RESTRICT gainOut, int numSamples,
                        bool zeros)
{
    if (isSettledOn (mono, numSamples, zeros))
    {
        advanceSettled (crunch, numSamples);
        for (int i = 0; i < numSamples; ++i)
            gainOut[i] = 1.0f;
        return;
    }

    if constexpr (std::is_same_v<V, float>)
    {
        for (int i = 0; i < numSamples; ++i)
            gainOut[i] = tick (mono[i], crunch);
    }
    else
    {
        for (int start = 0; start < numSamples; start += kChunk)
            renderInLanes (mono + start, crunch, gainOut + start, std::min (kChunk, numSamples - start));
    }

    if (silenceFloor > 0.0f && (zeros || lanes::allZero (mono, numSamples)))
        snapBelowFloor();
}

template void SubCrunch::render<float> (const float*, float, float*, int, bool);
template void SubCrunch::render<lanes::Quad> (const float*, float, float*, int, bool);

void SubCrunch::snapBelowFloor()
{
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

bool SubCrunch::isSettledOn (const float* mono, int numSamples, bool zeros) const
{
    if (subPeak != 0.0f || fullPeak != 0.0f || dominance != 0.0f
        || subHp.ic1eq != 0.0f || subHp.ic2eq != 0.0f || subLp1.ic1eq != 0.0f
        || subLp1.ic2eq != 0.0f || subLp2.ic1eq != 0.0f || subLp2.ic2eq != 0.0f)
        return false;
    return zeros || lanes::allZero (mono, numSamples);
}

// Silence into filters and peaks that have decayed to zero keeps them at zero: no sub,
// no dominance, a gain of exactly 1. Only the counters and the smoothing move.
bool SubCrunch::renderSettled (float crunch, int numSamples)
{
    if (! isSettledOn (nullptr, numSamples, true))
        return false;
    advanceSettled (crunch, numSamples);
    return true;
}

void SubCrunch::advanceSettled (float crunch, int numSamples)
{
    subHold = fullHold = holdLength;
    cycleCount = std::min (cycleCount + numSamples, longestPeriod + 1);
    if (cycleCount > longestPeriod)
        subPeriod = 0;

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

    dominance += (dominanceTarget (w, g) - dominance) * dominanceCoef;
    const float n = normalisedSub (v, w);

    if (n < -0.25f)
        armed = true;
    countSamples (1);
    if (armed && n > 0.0f) // the first positive sample after a trough
        completeCycle();

    crunchSmoothed += (crunch - crunchSmoothed) * crunchCoef;

    if (crunch <= 0.0f && crunchSmoothed < 1e-4f)
    {
        crunchSmoothed = 0.0f;
        return 1.0f;
    }
    if (! (crunchSmoothed > 0.0f))
        return 1.0f;

    const float p = pulseOf (n, crunchSmoothed, cycleJitter);
    pulseMs += (p * p - pulseMs) * pulseCoef;
    return pulseGain (crunchSmoothed, dominance, pulseMs, p);
}

// Counting stops past the longest period: nothing longer is a note, and the count never
// overflows however long the sub stays away.
void SubCrunch::countSamples (int count)
{
    cycleCount = std::min (cycleCount + count, longestPeriod + 1);
    if (cycleCount > longestPeriod)
        subPeriod = 0;
}

void SubCrunch::completeCycle()
{
    armed = false;
    // Cycles faster than 400 Hz are no sub note, and neither are those slower than 15 Hz:
    // a completed long cycle must not publish a note until the timeout clears it.
    subPeriod = cycleCount > shortestPeriod && cycleCount <= longestPeriod ? cycleCount : 0;
    cycleCount = 0;
    cycleJitter = randBipolar (nextRandom (crunchSeed));
}

// The tracker in stages over a chunk, each stage's values in arrays: the filter chain
// pipelined in lanes, the peaks and the dominance (serial), then whatever depends only on
// those four samples at a time. Every value comes out of the same operations as in `tick`.
void SubCrunch::renderInLanes (const float* PLUMO_RESTRICT mono, float crunch, float* PLUMO_RESTRICT gainOut, int numSamples)
{
    using lanes::Quad;
    // Whole quads: the values past the chunk's end are computed from zeros and never used.
    constexpr int kPadded = kChunk + 3;
    alignas (16) float sub[kPadded], held[kPadded], full[kPadded], target[kPadded], normalised[kPadded];
    auto padded = [numSamples] (float* x)
    {
        for (int i = numSamples; i < kPadded; ++i)
            x[i] = 0.0f;
    };

    filterInLanes (mono, sub, numSamples);
    padded (sub);

    padded (held);
    padded (full);

    // Crunch off and snapped: every step of the smoothing gives 0 again, the gain is 1 and
    // of the dominance only the last value counts. Its steps then go four at a time with the
    // peaks and the values of the same four samples: the one-pole is a chain of dependent
    // steps, and the next four samples' work, which does not wait for it, runs meanwhile.
    float c = crunchSmoothed, d = dominance;
    const bool off = crunch <= 0.0f && c == 0.0f;
    {
        float sp = subPeak, fp = fullPeak;
        int sh = subHold, fh = fullHold;
        for (int i = 0; i < numSamples; i += 4)
        {
            const int m = std::min (4, numSamples - i);
            heldPeaksOf (sub + i, held + i, m, sp, sh, holdLength, peakDecay);
            heldPeaksOf (mono + i, full + i, m, fp, fh, holdLength, peakDecay);
            const Quad w = Quad::load_aligned (held + i);
            dominanceTarget (w, Quad::load_aligned (full + i)).store_aligned (target + i);
            normalisedSub (Quad::load_aligned (sub + i), w).store_aligned (normalised + i);
            if (off)
                for (int k = i; k < i + m; ++k)
                    d += (target[k] - d) * dominanceCoef;
        }
        subPeak = sp;
        fullPeak = fp;
        subHold = sh;
        fullHold = fh;
    }

    if (off)
    {
        followCycles (normalised, nullptr, numSamples);
        dominance = d;
        for (int i = 0; i < numSamples; ++i)
            gainOut[i] = 1.0f;
        return;
    }

    // The smoothed crunch of each sample; one that has come to rest holds for the chunk.
    alignas (16) float smoothed[kPadded], jitter[kPadded];
    followCycles (normalised, jitter, numSamples);
    padded (jitter);
    if (crunch > 0.0f && c + (crunch - c) * crunchCoef == c)
    {
        if (c > 0.0f)
        {
            shapeAtRest (target, normalised, jitter, gainOut, numSamples);
            return;
        }
        for (int i = 0; i < numSamples; ++i)
            smoothed[i] = c;
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            c += (crunch - c) * crunchCoef;
            if (crunch <= 0.0f && c < 1e-4f)
                c = 0.0f;
            smoothed[i] = c;
        }
        crunchSmoothed = c;
    }
    padded (smoothed);

    // A sample whose smoothed crunch is above 0 shapes the pulse; the others give 1.
    alignas (16) float pulse[kPadded], squares[kPadded], pulseMss[kPadded], dominances[kPadded], gains[kPadded];
    for (int i = 0; i < numSamples; i += 4)
    {
        const Quad p = pulseOf (Quad::load_aligned (normalised + i), Quad::load_aligned (smoothed + i), Quad::load_aligned (jitter + i));
        p.store_aligned (pulse + i);
        (p * p).store_aligned (squares + i);
    }
    float ms = pulseMs;
    for (int i = 0; i < numSamples; ++i)
    {
        d += (target[i] - d) * dominanceCoef;
        dominances[i] = d;
        if (smoothed[i] > 0.0f)
            ms += (squares[i] - ms) * pulseCoef;
        pulseMss[i] = ms;
    }
    dominance = d;
    pulseMs = ms;
    padded (dominances);
    padded (pulseMss);
    for (int i = 0; i < numSamples; i += 4)
    {
        const Quad s = Quad::load_aligned (smoothed + i);
        const Quad g = pulseGain (s, Quad::load_aligned (dominances + i), Quad::load_aligned (pulseMss + i), Quad::load_aligned (pulse + i));
        xsimd::select (s > Quad (0.0f), g, Quad (1.0f)).store_aligned (gains + i);
    }
    std::copy (gains, gains + numSamples, gainOut);
}

// The gains of a chunk whose smoothed crunch has come to rest above 0: every sample shapes
// the pulse with the same crunch. The dominance and the pulse's mean square are the two
// serial one-poles; they step together in the two lanes of a pair, the dominance in lane 0
// and the mean square in lane 1 (lanes 2 and 3 repeat them), each with its own
// coefficient, in the same operations as one at a time.
void SubCrunch::shapeAtRest (const float* PLUMO_RESTRICT target, const float* PLUMO_RESTRICT normalised,
                             const float* PLUMO_RESTRICT jitter, float* PLUMO_RESTRICT gainOut, int numSamples)
{
    using lanes::Quad;
    const float c = crunchSmoothed;
    const int index = std::min ((int) (4.0f * c), 3);
    // Pulse of each sample, and (target, square) of each sample side by side.
    alignas (16) float pulse[kChunk + 3], inputs[2 * (kChunk + 4)];
    auto shape = [&] (auto pulseAt)
    {
        for (int i = 0; i < numSamples; i += 4)
        {
            const Quad p = pulseAt (Quad::load_aligned (normalised + i), c, Quad::load_aligned (jitter + i));
            p.store_aligned (pulse + i);
            const Quad t = Quad::load_aligned (target + i), q = p * p;
            const Quad lo = xsimd::zip_lo (t, q), hi = xsimd::zip_hi (t, q);
            lo.store_aligned (inputs + 2 * i);
            hi.store_aligned (inputs + 2 * i + 4);
        }
    };
    switch (index)
    {
        case 0: shape (pulseAtRest<0>); break;
        case 1: shape (pulseAtRest<1>); break;
        case 2: shape (pulseAtRest<2>); break;
        default: shape (pulseAtRest<3>); break;
    }

    // Four steps of the one-poles, then the gains of those four samples from the steps'
    // values as they stand in registers: the next four steps do not wait for the gains and
    // run meanwhile.
    const Quad coef = lanes::pair (dominanceCoef, pulseCoef);
    const Quad crunchNow (c);
    Quad x = lanes::pair (dominance, pulseMs);
    auto stepAt = [&] (int k)
    {
        if (k < numSamples)
            x = x + (lanes::loadPairs (inputs + 2 * k, inputs + 2 * k) - x) * coef;
        return x; // past the chunk's end: a value that is never used
    };
    auto gainsAt = [&] (int at)
    {
        const Quad x0 = stepAt (at), x1 = stepAt (at + 1), x2 = stepAt (at + 2), x3 = stepAt (at + 3);
        return pulseGain (crunchNow, lanes::column<0> (x0, x1, x2, x3), lanes::column<1> (x0, x1, x2, x3),
                          Quad::load_aligned (pulse + at));
    };
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
        gainsAt (i).store_unaligned (gainOut + i);
    if (i < numSamples)
    {
        alignas (16) float rest[4];
        gainsAt (i).store_aligned (rest);
        std::copy (rest, rest + (numSamples - i), gainOut + i);
    }
    dominance = lanes::lane (x, 0);
    pulseMs = lanes::lane (x, 1);
}

// subHp -> subLp1 -> subLp2 with stage k in lane k: at step j lane k filters sample j - k,
// so the chain of three takes numSamples + 2 steps. A stage idles, its state held, on the
// steps before its first sample and after its last.
void SubCrunch::filterInLanes (const float* PLUMO_RESTRICT mono, float* PLUMO_RESTRICT sub, int numSamples)
{
    using lanes::Quad;
    Svf* const stages[3] = { &subHp, &subLp1, &subLp2 };
    alignas (16) float fields[9][4] = {}; // the fourth lane has no filter and stays at 0
    for (int k = 0; k < 3; ++k)
    {
        const Svf& f = *stages[k];
        const float values[9] = { f.a1, f.a2, f.a3, f.k, f.ic1eq, f.ic2eq, f.lp, f.bp, f.hp };
        for (int j = 0; j < 9; ++j)
            fields[j][k] = values[j];
    }
    SvfOf<Quad> f;
    Quad* const members[9] = { &f.a1, &f.a2, &f.a3, &f.k, &f.ic1eq, &f.ic2eq, &f.lp, &f.bp, &f.hp };
    for (int j = 0; j < 9; ++j)
        *members[j] = Quad::load_aligned (fields[j]);

    alignas (16) static constexpr float kStages[4] = { 0.0f, 1.0f, 2.0f, 3.0f };
    const Quad stage = Quad::load_aligned (kStages);
    Quad out (0.0f);
    auto step = [&] (float x)
    {
        f.tick (lanes::shiftIn (x, out));
        // The high-pass feeds the first low-pass, the low-passes the next stage.
        out = lanes::withFirstOf (f.lp, f.hp);
    };
    auto edgeStep = [&] (int j)
    {
        const Quad at ((float) j);
        const auto running = stage <= at && stage > at - Quad ((float) numSamples) && stage < Quad (3.0f);
        const Quad ic1eq = f.ic1eq, ic2eq = f.ic2eq, lp = f.lp, bp = f.bp, hp = f.hp;
        step (j < numSamples ? mono[j] : 0.0f);
        f.ic1eq = xsimd::select (running, f.ic1eq, ic1eq);
        f.ic2eq = xsimd::select (running, f.ic2eq, ic2eq);
        f.lp = xsimd::select (running, f.lp, lp);
        f.bp = xsimd::select (running, f.bp, bp);
        f.hp = xsimd::select (running, f.hp, hp);
        if (j >= 2)
            sub[j - 2] = lanes::lane (out, 2);
    };

    const int full = std::max (2, numSamples);
    for (int j = 0; j < 2; ++j)
        edgeStep (j);
    // Four steps a round: the loop's own count and branch are a good part of a step.
    int next = 2;
    for (; next + 4 <= full; next += 4)
        for (int j = next; j < next + 4; ++j)
        {
            step (mono[j]);
            sub[j - 2] = lanes::lane (out, 2);
        }
    for (int j = next; j < full; ++j)
    {
        step (mono[j]);
        sub[j - 2] = lanes::lane (out, 2);
    }
    for (int j = full; j < numSamples + 2; ++j)
        edgeStep (j);

    for (int j = 4; j < 9; ++j)
        members[j]->store_aligned (fields[j]);
    for (int k = 0; k < 3; ++k)
    {
        Svf& s = *stages[k];
        s.ic1eq = fields[4][k];
        s.ic2eq = fields[5][k];
        s.lp = fields[6][k];
        s.bp = fields[7][k];
        s.hp = fields[8][k];
    }
}

// The cycle tracker between its events: only the first trough sample of a cycle and the
// first positive sample after it change more than the count. `jitter` (if not null) gets
// each sample's cycle jitter.
void SubCrunch::followCycles (const float* PLUMO_RESTRICT normalised, float* PLUMO_RESTRICT jitter, int numSamples)
{
    using lanes::Quad;
    uint64_t troughs = 0, rises = 0;
    for (int i = 0; i < numSamples; i += 4)
    {
        const Quad n = Quad::load_aligned (normalised + i);
        troughs |= (uint64_t) lanes::laneBitsOf (n < Quad (-0.25f)) << i;
        rises |= (uint64_t) lanes::laneBitsOf (n > Quad (0.0f)) << i;
    }
    const uint64_t inChunk = numSamples >= 64 ? ~uint64_t { 0 } : (uint64_t { 1 } << numSamples) - 1;
    troughs &= inChunk;
    rises &= inChunk;

    int i = 0;
    while (i < numSamples)
    {
        const uint64_t from = ~uint64_t { 0 } << i;
        const uint64_t events = (armed ? rises : troughs) & from;
        const int next = events == 0 ? numSamples : lowestBit (events);
        if (jitter != nullptr)
            std::fill (jitter + i, jitter + next, cycleJitter);
        if (next == numSamples)
        {
            countSamples (numSamples - i);
            break;
        }
        countSamples (next - i + 1);
        if (armed)
            completeCycle();
        else
            armed = true;
        if (jitter != nullptr)
            jitter[next] = cycleJitter;
        i = next + 1;
    }
}

