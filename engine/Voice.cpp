#include "engine/Voice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace
{
struct WalkRates
{
    float fast, mid, slow;
};

// Rates of the three walks per voice kind, in Hz at speed 1.
constexpr WalkRates kWalkRates[9] = {
    { 30.0f, 3.0f, 0.5f },   // white
    { 30.0f, 3.0f, 0.5f },   // pink
    { 47.0f, 9.0f, 0.9f },   // hiss
    { 28.0f, 2.6f, 0.4f },   // breath
    { 38.0f, 5.0f, 0.6f },   // flute
    { 20.0f, 0.35f, 0.12f }, // sand
    { 12.0f, 0.5f, 0.08f },  // waves
    { 6.0f, 0.9f, 0.28f },   // wind
    { 30.0f, 3.0f, 0.5f },   // rustle
};

constexpr int kControlInterval = 32;
} // namespace

void AirVoice::prepare (double rate)
{
    sampleRate = rate;
    for (int i = 0; i < 5; ++i)
        tunedHz[i] = tunedQ[i] = -1.0f; // set at the old rate
    for (int i = 0; i < 4; ++i) // particle decays of 0.15, 0.5, 0.85 and 1.2 ms
        grainDecays[i] = (float) std::exp (-1.0 / ((0.00015 + 0.00035 * i) * rate));
    burstDecay = foamDecay = (float) std::exp (-1.0 / (0.004 * rate));
    configure (kind, depth, speed);
    reset();
}

void AirVoice::configure (int newKind, float newDepth, float newSpeed)
{
    kind = newKind;
    depth = clampValue (newDepth, 0.0f, 1.0f);
    speed = std::max (newSpeed, 0.05f);

    if (kind >= 0 && kind <= 8)
    {
        const double tickRate = sampleRate / kControlInterval;
        const auto& r = kWalkRates[kind];
        walkFast.configure (std::max (0.01, (double) (speed * r.fast)), tickRate);
        walkMid.configure (std::max (0.01, (double) (speed * r.mid)), tickRate);
        walkSlow.configure (std::max (0.01, (double) (speed * r.slow)), tickRate);
    }

    controlCountdown = 0;
}

void AirVoice::reset()
{
    pinkState = PinkNoise();
    filterA.clear();
    filterB.clear();
    filterC.clear();
    filterD.clear();
    filterE.clear();
    burstEnv = 0.0f;
    particleEnv = 0.0f;
    waveLevel = 0.5f;
    wavePhase = 0.3f;
    controlCountdown = 0;

    // The random source and all that it drove start again as in a new voice.
    seed = startSeed;
    walkFast.restart();
    walkMid.restart();
    walkSlow.restart();
    gainC = 2.2f;
    gainD = 1.6f;
    base = 1.0f;
    burstRate = 0.0f;
    particleRate = 0.0f;
    particleDecay = 0.99f;
}

// Inline in the control step, which gives it constant frequencies and q's to work with.
PLUMO_ALWAYS_INLINE void AirVoice::tune (Svf& filter, int index, float hz, float q, bool keepUnmoved, const AirVoice* twin)
{
    // The coefficients depend on nothing else, so an unchanged setting would give them again,
    // and the other channel's filter, set to the same frequency and q at the same rate, has
    // them already: its tan need not be taken twice.
    if (keepUnmoved && tunedHz[index] == hz && tunedQ[index] == q)
        return;
    if (twin != nullptr && twin->sampleRate == sampleRate && twin->tunedHz[index] == hz && twin->tunedQ[index] == q)
    {
        static constexpr Svf AirVoice::*kFilters[5] = { &AirVoice::filterA, &AirVoice::filterB, &AirVoice::filterC,
                                                         &AirVoice::filterD, &AirVoice::filterE };
        const Svf& same = twin->*kFilters[index];
        filter.a1 = same.a1;
        filter.a2 = same.a2;
        filter.a3 = same.a3;
        filter.k = same.k;
    }
    else
    {
        filter.set (hz, q, sampleRate);
    }
    tunedHz[index] = hz;
    tunedQ[index] = q;
}

