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
    lanes::releasePowers (pulseCoef, pulsePowers);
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

// heldPeak over the magnitudes of four samples in hand (the first `count` of them count;
// the held values of the others are 0), four at a step where that is sure to give the same:
// while the hold lasts all four samples and none of them reaches the peak, each sample only
// counts the hold down by one and gives the peak; once the hold has run out and none of
// them reaches the peak as it decays, the peak decays four times over in the same
// multiplications. Any other four go one at a time.
inline lanes::Quad heldPeaksOf (const lanes::Quad& x, int count, float& peak, int& hold, int holdLength, float decay)
{
    using lanes::Quad;
    const Quad a = xsimd::abs (x);
    if (count == 4)
    {
        if (hold >= 4)
        {
            const Quad p (peak);
            if (! lanes::anyOf (p <= a))
            {
                hold -= 4;
                return p;
            }
        }
        else if (hold < 1)
        {
            const float p1 = peak * decay, p2 = p1 * decay, p3 = p2 * decay, p4 = p3 * decay;
            if (! lanes::anyOf (Quad { peak, p1, p2, p3 } <= a))
            {
                peak = p4;
                return Quad { p1, p2, p3, p4 };
            }
        }
    }
    alignas (16) float magnitudes[4], held[4] = {};
    a.store_aligned (magnitudes);
    for (int k = 0; k < count; ++k)
        held[k] = heldPeak (magnitudes[k], peak, hold, holdLength, decay);
    return Quad::load_aligned (held);
}

// The two floats at p in lanes 0 and 1, zeros above: one load where loadPairs takes two.
inline lanes::Quad lowPairAt (const float* p)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vcombine_f32 (vld1_f32 (p), vdup_n_f32 (0.0f));
#else
    return _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p));
#endif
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
    // With the smoothing at rest above 0 only the pulse moves, towards 0 (where, with
    // denormals flushed, it stalls and never arrives): x + (0 - x) c is x - x c exactly,
    // the release the lanes take many steps at a time.
    if (crunch > 0.0f && next == crunchSmoothed && crunchSmoothed > 0.0f)
    {
        pulseMs = lanes::releaseSteps (pulseMs, pulseCoef, pulsePowers, numSamples);
        return;
    }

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

// The gains of samples whose smoothed crunch has come to rest above 0, four at a time as
// the filters give them: every sample shapes the pulse with the same crunch. The dominance
// and the pulse's mean square are the two serial one-poles; they step together in the two
// lanes of a pair, the dominance in lane 0 and the mean square in lane 1 (lanes 2 and 3
// are never read), each with its own coefficient, in the same operations as one at a time.
SubCrunch::RestingPulse::RestingPulse (SubCrunch& t, float c)
    : tracker (t), crunch (c), index (std::min ((int) (4.0f * c), 3)), coef (lanes::pair (t.dominanceCoef, t.pulseCoef)),
      x (lanes::pair (t.dominance, t.pulseMs))
{
}

void SubCrunch::RestingPulse::shape (const lanes::Quad& target, const lanes::Quad& n, const float* PLUMO_RESTRICT normalised,
                                     float* PLUMO_RESTRICT gainOut, int count)
{
    using lanes::Quad;
    // The cycles of the four samples: between events every sample takes the cycle's jitter
    // and only the count moves; a trough or a rise goes through the tracker sample by sample.
    Quad jitter;
    const int inCount = (1 << count) - 1;
    const int events = lanes::laneBitsOf (tracker.armed ? n > Quad (0.0f) : n < Quad (-0.25f)) & inCount;
    if (events == 0)
    {
        tracker.countSamples (count);
        jitter = Quad (tracker.cycleJitter);
    }
    else
    {
        alignas (16) float j[4] = {};
        tracker.followCycles (normalised, j, count);
        jitter = Quad::load_aligned (j);
    }

    Quad p;
    switch (index)
    {
        case 0: p = pulseAtRest<0> (n, crunch, jitter); break;
        case 1: p = pulseAtRest<1> (n, crunch, jitter); break;
        case 2: p = pulseAtRest<2> (n, crunch, jitter); break;
        default: p = pulseAtRest<3> (n, crunch, jitter); break;
    }
    // (target, square) of samples 0 and 1, then of 2 and 3; a step reads lanes 0 and 1.
    const Quad q = p * p;
    const Quad lo = xsimd::zip_lo (target, q), hi = xsimd::zip_hi (target, q);
    const Quad inputs[4] = { lo, lanes::upperPair (lo), hi, lanes::upperPair (hi) };
    Quad xs[4];
    for (int k = 0; k < 4; ++k)
    {
        if (k < count) // past the slice's end a step is left out: its value is never used
            x = x + (inputs[k] - x) * coef;
        xs[k] = x;
    }
    const Quad g = pulseGain (Quad (crunch), lanes::column<0> (xs[0], xs[1], xs[2], xs[3]),
                              lanes::column<1> (xs[0], xs[1], xs[2], xs[3]), p);
    if (count == 4)
    {
        g.store_unaligned (gainOut);
    }
    else
    {
        alignas (16) float rest[4];
        g.store_aligned (rest);
        std::copy (rest, rest + count, gainOut);
    }
}

