#include "engine/Chimes.h"
#include "engine/lanes/SeedPairs.h"

#include "core/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace
{
constexpr float kQuietEnergy = 1e-10f; // a bank whose partials' energy falls to this stops
constexpr int kSureSamples = 256;
static_assert ((kSureSamples & (kSureSamples - 1)) == 0, "a power of 2");

// A lower bound of the factor by which a partial's energy, x^2 + y^2 of its phasor, can fall
// over kSureSamples turns in float: the decay squared per turn (raised to the power by
// squaring, hence a power of 2 of samples), less at most a few roundings (below 8 x 2^-24 of
// the magnitude) per turn and those of this power; over 256 turns they stay below 3e-4 of the
// energy, which 0.999 covers three times over. A power that underflows to 0 only makes the
// bound safer.
lanes::Quad energyFloor (lanes::Quad decay)
{
    for (int n = 1; n < 2 * kSureSamples; n *= 2)
        decay *= decay;
    return decay * lanes::Quad (0.999f);
}
} // namespace

void ChimeBank::prepare (double newRate)
{
    sampleRate = newRate;
    shimmerCoef = onePoleCoef (0.00012, newRate); // about 1.3 kHz
    reset();
}

void ChimeBank::applyPreset (const Preset& preset)
{
    lowHz = preset.chimeLowHz;
    spanOct = std::log2 (std::max (1.01f * preset.chimeLowHz, preset.chimeHighHz) / preset.chimeLowHz);
    shimmer = preset.chimeShimmer;
    decaySec = preset.chimeDecayMs * 0.001f;
    partials = clampValue (preset.chimePartials, 1, 3);
    rate = preset.chimesRate;
}

void ChimeBank::reset()
{
    for (auto& s : slots)
        s = Partial();
    active = false;
    shimmerState = 0.0f;
    nextSlot = 0;
    sureSamples = 0;
    seed = startSeed;
}

void ChimeBank::strike()
{
    const uint32_t r1 = nextRandom (seed);
    const uint32_t r2 = nextRandom (seed);
    const uint32_t r3 = nextRandom (seed);
    const uint32_t r4 = nextRandom (seed);

    const float f0 = std::exp2 (randUnipolar (r1) * spanOct) * lowHz * pitchScale;
    const float amp = randUnipolar (r2) * 0.75f * randUnipolar (r3) + 0.25f;
    const float life = (randUnipolar (r4) * 1.1f + 0.45f) * decaySec;
    const float nyquistGuard = 0.42f * (float) sampleRate;
    sureSamples = 0;

    for (int n = 1; n <= partials; ++n)
    {
        auto& s = slots[nextSlot % kSlots];
        nextSlot += 1;
        const float w = std::min (nyquistGuard, f0 * kPartialRatios[n - 1]) * kTwoPi / (float) sampleRate;
        s.cosW = std::cos (w);
        s.sinW = std::sin (w);
        s.decay = (float) std::exp (-1.0 / ((double) life / n * sampleRate)); // higher partials die faster
        s.re = 0.0f;
        s.im = amp / (float) n;
    }

    active = true;
}

void ChimeBank::render (float* PLUMO_RESTRICT out, const float* PLUMO_RESTRICT ratio, int numSamples)
{
    const float strikeChance = rate / (float) sampleRate;
    sureSamples = 0; // renderPair's knowledge does not follow the partials turned here

    for (int i = 0; i < numSamples; ++i)
    {
        const uint32_t s = nextRandom (seed);
        if (randUnipolar (s) < strikeChance * ratio[i])
            strike();

        if (! active)
        {
            out[i] = 0.0f;
            continue;
        }

        float total = 0.0f;
        float energy = 0.0f;
        for (auto& p : slots)
        {
            turn (p.re, p.im, p.cosW, p.sinW, p.decay);
            total += p.re;
            energy += p.re * p.re + p.im * p.im;
        }
        active = energy > kQuietEnergy;

        shimmerState += (randBipolar (nextRandom (seed)) - shimmerState) * shimmerCoef;
        out[i] = (shimmer * 6.0f * shimmerState + 1.0f) * total;
    }
}

