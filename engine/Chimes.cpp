#include "engine/Chimes.h"

#include "core/Presets.h"

#include <algorithm>
#include <cmath>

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
        active = energy > 1e-10f;

        shimmerState += (randBipolar (nextRandom (seed)) - shimmerState) * shimmerCoef;
        out[i] = (shimmer * 6.0f * shimmerState + 1.0f) * total;
    }
}

void ChimeBank::renderPair (ChimeBank& a, ChimeBank& b, const float* PLUMO_RESTRICT ratio,
                            float* PLUMO_RESTRICT outA, float* PLUMO_RESTRICT outB, int numChannels, int numSamples)
{
    using namespace lanes;
    const int count = numChannels > 1 ? 2 : 1;
    ChimeBank* const banks[2] = { &a, count > 1 ? &b : &a }; // one channel runs in both lanes
    ChimeBank& r = *banks[1];

    // Slots 2g and 2g + 1 of both banks in register g, laid out (left 2g, right 2g,
    // left 2g + 1, right 2g + 1); the last slot fills both halves of the last register.
    // The banks' own values (seed, shimmer, output) sit in lanes 0 and 1, repeated in 2 and 3.
    constexpr int kRegisters = (kSlots + 1) / 2;
    constexpr bool kOddSlot = kSlots % 2 != 0;
    Quad re[kRegisters], im[kRegisters], cosW[kRegisters], sinW[kRegisters], decay[kRegisters];
    QuadSeed seed;
    QuadMask active;
    auto load = [&]
    {
        auto slots = [&] (int g, float Partial::*field)
        {
            const int lo = 2 * g, hi = 2 * g + 1 < kSlots ? 2 * g + 1 : 2 * g;
            return halves (pair (a.slots[lo].*field, r.slots[lo].*field), pair (a.slots[hi].*field, r.slots[hi].*field));
        };
        for (int g = 0; g < kRegisters; ++g)
        {
            re[g] = slots (g, &Partial::re);
            im[g] = slots (g, &Partial::im);
            cosW[g] = slots (g, &Partial::cosW);
            sinW[g] = slots (g, &Partial::sinW);
            decay[g] = slots (g, &Partial::decay);
        }
        seed = pair (a.seed, r.seed);
        active = pair (a.active ? 1.0f : 0.0f, r.active ? 1.0f : 0.0f) != Quad (0.0f);
    };
    auto store = [&]
    {
        for (int g = 0; g < kRegisters; ++g)
        {
            alignas (16) float x[4], y[4];
            re[g].store_aligned (x);
            im[g].store_aligned (y);
            for (int k = 2 * g; k < 2 * g + 2 && k < kSlots; ++k)
                for (int c = 0; c < count; ++c)
                {
                    banks[c]->slots[k].re = x[2 * (k - 2 * g) + c];
                    banks[c]->slots[k].im = y[2 * (k - 2 * g) + c];
                }
        }
        alignas (16) float on[4];
        select (active, Quad (1.0f), Quad (0.0f)).store_aligned (on);
        for (int c = 0; c < count; ++c)
        {
            banks[c]->seed = lane (seed, c);
            banks[c]->active = on[c] != 0.0f;
        }
    };
    load();

    Quad shimmerState = pair (a.shimmerState, r.shimmerState);
    const Quad shimmerCoef = pair (a.shimmerCoef, r.shimmerCoef), shimmerDepth = pair (a.shimmer, r.shimmer);
    const Quad chance = pair (a.rate / (float) a.sampleRate, r.rate / (float) r.sampleRate);
    constexpr int kChunk = 64;
    Quad out[kChunk];

    for (int done = 0; done < numSamples; done += kChunk)
    {
        const int n = std::min (kChunk, numSamples - done);
        for (int i = 0; i < n; ++i)
        {
            const QuadMask strikes = unipolarOf (nextRandomOf (seed)) < chance * Quad (ratio[done + i]);
            if (anyOf (strikes))
            {
                // Rare: the slots go back to the banks for the strike and come back.
                alignas (16) float struck[4];
                select (strikes, Quad (1.0f), Quad (0.0f)).store_aligned (struck);
                store();
                for (int c = 0; c < count; ++c)
                    if (struck[c] != 0.0f)
                        banks[c]->strike();
                load();
            }

            if (! anyOf (active))
            {
                out[i] = Quad (0.0f);
                continue;
            }

            // A bank that has died away stands still while the other one sounds. Each channel's
            // partials add up in slot order: slot 2g from the low half, then 2g + 1 from the high.
            const bool both = xsimd::all (active);
            Quad total (0.0f), energy (0.0f);
            for (int g = 0; g < kRegisters; ++g)
            {
                Quad x = re[g], y = im[g];
                turn (x, y, cosW[g], sinW[g], decay[g]);
                re[g] = both ? x : select (active, x, re[g]);
                im[g] = both ? y : select (active, y, im[g]);
                const Quad e = x * x + y * y;
                total += x;
                energy += e;
                if (! kOddSlot || g + 1 < kRegisters)
                {
                    total += highHalf (x);
                    energy += highHalf (e);
                }
            }

            QuadSeed next = seed;
            const Quad noise = bipolarOf (nextRandomOf (next));
            seed = select (active, next, seed);
            shimmerState = select (active, shimmerState + (noise - shimmerState) * shimmerCoef, shimmerState);
            out[i] = select (active, (shimmerDepth * Quad (6.0f) * shimmerState + Quad (1.0f)) * total, Quad (0.0f));
            active = active && (lowHalf (energy) > Quad (1e-10f));
        }
        split (out, outA + done, (count > 1 ? outB : outA) + done, n);
    }

    store();
    for (int c = 0; c < count; ++c)
        banks[c]->shimmerState = lane (shimmerState, c);
}
