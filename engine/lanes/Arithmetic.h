#pragma once

#include "engine/Dsp.h"

#include <xsimd/xsimd.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The lane types the engine's unit code is written for, with their arithmetic, the moves
// between lanes and the whole-slice tests. `float` is one lane: the reference that runs
// everything one value at a time. `Quad` holds four floats in one SIMD register
// (SSE2 on x86-64, NEON on arm64) and computes what the design keeps independent at once:
// the two channels, parallel filters, chime partials and cloud grains.
//
// Every helper here does in each lane exactly what the scalar form does, with the same
// comparisons, so both lane types give the same bits. Nothing may be contracted into a
// fused multiply-add: the engine is compiled with -ffp-contract=off.
namespace lanes
{
#if PLUMO_AVX2_FORM
// The AVX2 form (engine/CMakeLists.txt): the same four lanes, with SSE4.2's kernels, which
// the compiler encodes as AVX in the objects built for it.
using Arch = xsimd::sse4_2;
#elif defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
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

#if defined(__x86_64__) || defined(_M_X64)
// The AVX2 form's lane type, named where the baseline calls into that form.
using Avx2Quad = xsimd::batch<float, xsimd::sse4_2>;
#endif

inline float select (bool c, float a, float b) { return c ? a : b; }
inline Quad select (const QuadMask& c, const Quad& a, const Quad& b) { return xsimd::select (c, a, b); }

// std::min and std::max take the first argument unless the comparison says otherwise; so
// do these, lane by lane (signed zeros and NaNs come out as the scalar code gives them).
inline float minOf (float a, float b) { return b < a ? b : a; }
inline float maxOf (float a, float b) { return a < b ? b : a; }
#if defined(__aarch64__) || defined(_M_ARM64)
inline Quad minOf (const Quad& a, const Quad& b) { return xsimd::select (b < a, b, a); }
inline Quad maxOf (const Quad& a, const Quad& b) { return xsimd::select (a < b, b, a); }
#else
// minps (x, y) is x < y ? x : y and maxps (x, y) is x > y ? x : y, NaNs and equal values
// giving y: with the arguments swapped, exactly the scalar forms.
inline Quad minOf (const Quad& a, const Quad& b) { return _mm_min_ps (b, a); }
inline Quad maxOf (const Quad& a, const Quad& b) { return _mm_max_ps (b, a); }
#endif

// v < lo ? lo : (v > hi ? hi : v): with lo < hi the same as max (min (v, hi), lo) in the
// scalar forms' argument order, NaN passing through as the scalar form passes it.
inline float clampOf (float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline Quad clampOf (const Quad& v, const Quad& lo, const Quad& hi) { return maxOf (minOf (v, hi), lo); }

inline float absOf (float x) { return std::abs (x); }
#if defined(__aarch64__) || defined(_M_ARM64)
inline Quad absOf (const Quad& x) { return xsimd::abs (x); }
#else
// The sign bit cleared: x & 0x7fffffff, where the value in hand is the register written
// (andnps with a sign mask would write the mask, which then needs a copy of its own).
inline Quad absOf (const Quad& x) { return _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); }
#endif

inline float sqrtOf (float x) { return std::sqrt (x); }
inline Quad sqrtOf (const Quad& x) { return xsimd::sqrt (x); }

// Lane i of a value; the one lane of a float is the float.
inline float lane (float x, int) { return x; }
inline float lane (const Quad& x, int i) { return x.get ((std::size_t) i); }

// The two channels in lanes 0 and 1; lanes 2 and 3 repeat them and are never read.
// Built in registers: filling a buffer float by float and loading it whole would stall
// on the store forwarding.
inline Quad pair (float left, float right)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    const float32x2_t lr = vset_lane_f32 (right, vdup_n_f32 (left), 1);
    return vcombine_f32 (lr, lr);
#else
    const __m128 lr = _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right));
    return _mm_movelh_ps (lr, lr);
#endif
}