namespace
{
// The slots of both banks, two slots per register: slots 2g and 2g + 1 in register g, laid
// out (left 2g, right 2g, left 2g + 1, right 2g + 1); the last slot fills both halves of the
// last register.
struct SlotPairs
{
    static constexpr int kRegisters = (ChimeBank::kSlots + 1) / 2;
    static constexpr bool kOddSlot = ChimeBank::kSlots % 2 != 0;
    // Whether register g holds two slots (the last one of an odd count repeats its slot).
    static constexpr bool twoSlots (int g) { return ! kOddSlot || g + 1 < kRegisters; }
    lanes::Quad re[kRegisters], im[kRegisters], cosW[kRegisters], sinW[kRegisters], decay[kRegisters];
    lanes::Quad fade[kRegisters]; // energyFloor of each partial's decay
};

// A partial's first four fields (re, im, cosW, sinW) as one value, and its phasor back from
// lanes 0 and 1: the copies compile to plain loads and stores of the partial's memory.
static_assert (offsetof (ChimeBank::Partial, re) == 0 && offsetof (ChimeBank::Partial, im) == sizeof (float)
                   && offsetof (ChimeBank::Partial, cosW) == 2 * sizeof (float)
                   && offsetof (ChimeBank::Partial, sinW) == 3 * sizeof (float),
               "re, im, cosW and sinW side by side");

lanes::Quad firstFieldsOf (const ChimeBank::Partial& p)
{
    alignas (16) float v[4];
    std::memcpy (v, reinterpret_cast<const char*> (&p), sizeof v);
    return lanes::Quad::load_aligned (v);
}

void storePhasor (const lanes::Quad& x, ChimeBank::Partial& p)
{
    alignas (16) float v[4];
    x.store_aligned (v);
    std::memcpy (reinterpret_cast<char*> (&p), v, 2 * sizeof (float));
}

// One turn of every partial of the sounding banks (`moving`; all lanes with `allMoving`).
// Each channel's partials add up in slot order: slot 2g from the low half of register g,
// then 2g + 1 from the high half. With `measure` also their energy and how loud the loudest
// partial stays at the least over the next kSureSamples.
template <bool allMoving, bool measure>
inline lanes::Quad turnEach (SlotPairs& p, const lanes::QuadMask& moving, lanes::Quad& energy, lanes::Quad& loudest)
{
    using namespace lanes;
    Quad total (0.0f);
    for (int g = 0; g < SlotPairs::kRegisters; ++g)
    {
        Quad x = p.re[g], y = p.im[g];
        ChimeBank::turn (x, y, p.cosW[g], p.sinW[g], p.decay[g]);
        p.re[g] = allMoving ? x : select (moving, x, p.re[g]);
        p.im[g] = allMoving ? y : select (moving, y, p.im[g]);
        const bool twoSlots = SlotPairs::twoSlots (g);
        total += x;
        if (twoSlots)
            total += upperPair (x);
        if (measure)
        {
            const Quad e = x * x + y * y;
            energy += e;
            if (twoSlots)
                energy += upperPair (e);
            loudest = maxOf (loudest, e * p.fade[g]);
        }
    }
    return total;
}

// Out of line: inlined into the sample loop, the compiler shuffles copies of the registers
// through the stack on every sample.
template <bool allMoving, bool measure>
PLUMO_NOINLINE lanes::Quad turnSlots (SlotPairs& p, const lanes::QuadMask& moving, lanes::Quad& energy, lanes::Quad& loudest)
{
    return turnEach<allMoving, measure> (p, moving, energy, loudest);
}

// f (std::integral_constant<int, g>) for every register g of the slots, in order. The
// registers' indices are constants from the start, so the compiler keeps locals indexed by
// them in registers, where a loop over an array would leave them in memory.
template <typename F, int... g>
PLUMO_ALWAYS_INLINE void eachRegisterOf (F&& f, std::integer_sequence<int, g...>)
{
    (f (std::integral_constant<int, g>()), ...);
}

template <typename F>
PLUMO_ALWAYS_INLINE void eachRegister (F&& f)
{
    eachRegisterOf (f, std::make_integer_sequence<int, SlotPairs::kRegisters>());
}

// The same turn of one slot of both banks held as x = (re left, re right, im left, im
// right), with sinW negated in lanes 2 and 3 (`sinPacked`): lanes 0 and 1 take
// cosW * re + (-sinW) * im, lanes 2 and 3 cosW * im + sinW * re, each times the decay. A
// negated product is the negated product's bits and adding it is the subtraction, and a
// sum's operands swap without a change: the bits of ChimeBank::turn.
PLUMO_ALWAYS_INLINE void turnPacked (lanes::Quad& x, const lanes::Quad& cosW, const lanes::Quad& sinPacked, const lanes::Quad& decay)
{
    const lanes::Quad crossed = x * sinPacked;
    x = (x * cosW + lanes::highLowPairs (crossed, crossed)) * decay;
}

// (x[0], x[0], x[1], x[1]): two samples' values for both channels' lanes, from one load of
// the two floats (copied through a double, which the compiler does not take for an alias
// of the loop's state).
inline lanes::Quad neighboursOf (const float* x)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    const float32x2_t two = vld1_f32 (x);
    return vcombine_f32 (vdup_lane_f32 (two, 0), vdup_lane_f32 (two, 1));
#else
    double both;
    std::memcpy (&both, x, sizeof both);
    const __m128 low = _mm_castpd_ps (_mm_set_sd (both));
    return _mm_unpacklo_ps (low, low);
#endif
}

