#pragma once

// The voices a stretch is rendered for, as the voice's files see them: their filters mixed
// one by one or in lanes, and their state and seeds gathered into lane values. For the
// voice's files only.

#include "engine/Voice.h"
#include "engine/lanes/SeedPairs.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

using lanes::FilterOut;
using lanes::Quad;
using lanes::QuadSeed;

// Up to four filters of a voice on the same input, mixed with their weights in order:
// (y0 w0 + y1 w1) + y2 w2 + ...
template <typename V, FilterOut... Outs>
struct FilterMix;

// One voice: the weighted outputs of its filters, ticked one by one or together in the lanes
// of one register, summed in order.
template <typename Filters>
struct OneVoiceMix : Filters
{
    using Filters::Filters;

    float mix (float x)
    {
        float p[Filters::N];
        this->next (x, p);
        float sum = p[0];
        for (int n = 1; n < Filters::N; ++n)
            sum += p[n];
        return sum;
    }
};

template <FilterOut... Outs>
struct FilterMix<float, Outs...> : OneVoiceMix<lanes::ParallelFilters<float, Outs...>>
{
    explicit FilterMix (Svf* const (&fs)[sizeof... (Outs)]) : OneVoiceMix<lanes::ParallelFilters<float, Outs...>> (fs) {}
};

template <FilterOut... Outs>
struct FilterMix<OneVoiceInLanes, Outs...> : OneVoiceMix<lanes::ParallelFilters<Quad, Outs...>>
{
    explicit FilterMix (Svf* const (&fs)[sizeof... (Outs)]) : OneVoiceMix<lanes::ParallelFilters<Quad, Outs...>> (fs) {}
};

// Both channels: filters 2r and 2r + 1 in register r, laid out (left 2r, right 2r,
// left 2r + 1, right 2r + 1); a last odd filter fills both halves of its register.
template <FilterOut... Outs>
struct FilterMix<Quad, Outs...>
{
    static constexpr int N = sizeof... (Outs);
    static constexpr int kRegisters = (N + 1) / 2;
    static constexpr FilterOut outs[N] = { Outs... };
    static_assert (N >= 2 && N <= 4, "two to four filters");

    Svf* filters[2][N];
    SvfOf<Quad> f[kRegisters];
    Quad w[kRegisters];

    static constexpr int low (int r) { return 2 * r; }
    static constexpr int high (int r) { return 2 * r + 1 < N ? 2 * r + 1 : 2 * r; }

    FilterMix (Svf* const (&left)[N], Svf* const (&right)[N])
    {
        for (int n = 0; n < N; ++n)
        {
            filters[0][n] = left[n];
            filters[1][n] = right[n];
        }
        // Each register's four filters as the lanes of one, their fields loaded whole and
        // turned into lanes.
        for (int r = 0; r < kRegisters; ++r)
            f[r] = lanes::stagesOf (*filters[0][low (r)], *filters[1][low (r)], *filters[0][high (r)], *filters[1][high (r)]);
    }

    // Each half's band-pass gain and weight repeated in both halves, for two samples at once.
    Quad lowGain[kRegisters], highGain[kRegisters], lowWeight[kRegisters], highWeight[kRegisters];

    void setWeights (const Quad (&weights)[N])
    {
        for (int r = 0; r < kRegisters; ++r)
        {
            w[r] = lanes::halves (weights[low (r)], weights[high (r)]);
            lowGain[r] = lanes::lowerPair (f[r].k);
            highGain[r] = lanes::upperPair (f[r].k);
            lowWeight[r] = lanes::lowerPair (w[r]);
            highWeight[r] = lanes::upperPair (w[r]);
        }
    }

    static Quad output (const SvfOf<Quad>& s, FilterOut o)
    {
        return o == FilterOut::lowpass ? s.lp : o == FilterOut::highpass ? s.hp : s.k * s.bp;
    }

    // A register's outputs after one tick, kept while the next tick runs.
    struct Outputs
    {
        Quad lp, bp, hp;
    };

    template <int r>
    Outputs outputs() const { return { f[r].lp, f[r].bp, f[r].hp }; }

    template <typename S>
    static Quad raw (const S& s, FilterOut o)
    {
        return o == FilterOut::lowpass ? s.lp : o == FilterOut::highpass ? s.hp : s.bp;
    }

    // Two samples' raw outputs of one filter side by side, as its output times its weight:
    // k, w repeat the filter's pair in both halves.
    static Quad joinedTerm (const Quad& y, const Quad& k, const Quad& w, FilterOut o)
    {
        return (o == FilterOut::bandpass ? k * y : y) * w;
    }