// Lanes 0 and 1 swapped (and 2 and 3): each channel sees the other.
inline Quad swapPairs (const Quad& x)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vrev64q_f32 (x);
#else
    return _mm_shuffle_ps (x, x, _MM_SHUFFLE (2, 3, 0, 1));
#endif
}

// `sum` plus the lanes of x as doubles, one by one in lane order: all four, or with
// `evenOnly` lanes 0 and 2. Each float converts to a double exactly, so this is the
// scalar form's sum of the lanes to the bit; SSE2 converts two lanes per instruction.
template <bool evenOnly>
inline double addLanesInOrder (double sum, const Quad& x)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    alignas (16) float v[4];
    x.store_aligned (v);
    for (int k = 0; k < 4; k += evenOnly ? 2 : 1)
        sum += (double) v[k];
#else
    const __m128d low = _mm_cvtps_pd (x), high = _mm_cvtps_pd (_mm_movehl_ps (x, x));
    sum += _mm_cvtsd_f64 (low);
    if constexpr (! evenOnly)
        sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (low, low));
    sum += _mm_cvtsd_f64 (high);
    if constexpr (! evenOnly)
        sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (high, high));
#endif
    return sum;
}

// Two channels' values as one value of the lane type (a float takes the first).
template <typename V> V fromChannels (float left, float right);
template <> inline float fromChannels<float> (float left, float) { return left; }
template <> inline Quad fromChannels<Quad> (float left, float right) { return pair (left, right); }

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

// A value into the floats of its lanes.
inline void storeLanes (float* p, float x) { *p = x; }
inline void storeLanes (float* p, const Quad& x) { x.store_aligned (p); }

// A per-channel value in lanes: with a float the value of `first`, with a Quad the
// channels in lanes 0 and 1 (`count` channels; with one, lane 1 repeats lane 0).
template <typename V> V channelsOf (const float (&perChannel)[2], int first, int count);
template <> inline float channelsOf<float> (const float (&v)[2], int first, int) { return v[first]; }
template <> inline Quad channelsOf<Quad> (const float (&v)[2], int, int count) { return pair (v[0], v[count > 1 ? 1 : 0]); }

inline void storeChannels (float x, float (&v)[2], int first, int) { v[first] = x; }
inline void storeChannels (const Quad& x, float (&v)[2], int, int count)
{
    for (int ch = 0; ch < count; ++ch)
        v[ch] = lane (x, ch);
}

// Serial filter chains in lanes: one stage's channel pair a step behind the stage before.
// Lanes 0 and 1 of `a` followed by lanes 0 and 1 of `b`.
inline Quad lowPairs (const Quad& a, const Quad& b)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vcombine_f32 (vget_low_f32 (a), vget_low_f32 (b));
#else
    return _mm_movelh_ps (a, b);
#endif
}

// Lanes 2 and 3 of `a` followed by lanes 2 and 3 of `b`.
inline Quad highPairs (const Quad& a, const Quad& b)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vcombine_f32 (vget_high_f32 (a), vget_high_f32 (b));
#else
    return _mm_movehl_ps (b, a);
#endif
}

// Two channel buffers as one buffer of pairs; with one channel, pass it twice. Four
// samples at a time: the channels' rows zipped into pairs, each pair repeated.
inline void join (const float* left, const float* right, Quad* out, int numSamples)
{
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        const Quad l = Quad::load_unaligned (left + i), r = Quad::load_unaligned (right + i);
        const Quad lo = xsimd::zip_lo (l, r), hi = xsimd::zip_hi (l, r);
        out[i] = lowPairs (lo, lo);
        out[i + 1] = highPairs (lo, lo);
        out[i + 2] = lowPairs (hi, hi);
        out[i + 3] = highPairs (hi, hi);
    }
    for (; i < numSamples; ++i)
        out[i] = pair (left[i], right[i]);
}

// Lanes 2 and 3 of `a` followed by lanes 0 and 1 of `b`.
inline Quad highLowPairs (const Quad& a, const Quad& b)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vcombine_f32 (vget_high_f32 (a), vget_low_f32 (b));
#else
    return _mm_shuffle_ps (a, b, _MM_SHUFFLE (1, 0, 3, 2));
