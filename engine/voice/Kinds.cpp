// The nine voice kinds' sample loops, each for one voice, one voice with its filters in
// lanes, or both channels' voices in the lanes of pairs.
#include "engine/voice/VoiceLanes.h"

#include <cmath>

namespace
{
// The 24 bits of a uniform draw, m = 0 ... 2^24 - 1, as a float (exact): the uniform value
// is m x 2^-24.
inline float drawBitsOf (uint32_t s) { return (float) (s >> 8); }
inline Quad drawBitsOf (const QuadSeed& s)
{
    return xsimd::to_float (xsimd::bitwise_cast<xsimd::batch<int32_t, lanes::Arch>> (s >> 8));
}

// The draw's 32 bits as a signed integer, as a float: the bipolar uniform value is that times
// 2^-31.
inline float signedBitsOf (uint32_t s) { return (float) (int32_t) s; }
inline Quad signedBitsOf (const QuadSeed& s)
{
    return xsimd::to_float (xsimd::bitwise_cast<xsimd::batch<int32_t, lanes::Arch>> (s));
}

// The noise voices' unit-variance white noise is the bipolar value times 1.7320508 (the square
// root of 3): (m x 2^-31) x 1.7320508, for the draw's bits m as a float. Scaling by a power of
// two is exact and m x 2^-31 is 0 or at least 2^-31, so both products are the one rounding of
// the same real number, and one multiplication by 1.7320508 x 2^-31 (exact too) gives it.
constexpr float kNoiseScale = 1.7320508f * 4.656612873077393e-10f;

// An event rate per sample, scaled for `randomEvent`.
template <typename V>
V eventThreshold (const V& rate)
{
    return rate * 16777216.0f; // 2^24
}

// A random event (burst or particle): when the rate beats a uniform draw, `fire (t, on)`
// draws what the event needs from a copy t of the random state and takes it where `on` is
// set; the lanes without the event keep their state and values. `threshold` is the rate
// times 2^24 (`eventThreshold`), compared with the draw's 24 bits m: rate > m x 2^-24 holds
// exactly when rate x 2^24 > m, since scaling by a power of two is exact and keeps the
// order (a denormal rate that the flush reads as 0 is 0 in both forms, a rate too large to
// scale becomes infinity, above every m as it was above every draw, NaN is above nothing),
// and it saves the scaling of the draw in every sample.
template <typename V, typename Seed, typename Fire>
void randomEvent (Seed& s, const V& threshold, Fire&& fire)
{
    const auto r = lanes::nextRandomOf (s);
    const auto on = threshold > drawBitsOf (r);
    if (lanes::anyOf (on))
    {
        Seed t = s;
        fire (t, on);
        s = lanes::select (on, t, s);
    }
}

// A stretch's samples, each from `step`. Pairs of both channels go out two samples at a
// time, each channel's two side by side: three instructions for two samples instead of six.
template <typename Out, typename Step>
PLUMO_ALWAYS_INLINE void eachSample (Out out, int n, Step&& step)
{
    int i = 0;
    if constexpr (std::is_same_v<Out, VoiceLanes<Quad>::Out>)
        for (; i + 2 <= n; i += 2)
        {
            const Quad first = step();
            out.two (i, first, step());
        }
    for (; i < n; ++i)
        out[i] = step();
}

// Both channels' pairs two samples a pass, for a kind whose random draws and what they drive
// come before filters that nothing feeds back from: `draw` makes the next pass's filter
// inputs while `render` turns the last pass's into the pass's two samples (lanes 0 and 1 the
// first's, 2 and 3 the second's), so that the long chain from the draws to the filters'
// inputs overlaps the filters' own recursions. Every draw is made in the same order as one
// sample at a time, and no draw is made beyond the pairs. Returns the samples made: an odd
// last one is left to the caller.
template <typename Draw, typename Render>
PLUMO_ALWAYS_INLINE int eachPairDrawnAhead (VoiceLanes<Quad>::Out out, int n, Draw&& draw, Render&& render)
{
    int i = 0;
    if (n >= 2)
    {
        auto drawn = draw();
        for (; i + 4 <= n; i += 2)
        {
            const auto next = draw();
            out.both (i, render (drawn));
            drawn = next;
        }
        out.both (i, render (drawn));
        i += 2;
    }
    return i;
}
} // namespace

