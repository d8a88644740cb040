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

void HarmonicLayer::render (const float* PLUMO_RESTRICT input, float* PLUMO_RESTRICT out, int numSamples)
{
    Svf in = inputHighpass, hp1 = highpass1, hp2 = highpass2;
    float envelope = harmEnv, blur = blurState;
    uint32_t s = blurSeed;

    for (int i = 0; i < numSamples; ++i)
    {
        const float y = in.highpass (input[i]);
        const float ay = std::abs (y);
        envelope += (ay - envelope) * (envelope < ay ? harmAttack : harmRelease);
        const float e = std::max (1e-5f, envelope);

        // Positive half raised 1.5 times, negative half halved: even and odd harmonics.
        const float n = y / e;
        float v = (std::abs (n) * 0.5f + n) * drive;
        v = clampValue (v, -3.0f, 3.0f);
        v = v * (v * v + 27.0f) / (9.0f * v * v + 27.0f) * e;

        const float h = hp2.highpass (hp1.highpass (v));

        blur += (randBipolar (nextRandom (s)) - blur) * blurCoef;
        out[i] = (blur * blurNorm + blurDry) * h;
    }

    inputHighpass = in;
    highpass1 = hp1;
    highpass2 = hp2;
    harmEnv = envelope;
    blurState = blur;
    blurSeed = s;
}