#endif
}

// Lanes 0 and 1 into p[0] and p[1].
inline void storeLowPair (float* p, const Quad& x)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    vst1_f32 (p, vget_low_f32 (x));
#else
    _mm_storel_pi (reinterpret_cast<__m64*> (p), x);
#endif
}

// Lanes 2 and 3 into p[0] and p[1].
inline void storeHighPair (float* p, const Quad& x)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    vst1_f32 (p, vget_high_f32 (x));
#else
    _mm_storeh_pi (reinterpret_cast<__m64*> (p), x);
#endif
}

// Lanes 0 and 2 of `a` and then of `b`, and lanes 1 and 3 likewise: pairs of two channels
// back into the channels.
inline Quad evenLanes (const Quad& a, const Quad& b)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vuzp1q_f32 (a, b);
#else
    return _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
#endif
}

inline Quad oddLanes (const Quad& a, const Quad& b)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vuzp2q_f32 (a, b);
#else
    return _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
#endif
}

// Lanes 0 and 1 of `low` with lanes 2 and 3 of `high`.
inline Quad halves (const Quad& low, const Quad& high)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vcombine_f32 (vget_low_f32 (low), vget_high_f32 (high));
#else
    return _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 2, 1, 0));
#endif
}

// Four rows of four floats as their columns: column k holds lane k of r0, r1, r2 and r3.
inline void transpose (Quad& r0, Quad& r1, Quad& r2, Quad& r3)
{
    const Quad t0 = xsimd::zip_lo (r0, r1), t1 = xsimd::zip_hi (r0, r1);
    const Quad t2 = xsimd::zip_lo (r2, r3), t3 = xsimd::zip_hi (r2, r3);
    r0 = lowPairs (t0, t2);
    r1 = highPairs (t0, t2);
    r2 = lowPairs (t1, t3);
    r3 = highPairs (t1, t3);
}

// Both halves of a Quad from one channel pair: lanes 0 and 1, or lanes 2 and 3, twice.
inline Quad lowerPair (const Quad& x) { return lowPairs (x, x); }
inline Quad upperPair (const Quad& x) { return highPairs (x, x); }

// Two neighbouring floats from each of two places: a[0], a[1], b[0], b[1].
inline Quad loadPairs (const float* a, const float* b)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vcombine_f32 (vld1_f32 (a), vld1_f32 (b));
#else
    // Two-float loads of their own (movlps, movhps): the floats need no more than their own
    // alignment, where a load through a double would need eight bytes.
    return _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (a)), reinterpret_cast<const __m64*> (b));
#endif
}

// Pairs of neighbours taken apart: lanes 0 and 2 of x then of y into `even`, lanes 1 and 3
// into `odd`.
inline void splitNeighbours (const Quad& x, const Quad& y, Quad& even, Quad& odd)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    even = vuzp1q_f32 (x, y);
    odd = vuzp2q_f32 (x, y);
#else
    even = _mm_shuffle_ps (x, y, _MM_SHUFFLE (2, 0, 2, 0));
    odd = _mm_shuffle_ps (x, y, _MM_SHUFFLE (3, 1, 3, 1));
#endif
}

// Serial filter chains pipelined across lanes, and whole-slice tests four values at a time.
// Lanes 1-3 of `a` with lane 0 of `b`.
inline Quad withFirstOf (const Quad& a, const Quad& b)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vsetq_lane_f32 (vgetq_lane_f32 (b, 0), a, 0);
#else
    return _mm_move_ss (a, b);
#endif
}

// `x` in lane 0 and lanes 0-2 of `y` one lane up: the next inputs of a chain whose stage k
// runs in lane k, one sample behind stage k - 1, when `y` holds the stages' outputs.
inline Quad shiftIn (float x, const Quad& y)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vextq_f32 (vdupq_n_f32 (x), y, 3);
#else
    return _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (y), 4)), _mm_set_ss (x));
