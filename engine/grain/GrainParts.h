#pragma once

// What the grain stage's files share: the block length, the interpolation, the pair steps,
// the saturation curve and the cloud window, and the comb pass the stage calls. For the
// grain files only.

#include "engine/Grain.h"

namespace grain
{
inline constexpr int kBlock = 64;           // block settings are renewed every 64 samples
inline constexpr float kTurnStep = 35.5584f; // x 1/sampleRate per block: 0.5556 Hz, 33 1/3 rpm

// 4-point Catmull-Rom interpolation between y1 and y2.
template <typename V>
inline V cubicHermite (V y0, V y1, V y2, V y3, V t)
{
    const V c1 = V (0.5f) * (y2 - y0);
    const V c2 = y0 - V (2.5f) * y1 + V (2.0f) * y2 - V (0.5f) * y3;
    const V c3 = V (0.5f) * (y3 - y0) + V (1.5f) * (y1 - y2);
    return ((c3 * t + c2) * t + c1) * t + y1;
}

// A recurrence that does not hang on the signal, stepped a sample pair at a time: sample i
// in lanes 0 and 1 and sample i + 1 in lanes 2 and 3, from the channel pair's value before
// the first. Every lane takes its own channel's steps in order, so the pair's values are
// the bits of the sample-by-sample steps, while the work that follows them takes both
// samples at once.
template <typename Step>
struct PairSteps
{
    Step step;
    lanes::Quad now, done;

    PairSteps (const lanes::Quad& value, Step s) : step (s), done (value)
    {
        const lanes::Quad next = step (value);
        now = lanes::lowPairs (next, step (next));
    }

    void advance()
    {
        done = now;
        now = step (step (now));
    }

    // The channel pair's value after the slice, each pair taken having been advanced past:
    // the first lanes of the last pair where an odd sample ended the slice in it, or else
    // its second lanes (with no sample at all, the value it started from).
    lanes::Quad last (bool oddTail) const { return oddTail ? lanes::lowerPair (done) : lanes::upperPair (done); }
    // The same where the last pair taken was not advanced past (and there was one).
    lanes::Quad lastTaken (bool oddTail) const { return oddTail ? lanes::lowerPair (now) : lanes::upperPair (now); }
};

// floorToInt lane by lane, as a float into `floor` (exact for values well inside the int
// range), and the same floor as whole numbers: the truncation's whole numbers, one lower
// where the truncation rose above x (the mask's -1). The floor is whole and well inside
// the int range, so converting it again would give these numbers.
inline lanes::QuadInt floorAndWholeOf (const lanes::Quad& x, lanes::Quad& floor)
{
    using namespace lanes;
    const QuadInt whole = xsimd::to_int (x);
    const Quad truncated = xsimd::to_float (whole);
    const Quad below = bitsOf (x < truncated);
    floor = truncated - (below & Quad (1.0f)); // truncated - 1 or truncated - 0
    return whole + xsimd::bitwise_cast<QuadInt> (below);
}

// Lane n of a register's masked line offsets: they are never negative, and as unsigned
// they need no widening before they index the line.
inline uint32_t offsetOf (const int32_t (&stored)[4], int n)
{
    return (uint32_t) stored[n];
}

// A register's line offsets stored for their lanes' reads. Four reads from one store take
// fewer instructions than moving each lane out of the register, which the compiler would
// otherwise do: the empty statement tells it the offsets may have changed in memory.
inline void storeOffsets (const lanes::QuadInt& offsets, int32_t (&stored)[4])
{
    offsets.store_aligned (stored);
#if defined(__GNUC__)
    __asm__ ("" : "+m" (stored));
#endif
}

// A cloud grain's window with countdown c of its length, and the shape that scales it once
// more: the grain's read is taken by the shape, then by the window.
template <typename V>
inline V cloudWindowOf (const V& c, const V& length)
{
    const V p = V (1.0f) - c / length;
    return V (4.0f) * p * (V (1.0f) - p);
}
template <typename V>
inline V cloudShapeOf (const V& win)
{
    return V (0.225f) * win + V (0.775f);
}

// The saturation curve at follower level e.
template <typename W>
inline W saturateOf (const W& b, const W& e, const W& halfDrive, const W& inverseHalfDrive, const W& sat)
{
    using namespace lanes;
    // The +0.25 bias makes the curve asymmetric; 0.24546485 is the curve's value at the
    // bias, removed so silence stays silent, and 0.93974704 its span.
    const W d = clampOf (halfDrive * b / e + W (0.25f), W (-3.0f), W (3.0f));
    const W curve = ((d * d + W (27.0f)) * d / (W (9.0f) * d * d + W (27.0f)) - W (0.24546485f)) * W (1.0f / 0.93974704f) * e * inverseHalfDrive;
    return b + (curve - b) * sat;
}

// The comb pass on the channel pair in lanes (tape and vhs), in Comb.cpp.
void combPair (float* const (&lines)[2], int (&writes)[2], lanes::Quad& delay, const lanes::Quad delayTarget,
               const lanes::Quad mix, const lanes::Quad norm, const lanes::Quad smooth,
               lanes::Quad* PLUMO_RESTRICT buffer, lanes::Quad* PLUMO_RESTRICT pairs, int count, int numSamples);
} // namespace grain
