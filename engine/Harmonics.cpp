#include "engine/Harmonics.h"

#include "core/Presets.h"

#include <algorithm>
#include <cmath>

void HarmonicLayer::applyPreset (const Preset& preset)
{
    const float top = 0.45f * (float) sampleRate;
    inputHighpass.set (std::min (700.0f, top), 0.7f, sampleRate);
    const float hp = clampValue (preset.harmonicsHpHz, 10.0f, top);
    highpass1.set (hp, 0.7f, sampleRate);
    highpass2.set (hp, 0.7f, sampleRate);
    harmAttack = onePoleCoef (0.002, sampleRate);
    harmRelease = onePoleCoef (0.06, sampleRate);
    drive = preset.harmonicsDrive;

    blurCoef = (float) (1.0 - std::exp (-2.0 * 3.14159265358979 * clampValue (preset.blurHz, 20.0f, 6000.0f) / sampleRate));
    const float m = clampValue (preset.blurAmount, 0.0f, 1.0f);
    blurDry = 1.0f - m;
    // Uniform noise through a one-pole has variance c / (2 - c) / 3: normalise it to RMS m.
    blurNorm = m / std::sqrt (blurCoef / (2.0f - blurCoef) / 3.0f);
}

void HarmonicLayer::reset()
{
    inputHighpass.clear();
    highpass1.clear();
    highpass2.clear();
    harmEnv = 0.0f;
    blurState = 0.0f;
    blurSeed = blurStartSeed;
}

template <typename V, typename S>
V HarmonicLayer::Lanes<V, S>::envelopeOf (V y)
{
    using namespace lanes;
    const V ay = absOf (y);
    envelope += (ay - envelope) * select (envelope < ay, attack, release);
    return maxOf (V (1e-5f), envelope);
}

template <typename V, typename S>
V HarmonicLayer::Lanes<V, S>::shape (V y, V e, V drive)
{
    using namespace lanes;
    // Positive half raised 1.5 times, negative half halved: even and odd harmonics.
    const V n = y / e;
    V v = (absOf (n) * V (0.5f) + n) * drive;
    v = clampOf (v, V (-3.0f), V (3.0f));
    return v * (v * v + V (27.0f)) / (V (9.0f) * v * v + V (27.0f)) * e;
}

template <typename V, typename S>
V HarmonicLayer::Lanes<V, S>::blurGain()
{
    using namespace lanes;
    blur += (bipolarOf (nextRandomOf (seed)) - blur) * blurCoef;
    return blur * blurNorm + blurDry;
}

void HarmonicLayer::render (const float* PLUMO_RESTRICT input, float* PLUMO_RESTRICT out, int numSamples)
{
    // The state lives in locals for the slice.
    Lanes<float, uint32_t> l { inputHighpass, harmEnv, blurState, blurSeed,
                               harmAttack, harmRelease, drive, blurCoef, blurNorm, blurDry };
    Svf hp1 = highpass1, hp2 = highpass2;
    for (int i = 0; i < numSamples; ++i)
    {
        const float y = l.in.highpass (input[i]);
        const float h = hp2.highpass (hp1.highpass (l.shape (y, l.envelopeOf (y), l.drive)));
        out[i] = l.blurGain() * h;
    }
    inputHighpass = l.in;
    highpass1 = hp1;
    highpass2 = hp2;
    harmEnv = l.envelope;
    blurState = l.blur;
    blurSeed = l.seed;
}

void HarmonicLayer::renderPair (HarmonicLayer& a, HarmonicLayer& b, const lanes::Quad* PLUMO_RESTRICT input,
                                float* PLUMO_RESTRICT out, int numChannels, int numSamples)
{
    using namespace lanes;
    Lanes<Quad, QuadSeed> l { pairOf (a.inputHighpass, b.inputHighpass), pair (a.harmEnv, b.harmEnv),
                              pair (a.blurState, b.blurState), pair (a.blurSeed, b.blurSeed),
                              pair (a.harmAttack, b.harmAttack), pair (a.harmRelease, b.harmRelease),
                              pair (a.drive, b.drive), pair (a.blurCoef, b.blurCoef),
                              pair (a.blurNorm, b.blurNorm), pair (a.blurDry, b.blurDry) };

    // The input high-pass and the follower run sample by sample, both channels in lanes 0
    // and 1. The shaping then takes two samples to a register, left and right of each (an
    // odd last sample is paired with zeros).
    constexpr int kMaxSamples = 64; // the engine's slice
    alignas (16) float shaped[2 * kMaxSamples], envelopes[2 * kMaxSamples];
    for (int s = 0; s < numSamples; ++s)
    {
        const Quad y = l.in.highpass (input[s]);
        storeLowPair (shaped + 2 * s, y);
        storeLowPair (envelopes + 2 * s, l.envelopeOf (y));
    }
    if (numSamples % 2 != 0)
    {
        shaped[2 * numSamples] = shaped[2 * numSamples + 1] = 0.0f;
        envelopes[2 * numSamples] = envelopes[2 * numSamples + 1] = 1.0f;
    }
    for (int s = 0; s < numSamples; s += 2)
    {
        float* const v = shaped + 2 * s;
        Lanes<Quad, QuadSeed>::shape (Quad::load_aligned (v), Quad::load_aligned (envelopes + 2 * s), l.drive).store_aligned (v);
    }

    // Step s runs the first output high-pass on sample s and the second on sample s - 1,
    // whose blur gain waits in `gain` (its pair repeats in lanes 2 and 3).
    SvfOf<Quad> hp = stagesOf (a.highpass1, b.highpass1, a.highpass2, b.highpass2);
    Quad gain (0.0f);
    auto step = [&] (int s, const Quad& x)
    {
        if (s > 0)
        {
            hp.tick (x);
            storeHighPair (out + 2 * (s - 1), gain * hp.hp);
        }
        else
        {
            tickStages (hp, x, true, false);
        }
        gain = l.blurGain();
    };
    for (int s = 0; s < numSamples; s += 2)
    {
        const Quad v = Quad::load_aligned (shaped + 2 * s);
        step (s, lowPairs (v, hp.hp));
        if (s + 1 < numSamples)
            step (s + 1, highLowPairs (v, hp.hp));
    }
    tickStages (hp, lowPairs (Quad (0.0f), hp.hp), false, true);
    storeHighPair (out + 2 * (numSamples - 1), gain * hp.hp);

    unpair (l.in, a.inputHighpass, b.inputHighpass, numChannels);
    unstage (hp, a.highpass1, b.highpass1, a.highpass2, b.highpass2, numChannels);
    HarmonicLayer* const layers[2] = { &a, &b };
    for (int ch = 0; ch < numChannels; ++ch)
    {
        layers[ch]->harmEnv = lane (l.envelope, ch);
        layers[ch]->blurState = lane (l.blur, ch);
        layers[ch]->blurSeed = lane (l.seed, ch);
    }
}