#endif
}

// A comparison's lanes as bits: lane i in bit i.
inline int laneBitsOf (const QuadMask& m)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    const uint32x4_t weights = { 1u, 2u, 4u, 8u };
    const uint32x4_t lanesSet = m;
    return (int) vaddvq_u32 (vandq_u32 (lanesSet, weights));
#else
    return _mm_movemask_ps (m);
#endif
}

// Whether every value compares equal to 0, as `x != 0.0f` is false for each: the values'
// bits ORed together, then one comparison. An element that is no zero or denormal puts
// exponent bits into the OR, so the OR compares unequal to 0 as that element does; with
// only zeros and denormals the OR is one of them too, and compares as they all do (a
// denormal equals 0 where denormals count as zero).
inline bool allZero (const float* x, int numSamples)
{
    Quad any (0.0f), more (0.0f);
    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
    {
        any = any | Quad::load_unaligned (x + i);
        more = more | Quad::load_unaligned (x + i + 4);
    }
    if (i + 4 <= numSamples)
    {
        any = any | Quad::load_unaligned (x + i);
        i += 4;
    }
    alignas (16) float rest[4] = {};
    for (int j = 0; i < numSamples; ++i, ++j)
        rest[j] = x[i];
    any = any | more | Quad::load_aligned (rest);
    return ! xsimd::any (xsimd::abs (any) != Quad (0.0f));
}

// Whether one or two channels (`right` null for one) hold +0 in every value, to the bit, as
// `HostSlice::zeros` tells.
inline bool allPositiveZero (const float* left, const float* right, int numSamples)
{
    const float* const other = right != nullptr ? right : left;
    QuadInt bits (0);
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
        bits = bits | xsimd::bitwise_cast<QuadInt> (Quad::load_unaligned (left + i))
             | xsimd::bitwise_cast<QuadInt> (Quad::load_unaligned (other + i));
    uint32_t restBits = 0;
    for (; i < numSamples; ++i)
    {
        uint32_t b[2];
        std::memcpy (&b[0], left + i, sizeof (float));
        std::memcpy (&b[1], other + i, sizeof (float));
        restBits |= b[0] | b[1];
    }
    return restBits == 0 && ! xsimd::any (bits != QuadInt (0));
}

// What the engine learns from the host's slice, in one pass over its channels.
struct HostSlice
{
    bool zeros;  // +0 in every value, to the bit (a -0 or a denormal is not): the host's
                 // silence, which every unit may take as a slice of zeros whatever the
                 // denormal mode
    bool usable; // `isUsableSignal` on every channel: every |x| at most 1e15, which no NaN passes
};

// Reads one or two channels (`right` null for one) four values at a time, and forms on the
// way the mono signal ((left + right) * 0.5, or left as it is) and the detector (the larger
// magnitude), as the one-by-one form gives them. Both are formed whatever the answer.
inline HostSlice readHostSlice (const float* left, const float* right, float* mono, float* detector, int numSamples)
{
    const Quad bound (1.0e15f);
    QuadInt bits (0);
    QuadMask usable = bound == bound;
    int i = 0;
    if (right != nullptr)
        for (; i + 4 <= numSamples; i += 4)
        {
            const Quad l = Quad::load_unaligned (left + i), r = Quad::load_unaligned (right + i);
            bits = bits | xsimd::bitwise_cast<QuadInt> (l) | xsimd::bitwise_cast<QuadInt> (r);
            const Quad magnitudeL = absOf (l), magnitudeR = absOf (r);
            usable = usable & (magnitudeL <= bound) & (magnitudeR <= bound);
            ((l + r) * Quad (0.5f)).store_unaligned (mono + i);
            maxOf (magnitudeL, magnitudeR).store_unaligned (detector + i);
        }
    else
        for (; i + 4 <= numSamples; i += 4)
        {
            const Quad l = Quad::load_unaligned (left + i);
            bits = bits | xsimd::bitwise_cast<QuadInt> (l);
            const Quad magnitude = absOf (l);
            usable = usable & (magnitude <= bound);
            l.store_unaligned (mono + i);
            magnitude.store_unaligned (detector + i);
        }

    uint32_t restBits = 0;
    bool restUsable = true;
    for (; i < numSamples; ++i)
    {
        const float l = left[i], r = right != nullptr ? right[i] : l;
        uint32_t b[2];
        std::memcpy (&b[0], &l, sizeof (float));
        std::memcpy (&b[1], &r, sizeof (float));
        restBits |= b[0] | b[1];
        restUsable = restUsable && isUsableSignal (&l, 1) && isUsableSignal (&r, 1);
        mono[i] = right != nullptr ? (l + r) * 0.5f : l;
        detector[i] = right != nullptr ? std::max (std::abs (l), std::abs (r)) : std::abs (l);
    }
    return { restBits == 0 && ! xsimd::any (bits != QuadInt (0)), restUsable && xsimd::all (usable) };
}