    // The terms of the low and high halves' filters of register r for the sample before
    // (`first`) and the last tick.
    template <int r>
    Quad lowTerm (const Outputs& first) const
    {
        constexpr FilterOut o = outs[low (r)];
        return joinedTerm (lanes::lowPairs (raw (first, o), raw (f[r], o)), lowGain[r], lowWeight[r], o);
    }
    template <int r>
    Quad highTerm (const Outputs& first) const
    {
        constexpr FilterOut o = outs[high (r)];
        return joinedTerm (lanes::highPairs (raw (first, o), raw (f[r], o)), highGain[r], highWeight[r], o);
    }

    template <int r>
    void tick (const Quad& x)
    {
        if constexpr (readsHighpass (r))
            f[r].tick (x);
        else
            f[r].tickWithoutHighpass (x);
    }

    // Registers read only as low- and band-pass skip the high-pass output in each tick
    // and make it once for the last tick, when the state is stored: it feeds nothing else.
    static constexpr bool readsHighpass (int r)
    {
        return outs[low (r)] == FilterOut::highpass || outs[high (r)] == FilterOut::highpass;
    }

    Quad lastIn = 0.0f; // the last input, for that high-pass output

    template <int r>
    Quad weighted (const Quad& x)
    {
        tick<r> (x);
        if constexpr (outs[low (r)] == outs[high (r)])
            return output (f[r], outs[low (r)]) * w[r];
        else
            return lanes::halves (output (f[r], outs[low (r)]), output (f[r], outs[high (r)])) * w[r];
    }

    // The mix of each channel in lanes 0 and 1; lanes 2 and 3 are not read.
    Quad mix (const Quad& x)
    {
        lastIn = x;
        const Quad p0 = weighted<0> (x);
        Quad sum = p0 + lanes::upperPair (p0);
        if constexpr (kRegisters > 1)
        {
            const Quad p1 = weighted<kRegisters - 1> (x);
            sum += p1;
            if constexpr (N > 3)
                sum += lanes::upperPair (p1);
        }
        return sum;
    }

    // Two samples' mixes at once, from inputs x0 and then x1: the first's in lanes 0 and 1,
    // the second's in lanes 2 and 3. Each lane forms the same outputs, products and sums in
    // the same order as `mix`; the two samples' outputs are joined first, so that each
    // filter's gain and weight multiply both samples at once.
    Quad mixTwo (const Quad& x0, const Quad& x1)
    {
        // One register's two ticks after the other's: fewer values held at once.
        lastIn = x1;
        tick<0> (x0);
        const Outputs first0 = outputs<0>();
        tick<0> (x1);
        Quad sum = lowTerm<0> (first0) + highTerm<0> (first0);
        if constexpr (kRegisters > 1)
        {
            constexpr int r = kRegisters - 1;
            tick<r> (x0);
            const Outputs first1 = outputs<r>();
            tick<r> (x1);
            if constexpr (low (r) == high (r)) // one filter in both halves: its halves of each sample
            {
                sum += joinedTerm (lanes::halves (raw (first1, outs[low (r)]), raw (f[r], outs[low (r)])), f[r].k, w[r], outs[low (r)]);
            }
            else
            {
                sum += lowTerm<r> (first1);
                sum += highTerm<r> (first1);
            }
        }
        return sum;
    }

    void store()
    {
        for (int r = 0; r < kRegisters; ++r)
        {
            if (! readsHighpass (r)) // as the tick would have made it
                f[r].makeHighpass (lastIn);
            // A last odd filter fills both halves alike and is written twice with the same values.
            lanes::unstage (f[r], *filters[0][low (r)], *filters[1][low (r)], *filters[0][high (r)], *filters[1][high (r)], 2);
        }
    }
};

// Both channels' pink filters with two of the six one-poles to a register, (b0, b1), (b2, b3)
// and (b4, b5), each half one channel pair: one multiply-add steps two of them. The input
// repeats its pair in lanes 2 and 3. b5 steps as -0.7616 b5 + (-0.016898) w, which has the
// bits of -0.7616 b5 - 0.016898 w: a negated product is exact, and adding a negated value
// is subtracting it.
struct PairedPink
{
    Quad b01, b23, b45, b6;

    // The six one-poles one step on, driven by w.
    void step (const Quad& w)
    {
        b01 = Quad { 0.99886f, 0.99886f, 0.99332f, 0.99332f } * b01 + Quad { 0.0555179f, 0.0555179f, 0.0750759f, 0.0750759f } * w;
        b23 = Quad { 0.969f, 0.969f, 0.8665f, 0.8665f } * b23 + Quad { 0.153852f, 0.153852f, 0.3104856f, 0.3104856f } * w;
        b45 = Quad { 0.55f, 0.55f, -0.7616f, -0.7616f } * b45 + Quad { 0.5329522f, 0.5329522f, -0.016898f, -0.016898f } * w;
    }