void AirVoice::controlStep (bool keepUnmoved, const AirVoice* twin)
{
    // Only the filters that follow the pitch scale alone can have the twin's setting; the
    // others move with this voice's own walks.
    const float a = 2.0f * depth;
    const float p = pitchScale;
    const float s1 = walkFast.tick (seed);
    const float s2 = walkMid.tick (seed);
    const float s3 = walkSlow.tick (seed);
    const double sr = sampleRate;

    switch (kind)
    {
        case hiss:
            tune (filterA, 0, 2500.0f * p, 0.7f, keepUnmoved, twin);
            tune (filterC, 2, 5200.0f * p, 1.6f, keepUnmoved, twin);
            tune (filterD, 3, 9800.0f * p, 2.2f, keepUnmoved, twin);
            gainC = (0.45f * a * s2 + 1.0f) * 2.2f;
            gainD = (1.0f - 0.45f * a * s3) * 1.6f;
            base = std::max (0.15f, 1.0f - ((s1 + 1.0f) * 0.16f + (s2 + 1.0f) * 0.1f) * a);
            burstRate = 5.0f * speed / (float) sr;
            break;

        case breath:
            tune (filterB, 1, 9000.0f * p, 0.6f, keepUnmoved, twin);
            tune (filterC, 2, 3600.0f * (0.08f * a * s3 + 1.0f) * p, 1.8f, keepUnmoved, nullptr);
            tune (filterD, 3, 7400.0f * p, 2.5f, keepUnmoved, twin);
            base = std::max (0.1f, (1.0f - 0.12f * a * (s1 + 1.0f)) * (1.0f - 0.3f * a * (s2 + 1.0f)));
            break;

        case flute:
        {
            const float m = 0.025f * a * s3 + 1.0f;
            tune (filterC, 2, 3900.0f * m * p, 4.5f, keepUnmoved, nullptr);
            tune (filterD, 3, 7800.0f * m * p, 5.0f, keepUnmoved, nullptr);
            tune (filterE, 4, 11700.0f * m * p, 5.5f, keepUnmoved, nullptr);
            base = std::max (0.1f, 1.0f - 0.22f * a * (s1 + 1.0f) - 0.1f * a * (s2 + 1.0f));
            break;
        }

        case sand:
            tune (filterA, 0, 3200.0f * p, 0.7f, keepUnmoved, twin);
            particleRate = std::max (0.15f, 0.8f * a * s2 + 1.0f + 0.3f * a * s1) * speed * 1800.0f / (float) sr;
            break;

        case waves:
        {
            // One swell every 1 / (0.22 x speed) seconds: a parabola up over the first
            // 28 % of the cycle, then an exponential decay.
            wavePhase += (float) kControlInterval / (float) sr * 0.22f * speed * (0.3f * s3 + 1.0f);
            if (wavePhase >= 1.0f)
                wavePhase -= 1.0f;
            const float m = wavePhase < 0.28f ? (wavePhase / 0.28f) * (wavePhase / 0.28f)
                                              : std::exp (-(wavePhase - 0.28f) * 3.2f);
            waveLevel = 1.0f - std::min (a, 1.0f) * (1.0f - m);
            tune (filterB, 1, (11000.0f * waveLevel * waveLevel + 2600.0f) * p, 0.8f, keepUnmoved, nullptr);
            tune (filterA, 0, 1800.0f * p, 0.7f, keepUnmoved, twin);
            base = 0.65f * waveLevel + 0.35f;
            particleRate = speed * 260.0f * m * m / (float) sr;
            break;
        }

        case wind:
        {
            const float f = std::exp2 (0.8f * a * s3) * 4800.0f;
            tune (filterC, 2, f * p, 2.2f, keepUnmoved, nullptr);
            tune (filterD, 3, 1.9f * f * p, 3.0f, keepUnmoved, nullptr);
            base = std::max (0.1f, 1.0f - 0.3f * a * (s2 + 1.0f) - 0.08f * a * (s1 + 1.0f));
            break;
        }

        case rustle:
            tune (filterA, 0, 3500.0f * p, 0.7f, keepUnmoved, twin);
            particleRate = std::max (0.2f, 0.5f * a * s2 + 1.0f) * speed * 140.0f / (float) sr;
            break;

        default:
            break;
    }
}

using lanes::FilterOut;
using lanes::Quad;
using lanes::QuadSeed;

namespace
{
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
} // namespace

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

    using Seed = QuadSeed;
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
    QuadSeed seed() const { return lanes::pair (voices[0]->seed, voices[1]->seed); }
    void putSeed (const QuadSeed& s) const
    {
        for (int c = 0; c < 2; ++c)
            voices[c]->seed = lanes::lane (s, c);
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

void AirVoice::render (float* out, int numSamples)
{
    renderLanes (VoiceLanes<float> { *this }, out, numSamples);
}

void AirVoice::renderPair (AirVoice& left, AirVoice& right, float* outLeft, float* outRight, int numChannels, int numSamples)
{
    if (numChannels < 2 || left.kind != right.kind)
    {
        // One voice alone, or voices of different kinds, which cannot share a stretch: each
        // on its own with its parallel filters in lanes.
        renderLanes (VoiceLanes<OneVoiceInLanes> { { left } }, outLeft, numSamples);
        if (numChannels > 1)
            renderLanes (VoiceLanes<OneVoiceInLanes> { { right } }, outRight, numSamples);
        return;
    }

    const VoiceLanes<Quad> voices { { &left, &right } };
    renderLanes (voices, VoiceLanes<Quad>::Out { outLeft, outRight }, numSamples);
}

template <typename L>
void AirVoice::renderLanes (const VoiceLanes<L>& voices, typename VoiceLanes<L>::Out out, int numSamples)
{
    // The paired form skips filter settings that have not moved; the one-lane reference
    // sets them all, as it always has.
    constexpr bool keepUnmoved = ! std::is_same_v<L, float>;

    for (int i = 0; i < numSamples;)
    {
        int stretch = numSamples - i;
        voices.eachWithTwin ([&] (AirVoice& v, const AirVoice* twin)
        {
            if (--v.controlCountdown < 1)
            {
                v.controlCountdown = kControlInterval;
                v.controlStep (keepUnmoved, twin);
            }
            stretch = std::min (stretch, v.controlCountdown);
        });

        // Between control steps the coefficients hold, so a stretch runs on local state.
        voices.each ([&] (AirVoice& v) { v.controlCountdown -= stretch - 1; });
        renderStretch (voices, out + i, stretch);
        i += stretch;
    }
}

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
    const Seed r = lanes::nextRandomOf (s);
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