// Lanes 0 and 1 of two generators' states: two channels' draws from consecutive samples
// in one register, read out and compared at once.
inline lanes::QuadSeed lowPairsOf (const lanes::QuadSeed& a, const lanes::QuadSeed& b)
{
    using namespace lanes;
    return xsimd::bitwise_cast<QuadSeed> (lowPairs (xsimd::bitwise_cast<Quad> (a), xsimd::bitwise_cast<Quad> (b)));
}

// Samples in which both banks sound, are sure to go on sounding and strike nothing: each
// draws the strike's number and the shimmer's, turns every partial and gives their sum times
// the shimmer's factor. Stops before a sample that strikes, or after `most`; returns the
// samples done.
//
// The phasors live in locals for the stretch and go back once at its end: kept in the
// slots, every store to the outputs could alias them and each sample would store and
// reload them. Two samples at a time: the partials' values of samples n and n + 1 for the
// same slot meet in one register (lanes 0 and 1 for n, 2 and 3 for n + 1), so each lane
// still adds its channel's partials in slot order while the two samples share the
// additions, the shimmer's factor and the strike test. The register of one slot holds its
// phasor packed for the stretch (turnPacked): one register instead of two, which leaves
// one more for the others, and three products instead of six.
PLUMO_NOINLINE int turnAtRest (SlotPairs& p, lanes::QuadSeed& seed, lanes::Quad& shimmerState, const lanes::Quad& chance,
                               const lanes::Quad& shimmerCoef, const lanes::Quad& shimmerScale, const float* ratio,
                               float* outA, float* outB, int most)
{
    using namespace lanes;
    Quad re[SlotPairs::kRegisters], im[SlotPairs::kRegisters];
    eachRegister ([&] (auto g)
    {
        re[g] = p.re[g];
        im[g] = p.im[g];
    });
    // Both banks' generators step in general-purpose registers here, their draws handed to
    // the lanes as pairs: the loop draws four times for two samples, one chain of steps.
    SeedPair s { lane (seed, 0), lane (seed, 1) };
    Quad shimmer = shimmerState;
    // The register of one slot as (re left, re right, im left, im right).
    static_assert (SlotPairs::kOddSlot, "a register of one slot");
    constexpr int kSingle = SlotPairs::kRegisters - 1;
    Quad packed = lowPairs (re[kSingle], im[kSingle]);
    const Quad sinPacked = p.sinW[kSingle] * Quad { 1.0f, 1.0f, -1.0f, -1.0f };

    int n = 0;
    for (; n + 2 <= most; n += 2)
    {
        SeedPair next = s;
        const QuadSeed strikeNow = nextRandomOf (next);
        const QuadSeed noiseNow = nextRandomOf (next);
        const QuadSeed strikeThen = nextRandomOf (next);
        const Quad chances = chance * neighboursOf (ratio + n);
        if (anyOf (unipolarOf (lowPairsOf (strikeNow, strikeThen)) < chances))
            break; // the one sample below takes sample n if only n + 1 strikes
        const QuadSeed noiseThen = nextRandomOf (next);

        Quad total (0.0f);
        eachRegister ([&] (auto g)
        {
            if constexpr (SlotPairs::twoSlots (g))
            {
                ChimeBank::turn (re[g], im[g], p.cosW[g], p.sinW[g], p.decay[g]);
                const Quad now = re[g];
                ChimeBank::turn (re[g], im[g], p.cosW[g], p.sinW[g], p.decay[g]);
                total += lowPairs (now, re[g]);
                total += highPairs (now, re[g]);
            }
            else
            {
                turnPacked (packed, p.cosW[g], sinPacked, p.decay[g]);
                const Quad now = packed;
                turnPacked (packed, p.cosW[g], sinPacked, p.decay[g]);
                total += lowPairs (now, packed);
            }
        });
        const Quad shimmerNow = shimmer + (bipolarOf (noiseNow) - shimmer) * shimmerCoef;
        shimmer = shimmerNow + (bipolarOf (noiseThen) - shimmerNow) * shimmerCoef;
        s = next;
        // (left n, right n, left n + 1, right n + 1) as (left n, left n + 1, right n, right n + 1)
        const Quad out = (shimmerScale * lowPairs (shimmerNow, shimmer) + Quad (1.0f)) * total;
        const Quad channels = pick<0, 2, 1, 3> (out, out);
        storeLowPair (outA + n, channels);
        storeHighPair (outB + n, channels);
    }

    re[kSingle] = lowerPair (packed);
    im[kSingle] = upperPair (packed);
    eachRegister ([&] (auto g)
    {
        p.re[g] = re[g];
        p.im[g] = im[g];
    });

    // One sample more, on the slots themselves: the last of an odd stretch, or the one
    // before a sample that strikes.
    if (n < most)
    {
        SeedPair next = s;
        if (! anyOf (unipolarOf (nextRandomOf (next)) < chance * Quad (ratio[n])))
        {
            Quad unusedEnergy (0.0f), unusedLoudest (0.0f);
            const Quad total = turnEach<true, false> (p, QuadMask (true), unusedEnergy, unusedLoudest);
            shimmer += (bipolarOf (nextRandomOf (next)) - shimmer) * shimmerCoef;
            s = next;
            storePair ((shimmerScale * shimmer + Quad (1.0f)) * total, outA + n, outB + n);
            ++n;
        }
    }
    seed = drawPair (s.left, s.right);
    shimmerState = shimmer;
    return n;
}
} // namespace