    Quad next (const Quad& w)
    {
        step (w);
        // b0 + b1 + ... + b6 in that order, in lanes 0 and 1, then repeated in 2 and 3.
        Quad sum = b01 + lanes::upperPair (b01);
        sum += b23;
        sum += lanes::upperPair (b23);
        sum += b45;
        sum += lanes::upperPair (b45);
        sum += b6;
        sum += 0.5362f * w;
        b6 = 0.115926f * w;
        return lanes::lowerPair (sum * 0.11f);
    }

    // Two samples from the draws w0 and then w1, with the same sums in each lane as `next`:
    // the first's in lanes 0 and 1, the second's in lanes 2 and 3. `m` holds 0.115926 w of the
    // last two draws and takes the place of b6 between calls (lanes 2 and 3 the last draw's,
    // as b6 repeats its pair); `b6` is set from it once the calls are over (`settle`).
    Quad nextTwo (const Quad& w0, const Quad& w1, Quad& m)
    {
        step (w0);
        const Quad first01 = b01, first23 = b23, first45 = b45;
        step (w1);
        const Quad w = lanes::lowPairs (w0, w1);
        const Quad before = m;
        m = 0.115926f * w;
        Quad sum = lanes::lowPairs (first01, b01) + lanes::highPairs (first01, b01);
        sum += lanes::lowPairs (first23, b23);
        sum += lanes::highPairs (first23, b23);
        sum += lanes::lowPairs (first45, b45);
        sum += lanes::highPairs (first45, b45);
        sum += lanes::highLowPairs (before, m); // b6 of each sample: 0.115926 w of the draw before
        sum += 0.5362f * w;
        return sum * 0.11f;
    }

    void settle (const Quad& m) { b6 = lanes::upperPair (m); }
};

// One voice on one lane: its own state, as it is.
template <>
struct VoiceLanes<float>
{
    using Value = float;
    using Out = float* PLUMO_RESTRICT;
    using Seed = uint32_t;
    AirVoice& voice;

    template <typename F>
    void each (F&& f) const { f (voice); }
    // Each voice with the one before it, whose filters may have its settings.
    template <typename F>
    void eachWithTwin (F&& f) const { f (voice, nullptr); }
    int kind() const { return voice.kind; }
    float get (float AirVoice::*field) const { return voice.*field; }
    void put (float AirVoice::*field, float x) const { voice.*field = x; }
    uint32_t seed() const { return voice.seed; }
    void putSeed (uint32_t s) const { voice.seed = s; }
    Svf filter (Svf AirVoice::*f) const { return voice.*f; }
    void putFilter (Svf AirVoice::*f, const Svf& x) const { voice.*f = x; }
    AirVoice::PinkNoise pink() const { return voice.pinkState; }
    void putPink (const AirVoice::PinkNoise& p) const { voice.pinkState = p; }
    float grainDecay (uint32_t r) const { return voice.grainDecays[r & 3]; }

    template <FilterOut... Outs, typename... Members>
    FilterMix<float, Outs...> filters (Members... members) const
    {
        Svf* const fs[] = { &(voice.*members)... };
        return FilterMix<float, Outs...> (fs);
    }
};

// One voice on one lane but for its parallel filters, which tick together in the lanes of a
// register.
template <>
struct VoiceLanes<OneVoiceInLanes> : VoiceLanes<float>
{
    template <FilterOut... Outs, typename... Members>
    FilterMix<OneVoiceInLanes, Outs...> filters (Members... members) const
    {
        Svf* const fs[] = { &(voice.*members)... };
        return FilterMix<OneVoiceInLanes, Outs...> (fs);
    }
};

// The two channels' voices in lanes 0 and 1 of pairs (lanes 2 and 3 repeat them).
template <>
struct VoiceLanes<Quad>
{
    using Value = Quad;

    // Where the pairs go: lane 0 to the left channel's samples, lane 1 to the right's.
    struct Out
    {
        float* left;
        float* right;

        struct Sample
        {
            float* left;
            float* right;
            void operator= (const Quad& x) const { lanes::storePair (x, left, right); }
        };

        Sample operator[] (int i) const { return { left + i, right + i }; }
        Out operator+ (int i) const { return { left + i, right + i }; }

        // Samples i and i + 1 at once: each channel's two side by side in one half. Stored
        // as floats, which the compiler joins into two-float stores: the two-float store
        // intrinsics write through a type that may alias anything, and with them the
        // compiler kept all the loop's state in memory too, storing it in every pass.
        void two (int i, const Quad& first, const Quad& second) const
        {
            const Quad channels = xsimd::zip_lo (first, second);
            left[i] = lanes::lane (channels, 0);
            left[i + 1] = lanes::lane (channels, 1);
            right[i] = lanes::lane (channels, 2);
            right[i + 1] = lanes::lane (channels, 3);
        }

