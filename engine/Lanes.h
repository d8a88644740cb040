#pragma once

#include "engine/Dsp.h"

#include <xsimd/xsimd.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Up to four filters on the same input, each giving its lowpass, highpass or bandpass:
// with `Quad` they tick together in the lanes of one filter; with `float` one by one.
enum class FilterOut { lowpass, highpass, bandpass };

template <typename V, FilterOut... Outs> struct ParallelFilters;

template <FilterOut... Outs>
struct ParallelFilters<float, Outs...>
{
    static constexpr int N = sizeof... (Outs);
    static constexpr FilterOut outs[N] = { Outs... };
    Svf* filters[N];
    Svf f[N];
    float w[N];

    explicit ParallelFilters (Svf* const (&fs)[N])
    {
        for (int n = 0; n < N; ++n)
        {
            filters[n] = fs[n];
            f[n] = *fs[n];
        }
    }

    // The weights change only between stretches: they are set once.
    void setWeights (const float (&weights)[N])
    {
        for (int n = 0; n < N; ++n)
            w[n] = weights[n];
    }

    // Each filter's output times its weight.
    void next (float x, float (&products)[N])
    {
        for (int n = 0; n < N; ++n)
        {
            const float y = outs[n] == FilterOut::lowpass ? f[n].lowpass (x)
                          : outs[n] == FilterOut::highpass ? f[n].highpass (x) : f[n].bandpass (x);
            products[n] = y * w[n];
        }
    }

    void store()
    {
        for (int n = 0; n < N; ++n)
            *filters[n] = f[n];
    }
};

template <FilterOut... Outs>
struct ParallelFilters<Quad, Outs...>
{
    static constexpr int N = sizeof... (Outs);
    static_assert (N <= 4, "four lanes");
    static constexpr FilterOut outs[N] = { Outs... };
    Svf* filters[N];
    SvfOf<Quad> f;
    QuadMask takeLowpass, takeHighpass;
    Quad w;

    explicit ParallelFilters (Svf* const (&fs)[N])
    {
        // Lanes without a filter have all-zero coefficients and stay at 0.
        alignas (16) float v[9][4] = {};
        alignas (16) float lp[4] = {}, hp[4] = {};
        for (int n = 0; n < N; ++n)
        {
            filters[n] = fs[n];
            const Svf& s = *fs[n];
            const float fields[9] = { s.a1, s.a2, s.a3, s.k, s.ic1eq, s.ic2eq, s.lp, s.bp, s.hp };
            for (int j = 0; j < 9; ++j)
                v[j][n] = fields[j];
            lp[n] = outs[n] == FilterOut::lowpass ? 1.0f : 0.0f;
            hp[n] = outs[n] == FilterOut::highpass ? 1.0f : 0.0f;
        }
        Quad* const fields[9] = { &f.a1, &f.a2, &f.a3, &f.k, &f.ic1eq, &f.ic2eq, &f.lp, &f.bp, &f.hp };
        for (int j = 0; j < 9; ++j)
            *fields[j] = Quad::load_aligned (v[j]);
        takeLowpass = Quad::load_aligned (lp) != Quad (0.0f);
        takeHighpass = Quad::load_aligned (hp) != Quad (0.0f);
    }

    void setWeights (const float (&weights)[N])
    {
        alignas (16) float v[4] = {};
        for (int n = 0; n < N; ++n)
            v[n] = weights[n];
        w = Quad::load_aligned (v);
    }

    void next (float x, float (&products)[N])
    {
        f.tick (Quad (x));
        const Quad y = xsimd::select (takeLowpass, f.lp, xsimd::select (takeHighpass, f.hp, f.k * f.bp));
        alignas (16) float p[4];
        (y * w).store_aligned (p);
        for (int n = 0; n < N; ++n)
            products[n] = p[n];
    }

    void store()
    {
        alignas (16) float v[5][4];
        f.ic1eq.store_aligned (v[0]);
        f.ic2eq.store_aligned (v[1]);
        f.lp.store_aligned (v[2]);
        f.bp.store_aligned (v[3]);
        f.hp.store_aligned (v[4]);
        for (int n = 0; n < N; ++n)
        {
            filters[n]->ic1eq = v[0][n];
            filters[n]->ic2eq = v[1][n];
            filters[n]->lp = v[2][n];
            filters[n]->bp = v[3][n];
            filters[n]->hp = v[4][n];
        }
    }
};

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

template <typename V> SvfOf<V> channelsOf (Svf (&perChannel)[2], int first, int count);
template <> inline Svf channelsOf<float> (Svf (&f)[2], int first, int) { return f[first]; }
template <> inline SvfOf<Quad> channelsOf<Quad> (Svf (&f)[2], int, int count) { return pairOf (f[0], f[count > 1 ? 1 : 0]); }

inline void storeChannels (const Svf& x, Svf (&f)[2], int first, int) { f[first] = x; }
inline void storeChannels (const SvfOf<Quad>& x, Svf (&f)[2], int, int count) { unpair (x, f[0], f[1], count); }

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

// Lanes 0 and 1 of `low` with lanes 2 and 3 of `high` (below, with the other moves
// between halves).
inline Quad halves (const Quad& low, const Quad& high);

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

// Four neighbouring fields of a filter as one value, from the field at `offset` on, and
// back: the copies compile to plain loads and stores of the filter's memory.
inline Quad fieldsOf (const Svf& f, std::size_t offset)
{
    alignas (16) float v[4];
    std::memcpy (v, reinterpret_cast<const char*> (&f) + offset, sizeof v);
    return Quad::load_aligned (v);
}