template <typename Q>
void ChimeBank::renderPair (ChimeBank& a, ChimeBank& b, const float* PLUMO_RESTRICT ratio,
                            float* PLUMO_RESTRICT outA, float* PLUMO_RESTRICT outB, int numChannels, int numSamples)
{
    using namespace lanes;
    if (numChannels < 2)
    {
        // One bank alone fills no lanes: its partials' sums run in order one by one.
        a.render (outA, ratio, numSamples);
        return;
    }
    ChimeBank* const banks[2] = { &a, &b };
    ChimeBank& r = b;

    // The banks' own values (seed, shimmer, output) sit in lanes 0 and 1, repeated in 2 and 3.
    SlotPairs slots;
    QuadSeed seed;
    QuadMask active;
    auto load = [&]
    {
        for (int g = 0; g < SlotPairs::kRegisters; ++g)
        {
            const int lo = 2 * g, hi = SlotPairs::twoSlots (g) ? 2 * g + 1 : 2 * g;
            // The four partials' first four fields as rows, turned into the fields' registers.
            Quad re = firstFieldsOf (a.slots[lo]), im = firstFieldsOf (r.slots[lo]);
            Quad cosW = firstFieldsOf (a.slots[hi]), sinW = firstFieldsOf (r.slots[hi]);
            transpose (re, im, cosW, sinW);
            slots.re[g] = re;
            slots.im[g] = im;
            slots.cosW[g] = cosW;
            slots.sinW[g] = sinW;
            slots.decay[g] = halves (pair (a.slots[lo].decay, r.slots[lo].decay), pair (a.slots[hi].decay, r.slots[hi].decay));
            slots.fade[g] = energyFloor (slots.decay[g]);
        }
        seed = pair (a.seed, r.seed);
        active = pair (a.active ? 1.0f : 0.0f, r.active ? 1.0f : 0.0f) != Quad (0.0f);
    };
    auto store = [&]
    {
        for (int g = 0; g < SlotPairs::kRegisters; ++g)
        {
            // (re, im) of the left and the right partial of each slot
            const Quad low = xsimd::zip_lo (slots.re[g], slots.im[g]);
            storePhasor (lowerPair (low), a.slots[2 * g]);
            storePhasor (upperPair (low), r.slots[2 * g]);
            if (SlotPairs::twoSlots (g))
            {
                const Quad high = xsimd::zip_hi (slots.re[g], slots.im[g]);
                storePhasor (lowerPair (high), a.slots[2 * g + 1]);
                storePhasor (upperPair (high), r.slots[2 * g + 1]);
            }
        }
        alignas (16) float on[4];
        select (active, Quad (1.0f), Quad (0.0f)).store_aligned (on);
        for (int c = 0; c < 2; ++c)
        {
            banks[c]->seed = lane (seed, c);
            banks[c]->active = on[c] != 0.0f;
        }
    };
    load();

    Quad shimmerState = pair (a.shimmerState, r.shimmerState);
    const Quad shimmerCoef = pair (a.shimmerCoef, r.shimmerCoef), shimmerDepth = pair (a.shimmer, r.shimmer);
    const Quad chance = pair (a.rate / (float) a.sampleRate, r.rate / (float) r.sampleRate);
    // Samples for which every sounding bank is known to keep sounding, carried from slice to
    // slice while nothing else touches the banks.
    int sure = std::min (a.sureSamples, b.sureSamples);

    // While both banks sound and are sure to go on sounding, a sample that strikes nothing
    // only draws the strike's number and the shimmer's and turns the partials: such samples
    // run in a loop of their own, without the checks of the step below. The stretch ends
    // before a sample that strikes, which the step below then takes from the same random
    // state.
    const Quad shimmerScale = shimmerDepth * Quad (6.0f);
    auto stretchAtRest = [&] (int from)
    {
        const int n = turnAtRest (slots, seed, shimmerState, chance, shimmerCoef, shimmerScale, ratio + from,
                                  outA + from, outB + from, std::min (sure, numSamples - from));
        sure -= n;
        return n;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        if (sure > 0 && xsimd::all (active))
        {
            i += stretchAtRest (i);
            if (i == numSamples)
                break;
        }

        const QuadMask strikes = unipolarOf (nextRandomOf (seed)) < chance * Quad (ratio[i]);
        if (anyOf (strikes))
        {
            // Rare: the slots go back to the banks for the strike and come back.
            alignas (16) float struck[4];
            select (strikes, Quad (1.0f), Quad (0.0f)).store_aligned (struck);
            store();
            for (int c = 0; c < 2; ++c)
                if (struck[c] != 0.0f)
                    banks[c]->strike();
            load();
            sure = 0;
        }

        if (! anyOf (active))
        {
            outA[i] = outB[i] = 0.0f;
            continue;
        }

        // A bank that has died away stands still while the other one sounds.
        const bool both = xsimd::all (active);
        Quad total, energy (0.0f), loudest (0.0f);
        if (sure > 0)
            total = both ? turnSlots<true, false> (slots, active, energy, loudest)
                         : turnSlots<false, false> (slots, active, energy, loudest);
        else
            total = both ? turnSlots<true, true> (slots, active, energy, loudest)
                         : turnSlots<false, true> (slots, active, energy, loudest);

        if (both)
        {
            shimmerState += (bipolarOf (nextRandomOf (seed)) - shimmerState) * shimmerCoef;
            storePair ((shimmerDepth * Quad (6.0f) * shimmerState + Quad (1.0f)) * total, outA + i, outB + i);
        }
        else
        {
            QuadSeed next = seed;
            const Quad noise = bipolarOf (nextRandomOf (next));
            seed = select (active, next, seed);
            shimmerState = select (active, shimmerState + (noise - shimmerState) * shimmerCoef, shimmerState);
            storePair (select (active, (shimmerDepth * Quad (6.0f) * shimmerState + Quad (1.0f)) * total, Quad (0.0f)), outA + i, outB + i);
        }

        if (sure > 0)
        {
            --sure;
        }
        else
        {
            active = active && (lowerPair (energy) > Quad (kQuietEnergy));
            // A sum of squares is at least its largest term: a bank with one partial that
            // stays above the threshold for the next kSureSamples stays active that long,
            // and its sum need not be formed until then (or until the next strike).
            const QuadMask staysLoud = lowerPair (maxOf (loudest, upperPair (loudest))) > Quad (kQuietEnergy);
            sure = xsimd::all (staysLoud || ! active) ? kSureSamples : 0;
        }
    }

    store();
    for (int c = 0; c < 2; ++c)
    {
        banks[c]->shimmerState = lane (shimmerState, c);
        banks[c]->sureSamples = sure;
    }
}

template void ChimeBank::renderPair<lanes::Quad> (ChimeBank&, ChimeBank&, const float*, float*, float*, int, int);
