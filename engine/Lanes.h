#pragma once

#include "engine/Dsp.h"

#include <xsimd/xsimd.hpp>

#include <cmath>

// The lane types the engine's unit code is written for. `float` is one lane: the reference
// that runs everything one value at a time. `Quad` holds four floats in one SIMD register
// (SSE2 on x86-64, NEON on arm64) and computes what the design keeps independent at once:
// the two channels, parallel filters, chime partials and cloud grains.
//
// Every helper here does in each lane exactly what the scalar form does, with the same
// comparisons, so both lane types give the same bits. Nothing may be contracted into a
// fused multiply-add: the engine is compiled with -ffp-contract=off.
namespace lanes
{
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
using Arch = xsimd::sse2;
#elif defined(__aarch64__) || defined(_M_ARM64)
using Arch = xsimd::neon64;
#else
#error "The engine needs SSE2 or NEON"
#endif

using Quad = xsimd::batch<float, Arch>;
using QuadMask = xsimd::batch_bool<float, Arch>;
using QuadInt = xsimd::batch<int32_t, Arch>;
static_assert (Quad::size == 4, "four lanes");

inline float select (bool c, float a, float b) { return c ? a : b; }
inline Quad select (const QuadMask& c, const Quad& a, const Quad& b) { return xsimd::select (c, a, b); }

// std::min and std::max take the first argument unless the comparison says otherwise; so
// do these, lane by lane (signed zeros and NaNs come out as the scalar code gives them).
inline float minOf (float a, float b) { return b < a ? b : a; }
inline float maxOf (float a, float b) { return a < b ? b : a; }
inline Quad minOf (const Quad& a, const Quad& b) { return xsimd::select (b < a, b, a); }
inline Quad maxOf (const Quad& a, const Quad& b) { return xsimd::select (a < b, b, a); }

// v < lo ? lo : (v > hi ? hi : v)
inline float clampOf (float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline Quad clampOf (const Quad& v, const Quad& lo, const Quad& hi)
{
    return xsimd::select (v < lo, lo, xsimd::select (hi < v, hi, v));
}

inline float absOf (float x) { return std::abs (x); }
inline Quad absOf (const Quad& x) { return xsimd::abs (x); }

inline float sqrtOf (float x) { return std::sqrt (x); }
inline Quad sqrtOf (const Quad& x) { return xsimd::sqrt (x); }

// Lane i of a value; the one lane of a float is the float.
inline float lane (float x, int) { return x; }
inline float lane (const Quad& x, int i) { return x.get ((std::size_t) i); }

// xorshift32 in every lane: for random sources that draw the same number of values in each
// lane (one per sample), the lanes' generators step together.
using QuadSeed = xsimd::batch<uint32_t, Arch>;

inline uint32_t nextRandomOf (uint32_t& s) { return nextRandom (s); }
inline QuadSeed nextRandomOf (QuadSeed& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

inline float bipolarOf (uint32_t s) { return randBipolar (s); }
inline Quad bipolarOf (const QuadSeed& s)
{
    return xsimd::to_float (xsimd::bitwise_cast<xsimd::batch<int32_t, Arch>> (s)) * Quad (4.656612873077393e-10f);
}

// The two channels in lanes 0 and 1; lanes 2 and 3 repeat them and are never read.
inline Quad pair (float left, float right) { return Quad { left, right, left, right }; }
inline QuadSeed pair (uint32_t left, uint32_t right) { return QuadSeed { left, right, left, right }; }
inline uint32_t lane (const QuadSeed& x, int i) { return x.get ((std::size_t) i); }

// Lanes 0 and 1 of each value, as two channel buffers.
inline void split (const Quad* in, float* left, float* right, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        alignas (16) float v[4];
        in[i].store_aligned (v);
        left[i] = v[0];
        right[i] = v[1];
    }
}

// Two channel buffers as one buffer of pairs; with one channel, pass it twice.
inline void join (const float* left, const float* right, Quad* out, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        out[i] = pair (left[i], right[i]);
}

// The same filter of the two channels as one filter pair in lanes, and back. With one
// channel only the left filter is written back.
inline SvfOf<Quad> pairOf (const Svf& l, const Svf& r)
{
    SvfOf<Quad> q;
    q.a1 = pair (l.a1, r.a1);
    q.a2 = pair (l.a2, r.a2);
    q.a3 = pair (l.a3, r.a3);
    q.k = pair (l.k, r.k);
    q.ic1eq = pair (l.ic1eq, r.ic1eq);
    q.ic2eq = pair (l.ic2eq, r.ic2eq);
    q.lp = pair (l.lp, r.lp);
    q.bp = pair (l.bp, r.bp);
    q.hp = pair (l.hp, r.hp);
    return q;
}

inline void unpair (const SvfOf<Quad>& q, Svf& l, Svf& r, int numChannels)
{
    Svf* const out[2] = { &l, &r };
    for (int ch = 0; ch < numChannels; ++ch)
    {
        // Coefficients are unchanged; only the signal state moved.
        out[ch]->ic1eq = lane (q.ic1eq, ch);
        out[ch]->ic2eq = lane (q.ic2eq, ch);
        out[ch]->lp = lane (q.lp, ch);
        out[ch]->bp = lane (q.bp, ch);
        out[ch]->hp = lane (q.hp, ch);
    }
}
} // namespace lanes