inline void storeFields (const Quad& x, Svf& f, std::size_t offset)
{
    alignas (16) float v[4];
    x.store_aligned (v);
    std::memcpy (reinterpret_cast<char*> (&f) + offset, v, sizeof v);
}

// Two stages of a chain for both channels as the lanes of one filter: the first stage in
// lanes 0 and 1, the second, fed one sample later, in lanes 2 and 3 (or any four filters,
// lane n holding the nth). Back with unstage, where one channel writes only its own filters.
inline SvfOf<Quad> stagesOf (const Svf& firstL, const Svf& firstR, const Svf& secondL, const Svf& secondR)
{
    // a1 a2 a3 k, then ic1eq ic2eq lp bp, each as four rows turned into columns; hp alone.
    constexpr std::size_t coefs = offsetof (Svf, a1), state = offsetof (Svf, ic1eq);
    static_assert (offsetof (Svf, k) == coefs + 3 * sizeof (float) && offsetof (Svf, bp) == state + 3 * sizeof (float),
                   "neighbouring fields");
    SvfOf<Quad> q;
    q.a1 = fieldsOf (firstL, coefs), q.a2 = fieldsOf (firstR, coefs), q.a3 = fieldsOf (secondL, coefs), q.k = fieldsOf (secondR, coefs);
    transpose (q.a1, q.a2, q.a3, q.k);
    q.ic1eq = fieldsOf (firstL, state), q.ic2eq = fieldsOf (firstR, state), q.lp = fieldsOf (secondL, state), q.bp = fieldsOf (secondR, state);
    transpose (q.ic1eq, q.ic2eq, q.lp, q.bp);
    q.hp = lowPairs (pair (firstL.hp, firstR.hp), pair (secondL.hp, secondR.hp));
    return q;
}

inline void unstage (const SvfOf<Quad>& q, Svf& firstL, Svf& firstR, Svf& secondL, Svf& secondR, int numChannels)
{
    Svf* const out[4] = { &firstL, &firstR, &secondL, &secondR };
    // Each filter's ic1eq ic2eq lp bp as one row; its coefficients are unchanged.
    Quad rows[4] = { q.ic1eq, q.ic2eq, q.lp, q.bp };
    transpose (rows[0], rows[1], rows[2], rows[3]);
    alignas (16) float hp[4];
    q.hp.store_aligned (hp);
    for (int n = 0; n < 4; ++n)
    {
        if ((n & 1) >= numChannels)
            continue;
        storeFields (rows[n], *out[n], offsetof (Svf, ic1eq));
        out[n]->hp = hp[n];
    }
}

// One tick of a two-stage filter at the edges of a slice, where a stage may have no sample
// yet (or no more): a stage that is off keeps its state as it was.
inline void tickStages (SvfOf<Quad>& f, const Quad& x, bool firstOn, bool secondOn)
{
    if (! firstOn && ! secondOn)
        return;
    const SvfOf<Quad> before = f;
    f.tick (x);
    if (firstOn && secondOn)
        return;
    // Lanes of the stage that ticked from the new state, the others from the old.
    auto keep = [firstOn] (const Quad& now, const Quad& was) { return firstOn ? halves (now, was) : halves (was, now); };
    f.ic1eq = keep (f.ic1eq, before.ic1eq);
    f.ic2eq = keep (f.ic2eq, before.ic2eq);
    f.lp = keep (f.lp, before.lp);
    f.bp = keep (f.bp, before.bp);
    f.hp = keep (f.hp, before.hp);
}

// A pipelined filter's output one and two steps back. A high-pass output comes last in its
// tick, later than the state the next tick waits on: a stage fed it two steps later finds
// it ready, and the steps keep the pace of the filters' own state.
struct TwoStepsBack
{
    Quad before, earlier;

    explicit TwoStepsBack (const Quad& x) : before (x), earlier (x) {}
    void push (const Quad& x)
    {
        earlier = before;
        before = x;
    }
};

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

// randUnipolar in every lane.
inline Quad unipolarOf (const QuadSeed& s)
{
    return xsimd::to_float (xsimd::bitwise_cast<xsimd::batch<int32_t, Arch>> (s >> 8)) * Quad (5.9604644775390625e-8f);
}

// floorToInt lane by lane, as a float (exact for values well inside the int range).
inline Quad floorOf (const Quad& x)
{
    const Quad truncated = xsimd::to_float (xsimd::to_int (x));
    return truncated - xsimd::select (x < truncated, Quad (1.0f), Quad (0.0f));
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

// Channel pairs with more than one register: random read-outs and choices on the lanes'
// generators, and moves between the two halves of a register.
inline float unipolarOf (uint32_t s) { return randUnipolar (s); }

inline bool anyOf (bool c) { return c; }
inline bool anyOf (const QuadMask& c) { return xsimd::any (c); }

inline uint32_t select (bool c, uint32_t a, uint32_t b) { return c ? a : b; }
inline QuadSeed select (const QuadMask& c, const QuadSeed& a, const QuadSeed& b)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return xsimd::select (QuadSeed::batch_bool_type (c.data), a, b); // both are uint32x4_t
#else
    return xsimd::select (QuadSeed::batch_bool_type (_mm_castps_si128 (c)), a, b);
#endif
}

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

// Lanes 0 and 1 of `low` with lanes 2 and 3 of `high`.
inline Quad halves (const Quad& low, const Quad& high)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return vcombine_f32 (vget_low_f32 (low), vget_high_f32 (high));
#else
    return _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 2, 1, 0));
#endif
}
} // namespace lanes