        // Samples i and i + 1 from one value: lanes 0 and 1 the first sample's pair, lanes 2
        // and 3 the second's.
        void both (int i, const Quad& x) const
        {
            const Quad channels = lanes::pick<0, 2, 1, 3> (x, x);
            left[i] = lanes::lane (channels, 0);
            left[i + 1] = lanes::lane (channels, 1);
            right[i] = lanes::lane (channels, 2);
            right[i + 1] = lanes::lane (channels, 3);
        }
    };

    // The generators step in general-purpose registers (engine/lanes/SeedPairs.h).
    using Seed = lanes::SeedPair;
    AirVoice* voices[2];

    template <typename F>
    void each (F&& f) const
    {
        for (int c = 0; c < 2; ++c)
            f (*voices[c]);
    }
    template <typename F>
    void eachWithTwin (F&& f) const
    {
        f (*voices[0], nullptr);
        f (*voices[1], voices[0]);
    }
    int kind() const { return voices[0]->kind; }
    Quad get (float AirVoice::*field) const { return lanes::pair (voices[0]->*field, voices[1]->*field); }
    void put (float AirVoice::*field, const Quad& x) const
    {
        for (int c = 0; c < 2; ++c)
            voices[c]->*field = lanes::lane (x, c);
    }
    lanes::SeedPair seed() const { return { voices[0]->seed, voices[1]->seed }; }
    void putSeed (const lanes::SeedPair& s) const
    {
        voices[0]->seed = s.left;
        voices[1]->seed = s.right;
    }
    // Lanes 2 and 3 repeat the pair, as everywhere: they are written back with the same values.
    SvfOf<Quad> filter (Svf AirVoice::*f) const
    {
        return lanes::stagesOf (voices[0]->*f, voices[1]->*f, voices[0]->*f, voices[1]->*f);
    }
    void putFilter (Svf AirVoice::*f, const SvfOf<Quad>& x) const
    {
        lanes::unstage (x, voices[0]->*f, voices[1]->*f, voices[0]->*f, voices[1]->*f, 2);
    }

    // The pink filters' first four one-poles of each channel are loaded and stored whole and
    // turned into pairs, the last three one by one.
    static_assert (offsetof (AirVoice::PinkNoise, b1) == sizeof (float) && offsetof (AirVoice::PinkNoise, b2) == 2 * sizeof (float)
                       && offsetof (AirVoice::PinkNoise, b3) == 3 * sizeof (float),
                   "neighbouring one-poles");

    PairedPink pink() const
    {
        const AirVoice::PinkNoise& l = voices[0]->pinkState;
        const AirVoice::PinkNoise& r = voices[1]->pinkState;
        alignas (16) float v[2][4];
        std::memcpy (v[0], &l.b0, sizeof v[0]);
        std::memcpy (v[1], &r.b0, sizeof v[1]);
        const Quad left = Quad::load_aligned (v[0]), right = Quad::load_aligned (v[1]);
        PairedPink p;
        p.b01 = xsimd::zip_lo (left, right);
        p.b23 = xsimd::zip_hi (left, right);
        p.b45 = lanes::lowPairs (lanes::pair (l.b4, r.b4), lanes::pair (l.b5, r.b5));
        p.b6 = lanes::pair (l.b6, r.b6);
        return p;
    }
    void putPink (const PairedPink& p) const
    {
        alignas (16) float v[2][4];
        lanes::evenLanes (p.b01, p.b23).store_aligned (v[0]);
        lanes::oddLanes (p.b01, p.b23).store_aligned (v[1]);
        for (int c = 0; c < 2; ++c)
        {
            AirVoice::PinkNoise& s = voices[c]->pinkState;
            std::memcpy (&s.b0, v[c], sizeof v[c]);
            s.b4 = lanes::lane (p.b45, c);
            s.b5 = lanes::lane (p.b45, 2 + c);
            s.b6 = lanes::lane (p.b6, c);
        }
    }

    Quad grainDecay (const QuadSeed& r) const
    {
        alignas (16) uint32_t k[4];
        (r & QuadSeed (3u)).store_aligned (k);
        return Quad { voices[0]->grainDecays[k[0]], voices[1]->grainDecays[k[1]],
                      voices[0]->grainDecays[k[2]], voices[1]->grainDecays[k[3]] };
    }

    template <FilterOut... Outs, typename... Members>
    FilterMix<Quad, Outs...> filters (Members... members) const
    {
        Svf* const left[] = { &(voices[0]->*members)... };
        Svf* const right[] = { &(voices[1]->*members)... };
        return FilterMix<Quad, Outs...> (left, right);
    }
};