// Shuffles for serial recurrences held in lanes and read back four samples at a time.

// Lane k of four consecutive rows (one row per sample): what lane k held at each of the
// four samples, ready for the per-sample work four samples at once.
template <int k>
inline Quad column (const Quad& r0, const Quad& r1, const Quad& r2, const Quad& r3)
{
    static_assert (k >= 0 && k < 4, "four lanes");
#if defined(__aarch64__) || defined(_M_ARM64)
    return Quad { lane (r0, k), lane (r1, k), lane (r2, k), lane (r3, k) };
#else
    const __m128 a = k < 2 ? _mm_unpacklo_ps (r0, r1) : _mm_unpackhi_ps (r0, r1);
    const __m128 b = k < 2 ? _mm_unpacklo_ps (r2, r3) : _mm_unpackhi_ps (r2, r3);
    return (k & 1) == 0 ? _mm_movelh_ps (a, b) : _mm_movehl_ps (b, a);
#endif
}

// { x[a], x[b], y[c], y[d] }
template <int a, int b, int c, int d>
inline Quad pick (const Quad& x, const Quad& y)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return Quad { lane (x, a), lane (x, b), lane (y, c), lane (y, d) };
#else
    return _mm_shuffle_ps (x, y, _MM_SHUFFLE (d, c, b, a));
#endif
}

// { v, x[1], x[2], x[3] }
inline Quad withFirst (const Quad& x, float v)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vsetq_lane_f32 (v, x, 0);
#else
    return _mm_move_ss (x, _mm_set_ss (v));
#endif
}

// { before[3], x[0], x[1], x[2] }: four consecutive samples moved one sample later.
inline Quad previousSamples (const Quad& before, const Quad& x)
{
    return pick<0, 2, 1, 2> (pick<3, 3, 0, 0> (before, x), x);
}

// The bits of a mask as a value. With flip = a ^ b bit for bit, b ^ (bitsOf (m) & flip) is a
// where m is set and b elsewhere: a selection in two operations instead of three.
inline Quad bitsOf (const QuadMask& m)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vreinterpretq_f32_u32 (m);
#else
    return static_cast<__m128> (m);
#endif
}

// { *p, 0, 0, 0 }
inline Quad loadFirst (const float* p)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vsetq_lane_f32 (*p, vdupq_n_f32 (0.0f), 0);
#else
    return _mm_load_ss (p);
#endif
}

// x[0]
inline float first (const Quad& x)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vgetq_lane_f32 (x, 0);
#else
    return _mm_cvtss_f32 (x);
#endif
}

inline bool anyOf (bool c) { return c; }
inline bool anyOf (const QuadMask& c) { return xsimd::any (c); }

// Lane 0 to `left`, lane 1 to `right`.
inline void storePair (const Quad& x, float* left, float* right)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    vst1q_lane_f32 (left, x, 0);
    vst1q_lane_f32 (right, x, 1);
#else
    _mm_store_ss (left, x);
    _mm_store_ss (right, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
#endif
}
} // namespace lanes
