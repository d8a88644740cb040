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
            const float re = (p.cosW * p.re - p.sinW * p.im) * p.decay;
            const float im = (p.re * p.sinW + p.cosW * p.im) * p.decay;
            p.re = re;
            p.im = im;
            total += re;
            energy += re * re + im * im;
        }
        active = energy > 1e-10f;

        shimmerState += (randBipolar (nextRandom (seed)) - shimmerState) * shimmerCoef;
        out[i] = (shimmer * 6.0f * shimmerState + 1.0f) * total;
    }
}