void SubCrunch::RestingPulse::store()
{
    tracker.dominance = lanes::lane (x, 0);
    tracker.pulseMs = lanes::lane (x, 1);
}

// The tracker in stages over a chunk, each stage's values in arrays: the filter chain
// pipelined in lanes with, four samples at a time as their sub values come out of it, the
// peaks, the dominance (serial) and whatever depends only on those four samples; then the
// cycles and the pulse. Every value comes out of the same operations as in `tick`.
void SubCrunch::renderInLanes (const float* PLUMO_RESTRICT mono, float crunch, float* PLUMO_RESTRICT gainOut, int numSamples)
{
    using lanes::Quad;
    // Whole quads: the values past the chunk's end are computed from zeros and never used.
    constexpr int kPadded = kChunk + 3;
    alignas (16) float target[kPadded], normalised[kPadded];
    auto padded = [numSamples] (float* x)
    {
        for (int i = numSamples; i < kPadded; ++i)
            x[i] = 0.0f;
    };

    // Crunch off and snapped: every step of the smoothing gives 0 again, the gain is 1 and
    // of the dominance only the last value counts. Its steps then go four at a time with the
    // peaks and the values of the same four samples, meanwhile the filters run on: neither
    // chain of dependent steps waits for the other.
    float c = crunchSmoothed, d = dominance;
    const bool off = crunch <= 0.0f && c == 0.0f;
    // The smoothed crunch come to rest above 0: every sample shapes the pulse with it. The
    // cycles, the pulse and the two one-poles (RestingPulse) then go four samples at a
    // time with the peaks, behind the filters, so that the one-poles' chain of steps runs
    // beside the filters' chain instead of after it.
    const bool atRest = crunch > 0.0f && c > 0.0f && c + (crunch - c) * crunchCoef == c;
    RestingPulse resting (*this, atRest ? c : 0.0f);
    {
        float sp = subPeak, fp = fullPeak;
        int sh = subHold, fh = fullHold;
        // Constants of the chunk in locals: read through `this` they would be read again
        // every pass, the stores to the arrays being free to change them as far as the
        // compiler knows.
        const int hold = holdLength;
        const float decay = peakDecay, coef = dominanceCoef;
        filterInLanes (mono, numSamples, [&] (int i, const Quad& v, int count)
        {
            Quad x;
            if (count == 4)
                x = Quad::load_unaligned (mono + i);
            else
            {
                alignas (16) float input[4] = {}; // no reading past the slice
                std::copy (mono + i, mono + i + count, input);
                x = Quad::load_aligned (input);
            }
            const Quad w = heldPeaksOf (v, count, sp, sh, hold, decay);
            const Quad g = heldPeaksOf (x, count, fp, fh, hold, decay);
            const Quad t = dominanceTarget (w, g);
            t.store_aligned (target + i);
            const Quad n = normalisedSub (v, w);
            n.store_aligned (normalised + i);
            if (atRest)
                resting.shape (t, n, normalised + i, gainOut + i, count);
            else if (off)
            {
                // The steps take the targets from the register they were made in: read back
                // from the array, each would first wait for the store to come through.
                if (count == 4)
                {
                    d += (lanes::lane (t, 0) - d) * coef;
                    d += (lanes::lane (t, 1) - d) * coef;
                    d += (lanes::lane (t, 2) - d) * coef;
                    d += (lanes::lane (t, 3) - d) * coef;
                }
                else
                    for (int k = i; k < i + count; ++k)
                        d += (target[k] - d) * coef;
            }
        });
        subPeak = sp;
        fullPeak = fp;
        subHold = sh;
        fullHold = fh;
    }

    if (atRest)
    {
        resting.store();
        return;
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

// subHp -> subLp1 -> subLp2 in lanes 0, 1 and 2: at step j lane 0 filters sample j, lane 1
// sample j - 2 and lane 2 sample j - 3. The high-pass output comes last in its tick, later
// than the state the next tick waits on; taken by the first low-pass two steps later it is
// ready when needed, and a step waits only on the filters' own state (the low-pass outputs
// come early enough to go one step later). The steps where not every stage has a sample
// (the first three and the last three) go one filter at a time instead: each filter still
// takes its samples in order, so it gives the same bits, and a lone tick costs less than a
// step in lanes with its idle stages held. `follow (i, v, count)` gets the sub values of
// samples i to i + count - 1 (count at most 4, i a multiple of 4) in order; whole quads one
// round of four steps late, so its work runs while the filters go on instead of waiting for
// them.
template <typename Follow>
void SubCrunch::filterInLanes (const float* PLUMO_RESTRICT mono, int numSamples, Follow&& follow)
{
    using lanes::Quad;
    if (numSamples < 3) // no step with every stage busy
    {
        alignas (16) float sub[4] = {};
        for (int i = 0; i < numSamples; ++i)
            sub[i] = subLp2.lowpass (subLp1.lowpass (subHp.highpass (mono[i])));
        if (numSamples > 0)
            follow (0, Quad::load_aligned (sub), numSamples);
        return;
    }

    // Steps 0 to 2: the high-pass takes samples 0 to 2, the first low-pass sample 0.
    const float highpassFirst = subHp.highpass (mono[0]);
    const float highpassSecond = subHp.highpass (mono[1]);
    subHp.highpass (mono[2]);
    const float lowpassFirst = subLp1.lowpass (highpassFirst);

    static const Svf idle {}; // the fourth lane has no filter
    SvfOf<Quad> f = lanes::stagesOf (subHp, subLp1, subLp2, idle);

    // Lane 0: the high-pass output a step before the last; lanes 1 and 2: the low-passes'
    // last outputs. Shifted up a lane with the next sample in lane 0, the next inputs.
    Quad feed { highpassSecond, lowpassFirst, 0.0f, 0.0f };
    auto step = [&] (float x)
    {
        const Quad highpassBefore = f.hp;
        f.tick (lanes::shiftIn (x, feed));
        feed = lanes::withFirstOf (f.lp, highpassBefore);
    };

    // Four steps a round, their sub values gathered in registers: sample i comes out of
    // step i + 3.
    Quad before (0.0f);
    int next = 3;
    for (; next + 4 <= numSamples; next += 4)
    {
        step (mono[next]);
        const Quad l0 = f.lp;
        step (mono[next + 1]);
        const Quad l1 = f.lp;
        step (mono[next + 2]);
        const Quad l2 = f.lp;
        step (mono[next + 3]);
        if (next > 3)
            follow (next - 7, before, 4);
        before = lanes::column<2> (l0, l1, l2, f.lp);
    }
    // The sub values from the last whole round on, at most six.
    alignas (16) float rest[8] = {};
    const int restFrom = next - 3;
    for (int j = next; j < numSamples; ++j)
    {
        step (mono[j]);
        rest[j - 3 - restFrom] = lanes::lane (f.lp, 2);
    }

    Svf spare;
    lanes::unstage (f, subHp, subLp1, subLp2, spare, 2);

    // Steps numSamples to numSamples + 2: the first low-pass takes the last two samples'
    // high-pass outputs, the second low-pass the last three samples.
    float* const last = rest + (numSamples - 3 - restFrom);
    const float highpassBefore = lanes::lane (feed, 0);
    last[0] = subLp2.lowpass (lanes::lane (feed, 1));
    last[1] = subLp2.lowpass (subLp1.lowpass (highpassBefore));
    last[2] = subLp2.lowpass (subLp1.lowpass (subHp.hp));

    if (restFrom > 0)
        follow (restFrom - 4, before, 4);
    for (int i = restFrom; i < numSamples; i += 4)
        follow (i, Quad::load_aligned (rest + (i - restFrom)), std::min (4, numSamples - i));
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

