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
void HarmonicLayer::renderLanes (Lanes<V, S>& st, const V* PLUMO_RESTRICT input, V* PLUMO_RESTRICT out, int numSamples)
{
    using namespace lanes;
    Lanes<V, S> l = st; // the state lives in locals for the slice

    for (int i = 0; i < numSamples; ++i)
    {
        const V y = l.in.highpass (input[i]);
        const V ay = absOf (y);
        l.envelope += (ay - l.envelope) * select (l.envelope < ay, l.attack, l.release);
        const V e = maxOf (V (1e-5f), l.envelope);

        // Positive half raised 1.5 times, negative half halved: even and odd harmonics.
        const V n = y / e;
        V v = (absOf (n) * V (0.5f) + n) * l.drive;
        v = clampOf (v, V (-3.0f), V (3.0f));
        v = v * (v * v + V (27.0f)) / (V (9.0f) * v * v + V (27.0f)) * e;

        const V h = l.hp2.highpass (l.hp1.highpass (v));

        l.blur += (bipolarOf (nextRandomOf (l.seed)) - l.blur) * l.blurCoef;
        out[i] = (l.blur * l.blurNorm + l.blurDry) * h;
    }

    st = l;
}

void HarmonicLayer::render (const float* PLUMO_RESTRICT input, float* PLUMO_RESTRICT out, int numSamples)
{
    Lanes<float, uint32_t> l { inputHighpass, highpass1, highpass2, harmEnv, blurState, blurSeed,
                               harmAttack, harmRelease, drive, blurCoef, blurNorm, blurDry };
    renderLanes (l, input, out, numSamples);
    inputHighpass = l.in;
    highpass1 = l.hp1;
    highpass2 = l.hp2;
    harmEnv = l.envelope;
    blurState = l.blur;
    blurSeed = l.seed;
}

void HarmonicLayer::renderPair (HarmonicLayer& a, HarmonicLayer& b, const lanes::Quad* PLUMO_RESTRICT input,
                                lanes::Quad* PLUMO_RESTRICT out, int numChannels, int numSamples)
{
    using namespace lanes;
    Lanes<Quad, QuadSeed> l { pairOf (a.inputHighpass, b.inputHighpass), pairOf (a.highpass1, b.highpass1),
                              pairOf (a.highpass2, b.highpass2), pair (a.harmEnv, b.harmEnv),
                              pair (a.blurState, b.blurState), pair (a.blurSeed, b.blurSeed),
                              pair (a.harmAttack, b.harmAttack), pair (a.harmRelease, b.harmRelease),
                              pair (a.drive, b.drive), pair (a.blurCoef, b.blurCoef),
                              pair (a.blurNorm, b.blurNorm), pair (a.blurDry, b.blurDry) };
    renderLanes (l, input, out, numSamples);

    unpair (l.in, a.inputHighpass, b.inputHighpass, numChannels);
    unpair (l.hp1, a.highpass1, b.highpass1, numChannels);
    unpair (l.hp2, a.highpass2, b.highpass2, numChannels);
    HarmonicLayer* const layers[2] = { &a, &b };
    for (int ch = 0; ch < numChannels; ++ch)
    {
        layers[ch]->harmEnv = lane (l.envelope, ch);
        layers[ch]->blurState = lane (l.blur, ch);
        layers[ch]->blurSeed = lane (l.seed, ch);
    }
}
