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
    ChimeBank* const banks[2] = { &a, &b };
    float* const outs[2] = { outA, outB };
    const int count = numChannels > 1 ? 2 : 1;

    // Slot k of both banks in one pair of lanes, for the slice.
    Quad re[kSlots], im[kSlots], cosW[kSlots], sinW[kSlots], decay[kSlots];
    auto load = [&]
    {
        const ChimeBank& r = count > 1 ? b : a;
        for (int k = 0; k < kSlots; ++k)
        {
            re[k] = pair (a.slots[k].re, r.slots[k].re);
            im[k] = pair (a.slots[k].im, r.slots[k].im);
            cosW[k] = pair (a.slots[k].cosW, r.slots[k].cosW);
            sinW[k] = pair (a.slots[k].sinW, r.slots[k].sinW);
            decay[k] = pair (a.slots[k].decay, r.slots[k].decay);
        }
    };
    auto store = [&]
    {
        for (int k = 0; k < kSlots; ++k)
            for (int c = 0; c < count; ++c)
            {
                banks[c]->slots[k].re = lane (re[k], c);
                banks[c]->slots[k].im = lane (im[k], c);
            }
    };
    load();

    float chance[2];
    for (int c = 0; c < count; ++c)
        chance[c] = banks[c]->rate / (float) banks[c]->sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < count; ++c)
        {
            ChimeBank& bank = *banks[c];
            const uint32_t s = nextRandom (bank.seed);
            if (randUnipolar (s) < chance[c] * ratio[i])
            {
                // Rare: the slots go back to the banks for the strike and come back.
                store();
                bank.strike();
                load();
            }
        }

        const bool activeA = a.active, activeB = count > 1 && b.active;
        if (! activeA && ! activeB)
        {
            for (int c = 0; c < count; ++c)
                outs[c][i] = 0.0f;
            continue;
        }

        // A bank that has died away stands still while the other one sounds.
        const bool both = activeA && (activeB || count == 1);
        const QuadMask moving = pair (activeA ? 1.0f : 0.0f, activeB ? 1.0f : 0.0f) != Quad (0.0f);
        Quad total (0.0f), energy (0.0f);
        for (int k = 0; k < kSlots; ++k)
        {
            Quad r = re[k], m = im[k];
            turn (r, m, cosW[k], sinW[k], decay[k]);
            if (both)
            {
                re[k] = r;
                im[k] = m;
            }
            else
            {
                re[k] = xsimd::select (moving, r, re[k]);
                im[k] = xsimd::select (moving, m, im[k]);
            }
            total += r;
            energy += r * r + m * m;
        }

        alignas (16) float t[4], e[4];
        total.store_aligned (t);
        energy.store_aligned (e);
        for (int c = 0; c < count; ++c)
        {
            ChimeBank& bank = *banks[c];
            if (! bank.active)
            {
                outs[c][i] = 0.0f;
                continue;
            }
            bank.active = e[c] > 1e-10f;
            bank.shimmerState += (randBipolar (nextRandom (bank.seed)) - bank.shimmerState) * bank.shimmerCoef;
            outs[c][i] = (bank.shimmer * 6.0f * bank.shimmerState + 1.0f) * t[c];
        }
    }

    store();
}
