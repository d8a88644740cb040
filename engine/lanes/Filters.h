#pragma once

#include "engine/lanes/Arithmetic.h"

// Filters in lanes: the same filter of both channels as one pair, parallel filters on one
// input, and the stages of serial chains pipelined across lanes.
namespace lanes
{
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

template <typename V> SvfOf<V> channelsOf (Svf (&perChannel)[2], int first, int count);
template <> inline Svf channelsOf<float> (Svf (&f)[2], int first, int) { return f[first]; }
template <> inline SvfOf<Quad> channelsOf<Quad> (Svf (&f)[2], int, int count) { return pairOf (f[0], f[count > 1 ? 1 : 0]); }

inline void storeChannels (const Svf& x, Svf (&f)[2], int first, int) { f[first] = x; }
inline void storeChannels (const SvfOf<Quad>& x, Svf (&f)[2], int, int count) { unpair (x, f[0], f[1], count); }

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
} // namespace lanes
