#pragma once

#include "engine/lanes/Arithmetic.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

// Many steps of a decay towards 0 at once, to the bit of the steps taken one after another.
// Stepped one by one, each step waits for the one before (a product, or a product and a
// difference), and a long silence is that chain and nothing else. Within one binade of the
// value, [2^e, 2^(e+1)), every step moves it by a whole number of units 2^(e-23); these
// helpers find those moves without waiting on each other, check every step (or, where the
// move cannot change, the only steps that could break it), and fall back to the chain
// where the check fails, so the result is the chain's in every case.
namespace lanes
{
// Samples a release's steps are taken at once (`releasePowers` has this many).
inline constexpr int kReleaseRun = 64;

// 2^e for a positive normal x in [2^e, 2^(e+1)).
inline float binadeOf (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    bits &= 0x7f800000u;
    float b;
    std::memcpy (&b, &bits, sizeof b);
    return b;
}

inline bool isPositiveNormal (float x) { return x >= FLT_MIN && x <= FLT_MAX; } // NaN is neither

inline bool sameBits (float a, float b)
{
    uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

// How many of the next n steps of x *= factor (n >= 1) move x by the same whole number D of
// units as the first, which gives `first`: at least that one. For 0 < factor < 1 in the
// binade of x, the product c * factor lies D units below c plus an error that falls on a
// straight line as c falls by D units a step. While the values stay above the binade's
// floor and the error of a run's first and last steps is within half a unit (ties
// excluded), every step's is, so each step rounds to c - D units. The products and the
// errors are exact in double (24-bit by 24-bit products), which the last step is checked in.
inline int stepsOfOneMove (float x, float first, float factor, int n)
{
    if (n < 2 || ! (factor > 0.0f && factor < 1.0f) || ! isPositiveNormal (x))
        return 1;
    const double floor = (double) binadeOf (x), halfUnit = floor * 0x1p-24, f = (double) factor;
    const double drop = (double) x - (double) first, error = (double) x * f - (double) first;
    if (! (drop > 0.0 && std::abs (error) < halfUnit))
        return 1;
    // Each step the error grows by drop (1 - factor); the run ends before the error
    // reaches half a unit or a value reaches the floor.
    const double growth = drop * (1.0 - f);
    double steps = std::min ((double) n, std::ceil (((double) x - floor) / drop) - 1.0);
    if (growth > 0.0)
        steps = std::min (steps, std::floor ((halfUnit - error) / growth) + 1.0);
    for (int tries = 0; tries < 2 && steps >= 2.0; ++tries, steps -= 1.0)
    {
        const double last = (double) x - (steps - 1.0) * drop, after = last - drop;
        if (after > floor && std::abs (last * f - after) < halfUnit)
            return (int) steps;
    }
    return 1;
}

// x after n steps of x *= factor, a move at a time.
inline float scaleSteps (float x, float factor, int n)
{
    if (x == 0.0f && factor > 0.0f && factor <= FLT_MAX)
        return x; // a zero times a positive finite factor is itself
    while (n > 0)
    {
        const float first = x * factor;
        const int steps = stepsOfOneMove (x, first, factor, n);
        x = steps == 1 ? first : (float) ((double) x - (double) steps * ((double) x - (double) first));
        n -= steps;
    }
    return x;
}

// (1 - rate)^k for k < kReleaseRun, the shape of a release's moves over a run.
inline void releasePowers (float rate, float (&powers)[kReleaseRun])
{
    for (int k = 0; k < kReleaseRun; ++k)
        powers[k] = (float) std::pow (1.0 - (double) rate, (double) k);
}

inline float releaseStep (float c, float rate) { return c - c * rate; }
inline Quad releaseStep (const Quad& c, float rate) { return c - c * Quad (rate); }

// The values of n steps of x -= x * rate (n up to kReleaseRun, 0 < rate < 1) guessed into
// guess[0..n], with `powers` from releasePowers (rate); returns how many steps the guesses
// hold for, counted from the start (n: all of them). The moves change every few steps, so
// they are guessed as x rate (1 - rate)^k rounded to whole units (sums of whole units below
// 2^24 of them are exact), and then every guessed step is checked, four at a time.
inline int guessRelease (float x, float rate, const float (&powers)[kReleaseRun], int n, float (&guess)[kReleaseRun + 4])
{
    guess[0] = x;
    if (n < 1 || n > kReleaseRun || ! (rate > 0.0f && rate < 1.0f) || ! isPositiveNormal (x))
        return 0;

    // (v + grid) - grid is v rounded to whole units: grid's own unit is x's. Each group's
    // guesses are checked as they are made, against the steps from the guesses one sample
    // earlier, in registers.
    const Quad grid (1.5f * binadeOf (x)), start (x), firstMove (x * rate), zero (0.0f);
    const int groups = (n + 3) / 4, whole = n / 4;
    Quad moved = zero, before = start; // the moves so far in every lane; lane 3: the value before the group
    QuadInt wrong (0);
    for (int g = 0; g < groups; ++g)
    {
        Quad m = (firstMove * Quad::load_unaligned (powers + 4 * g) + grid) - grid;
        m = m + shiftIn (0.0f, m); // running sums within the group of four
        m = m + lowPairs (zero, m);
        m = m + moved;
        const Quad next = start - m;
        next.store_unaligned (guess + 4 * g + 1);
        if (g < whole)
            wrong = wrong | (xsimd::bitwise_cast<QuadInt> (releaseStep (previousSamples (before, next), rate)) ^ xsimd::bitwise_cast<QuadInt> (next));
        moved = pick<3, 3, 3, 3> (m, m);
        before = next;
    }
    int held = xsimd::any (wrong != QuadInt (0)) ? 0 : 4 * whole;
    while (held < n && sameBits (releaseStep (guess[held], rate), guess[held + 1]))
        ++held;
    return held;
}

// x after n steps of x -= x * rate, as they run one by one: the guessed steps as far as
// they hold, the rest one by one.
inline float releaseSteps (float x, float rate, const float (&powers)[kReleaseRun], int n)
{
    if (sameBits (x, 0.0f) && std::abs (rate) <= FLT_MAX)
        return x; // +0 - (+0 * rate) is +0
    for (int done = 0; done < n; done += kReleaseRun)
    {
        const int run = std::min (kReleaseRun, n - done);
        float guess[kReleaseRun + 4];
        const int held = run >= 8 ? guessRelease (x, rate, powers, run, guess) : 0;
        x = held > 0 ? guess[held] : x;
        for (int i = held; i < run; ++i)
            x = releaseStep (x, rate);
    }
    return x;
}
} // namespace lanes