namespace
{
// One kind's stretch, a function of its own: the compiler's choice of registers for one
// kind's loop then does not depend on the other kinds' loops.
template <int kind, typename L>
PLUMO_NOINLINE void renderKind (const VoiceLanes<L>& v, typename VoiceLanes<L>::Out out, int n)
{
    using V = typename VoiceLanes<L>::Value;
    using lanes::bipolarOf;
    using lanes::maxOf;
    using lanes::nextRandomOf;
    using lanes::select;
    using lanes::unipolarOf;
    using Seed = typename VoiceLanes<L>::Seed;
    auto noise = [] (Seed& state) { return signedBitsOf (nextRandomOf (state)) * kNoiseScale; };

    Seed s = v.seed();
    const V dep = v.get (&AirVoice::depth);

    if constexpr (kind == white)
    {
        eachSample (out, n, [&] { return noise (s); });
    }
    else if constexpr (kind == pink)
    {
        auto p = v.pink();
        auto one = [&] { return 3.0f * p.next (bipolarOf (nextRandomOf (s))); };
        if constexpr (std::is_same_v<L, Quad>)
        {
            Quad m = p.b6;
            int done = 0;
            for (; done + 2 <= n; done += 2)
            {
                const Quad w0 = bipolarOf (nextRandomOf (s));
                out.both (done, 3.0f * p.nextTwo (w0, bipolarOf (nextRandomOf (s)), m));
            }
            p.settle (m);
            if (done < n)
                out[done] = one();
        }
        else
        {
            eachSample (out, n, one);
        }
        v.putPink (p);
    }
    else if constexpr (kind == hiss)
    {
        auto f = v.template filters<FilterOut::highpass, FilterOut::bandpass, FilterOut::bandpass> (
            &AirVoice::filterA, &AirVoice::filterC, &AirVoice::filterD);
        f.setWeights ({ V (0.7f), v.get (&AirVoice::gainC), v.get (&AirVoice::gainD) });
        V burst = v.get (&AirVoice::burstEnv);
        const V rate = eventThreshold (v.get (&AirVoice::burstRate)), decay = v.get (&AirVoice::burstDecay), b = v.get (&AirVoice::base);
        // (2 burst) dep as burst (2 dep): doubling is exact (the depth is at most 1, the burst
        // at most 1.6), so both are the one rounding of the same product 2 burst dep. Where
        // that product falls below the normal range it is flushed or kept alike; a burst too
        // small for 2 burst to be normal gives a product smaller still, flushed in both.
        const V twoDepths = 2.0f * dep;
        eachSample (out, n, [&]
        {
            const V x = noise (s);
            randomEvent (s, rate, [&] (Seed& t, const auto& on) { burst = select (on, unipolarOf (nextRandomOf (t)) + 0.6f, burst); });
            burst *= decay;
            return f.mix (x) * (burst * twoDepths + b) * 0.52f;
        });
        f.store();
        v.put (&AirVoice::burstEnv, burst);
    }
    else if constexpr (kind == breath)
    {
        auto f = v.template filters<FilterOut::lowpass, FilterOut::bandpass, FilterOut::bandpass> (
            &AirVoice::filterB, &AirVoice::filterC, &AirVoice::filterD);
        f.setWeights ({ V (0.25f), V (1.3f), V (1.4f) });
        auto p = v.pink();
        const V b = v.get (&AirVoice::base);
        auto one = [&]
        {
            const V x = 3.0f * p.next (bipolarOf (nextRandomOf (s)));
            return f.mix (x) * b * 1.6f;
        };
        if constexpr (std::is_same_v<L, Quad>)
        {
            Quad m = p.b6;
            const int done = eachPairDrawnAhead (out, n, [&]
            {
                const Quad w0 = bipolarOf (nextRandomOf (s));
                return 3.0f * p.nextTwo (w0, bipolarOf (nextRandomOf (s)), m);
            },
            [&] (const Quad& x) { return f.mixTwo (lanes::lowerPair (x), lanes::upperPair (x)) * b * 1.6f; });
            p.settle (m);
            if (done < n)
                out[done] = one();
        }
        else
        {
            eachSample (out, n, one);
        }
        f.store();
        v.putPink (p);
    }
    else if constexpr (kind == flute)
    {
        auto f = v.template filters<FilterOut::bandpass, FilterOut::bandpass, FilterOut::bandpass> (
            &AirVoice::filterC, &AirVoice::filterD, &AirVoice::filterE);
        f.setWeights ({ V (1.6f), V (1.2f), V (0.8f) });
        auto p = v.pink();
        const V b = v.get (&AirVoice::base);
        auto one = [&]
        {
            const V w = noise (s); // drawn before the pink noise
            const V x = w + 2.0f * p.next (bipolarOf (nextRandomOf (s)));
            return (f.mix (x) + x * 0.08f) * b;
        };
        if constexpr (std::is_same_v<L, Quad>)
        {
            Quad m = p.b6;
            const int done = eachPairDrawnAhead (out, n, [&]
            {
                const Quad w0 = noise (s);
                const Quad u0 = bipolarOf (nextRandomOf (s));
                const Quad w1 = noise (s);
                return lanes::lowPairs (w0, w1) + 2.0f * p.nextTwo (u0, bipolarOf (nextRandomOf (s)), m);
            },
            [&] (const Quad& x) { return (f.mixTwo (lanes::lowerPair (x), lanes::upperPair (x)) + x * 0.08f) * b; });
            p.settle (m);
            if (done < n)
                out[done] = one();
        }
        else
        {
            eachSample (out, n, one);
        }
        f.store();
        v.putPink (p);
    }
    else if constexpr (kind == sand)
    {
        auto A = v.filter (&AirVoice::filterA);
        V env = v.get (&AirVoice::particleEnv), decay = v.get (&AirVoice::particleDecay);
        const V rate = eventThreshold (v.get (&AirVoice::particleRate));
        eachSample (out, n, [&]
        {
            randomEvent (s, rate, [&] (Seed& t, const auto& on)
            {
                // Particle sizes skewed towards small grains, each with one of four decays.
                const V d = unipolarOf (nextRandomOf (t));
                env = select (on, maxOf (env, 2.2f * d * d * d + 0.25f), env);
                decay = select (on, v.grainDecay (nextRandomOf (t)), decay);
            });
            env *= decay;
            return A.highpass (noise (s) * env) * 2.4f;
        });
        v.putFilter (&AirVoice::filterA, A);
        v.put (&AirVoice::particleEnv, env);
        v.put (&AirVoice::particleDecay, decay);
    }
    else if constexpr (kind == waves)
    {
        auto A = v.filter (&AirVoice::filterA);
        auto B = v.filter (&AirVoice::filterB);
        V env = v.get (&AirVoice::particleEnv);
        const V rate = eventThreshold (v.get (&AirVoice::particleRate)), decay = v.get (&AirVoice::foamDecay), b = v.get (&AirVoice::base);
        eachSample (out, n, [&]
        {
            randomEvent (s, rate, [&] (Seed& t, const auto& on) { env = select (on, maxOf (env, 1.4f * unipolarOf (nextRandomOf (t)) + 0.4f), env); });
            env *= decay;
            const V x = noise (s);
            return x * env * dep * 1.2f + A.highpass (B.lowpass (x)) * b * 1.5f;
        });
        v.putFilter (&AirVoice::filterA, A);
        v.putFilter (&AirVoice::filterB, B);
        v.put (&AirVoice::particleEnv, env);
    }
    else if constexpr (kind == wind)
    {
        auto f = v.template filters<FilterOut::bandpass, FilterOut::bandpass> (&AirVoice::filterC, &AirVoice::filterD);
        f.setWeights ({ V (1.5f), V (0.6f) });
        const V b = v.get (&AirVoice::base);
        eachSample (out, n, [&]
        {
            const V x = noise (s);
            return f.mix (x) * b * 2.0f;
        });
        f.store();
    }
    else if constexpr (kind == rustle)
    {
        auto A = v.filter (&AirVoice::filterA);
        V env = v.get (&AirVoice::particleEnv);
        const V rate = eventThreshold (v.get (&AirVoice::particleRate)), decay = v.get (&AirVoice::foamDecay);
        eachSample (out, n, [&]
        {
            randomEvent (s, rate, [&] (Seed& t, const auto& on) { env = select (on, maxOf (env, 1.6f * unipolarOf (nextRandomOf (t)) + 0.4f), env); });
            env *= decay;
            return A.highpass (noise (s) * env) * 2.2f;
        });
        v.putFilter (&AirVoice::filterA, A);
        v.put (&AirVoice::particleEnv, env);
    }
    else
    {
        eachSample (out, n, [] { return V (0.0f); });
    }

    v.putSeed (s);
}
} // namespace

template <typename L>
void AirVoice::renderStretch (const VoiceLanes<L>& v, typename VoiceLanes<L>::Out out, int n)
{
    switch (v.kind())
    {
        case white: renderKind<white> (v, out, n); break;
        case pink: renderKind<pink> (v, out, n); break;
        case hiss: renderKind<hiss> (v, out, n); break;
        case breath: renderKind<breath> (v, out, n); break;
        case flute: renderKind<flute> (v, out, n); break;
        case sand: renderKind<sand> (v, out, n); break;
        case waves: renderKind<waves> (v, out, n); break;
        case wind: renderKind<wind> (v, out, n); break;
        case rustle: renderKind<rustle> (v, out, n); break;
        default: renderKind<-1> (v, out, n); break;
    }
}

template void AirVoice::renderStretch<float> (const VoiceLanes<float>&, VoiceLanes<float>::Out, int);
template void AirVoice::renderStretch<OneVoiceInLanes> (const VoiceLanes<OneVoiceInLanes>&, VoiceLanes<OneVoiceInLanes>::Out, int);
template void AirVoice::renderStretch<Quad> (const VoiceLanes<Quad>&, VoiceLanes<Quad>::Out, int);
