#include "engine/Voice.h"

#include <algorithm>
#include <cmath>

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
    b0 = b1 = b2 = b3 = b4 = b5 = b6 = 0.0f;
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
}

// Paul Kellet's refined pink-noise filter.
float AirVoice::pinkNoise()
{
    const float w = randBipolar (nextRandom (seed));
    b0 = 0.99886f * b0 + 0.0555179f * w;
    b1 = 0.99332f * b1 + 0.0750759f * w;
    b2 = 0.969f * b2 + 0.153852f * w;
    b3 = 0.8665f * b3 + 0.3104856f * w;
    b4 = 0.55f * b4 + 0.5329522f * w;
    b5 = -0.7616f * b5 - 0.016898f * w;
    const float out = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362f * w) * 0.11f;
    b6 = 0.115926f * w;
    return out;
}

void AirVoice::controlStep()
{
    const float a = 2.0f * depth;
    const float p = pitchScale;
    const float s1 = walkFast.tick (seed);
    const float s2 = walkMid.tick (seed);
    const float s3 = walkSlow.tick (seed);
    const double sr = sampleRate;

    switch (kind)
    {
        case hiss:
            filterA.set (2500.0f * p, 0.7f, sr);
            filterC.set (5200.0f * p, 1.6f, sr);
            filterD.set (9800.0f * p, 2.2f, sr);
            gainC = (0.45f * a * s2 + 1.0f) * 2.2f;
            gainD = (1.0f - 0.45f * a * s3) * 1.6f;
            base = std::max (0.15f, 1.0f - ((s1 + 1.0f) * 0.16f + (s2 + 1.0f) * 0.1f) * a);
            burstRate = 5.0f * speed / (float) sr;
            break;

        case breath:
            filterB.set (9000.0f * p, 0.6f, sr);
            filterC.set (3600.0f * (0.08f * a * s3 + 1.0f) * p, 1.8f, sr);
            filterD.set (7400.0f * p, 2.5f, sr);
            base = std::max (0.1f, (1.0f - 0.12f * a * (s1 + 1.0f)) * (1.0f - 0.3f * a * (s2 + 1.0f)));
            break;

        case flute:
        {
            const float m = 0.025f * a * s3 + 1.0f;
            filterC.set (3900.0f * m * p, 4.5f, sr);
            filterD.set (7800.0f * m * p, 5.0f, sr);
            filterE.set (11700.0f * m * p, 5.5f, sr);
            base = std::max (0.1f, 1.0f - 0.22f * a * (s1 + 1.0f) - 0.1f * a * (s2 + 1.0f));
            break;
        }

        case sand:
            filterA.set (3200.0f * p, 0.7f, sr);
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
            filterB.set ((11000.0f * waveLevel * waveLevel + 2600.0f) * p, 0.8f, sr);
            filterA.set (1800.0f * p, 0.7f, sr);
            base = 0.65f * waveLevel + 0.35f;
            particleRate = speed * 260.0f * m * m / (float) sr;
            break;
        }

        case wind:
        {
            const float f = std::exp2 (0.8f * a * s3) * 4800.0f;
            filterC.set (f * p, 2.2f, sr);
            filterD.set (1.9f * f * p, 3.0f, sr);
            base = std::max (0.1f, 1.0f - 0.3f * a * (s2 + 1.0f) - 0.08f * a * (s1 + 1.0f));
            break;
        }

        case rustle:
            filterA.set (3500.0f * p, 0.7f, sr);
            particleRate = std::max (0.2f, 0.5f * a * s2 + 1.0f) * speed * 140.0f / (float) sr;
            break;

        default:
            break;
    }
}

float AirVoice::next()
{
    if (--controlCountdown < 1)
    {
        controlCountdown = kControlInterval;
        controlStep();
    }

    switch (kind)
    {
        case white:
            return whiteNoise (seed);

        case pink:
            return 3.0f * pinkNoise();

        case hiss:
        {
            const float n = whiteNoise (seed);
            const uint32_t r = nextRandom (seed);
            if (burstRate > randUnipolar (r))
                burstEnv = randUnipolar (nextRandom (seed)) + 0.6f;
            burstEnv *= burstDecay;
            return (filterA.highpass (n) * 0.7f + filterC.bandpass (n) * gainC + filterD.bandpass (n) * gainD)
                 * (2.0f * burstEnv * depth + base) * 0.52f;
        }

        case breath:
        {
            const float x = 3.0f * pinkNoise();
            return (filterB.lowpass (x) * 0.25f + filterC.bandpass (x) * 1.3f + filterD.bandpass (x) * 1.4f)
                 * base * 1.6f;
        }

        case flute:
        {
            const float n = whiteNoise (seed); // drawn before the pink noise
            const float x = n + 2.0f * pinkNoise();
            return (filterC.bandpass (x) * 1.6f + filterD.bandpass (x) * 1.2f + filterE.bandpass (x) * 0.8f + x * 0.08f)
                 * base;
        }

        case sand:
        {
            const uint32_t r = nextRandom (seed);
            if (particleRate > randUnipolar (r))
            {
                // Particle sizes skewed towards small grains, each with one of four decays.
                const float d = randUnipolar (nextRandom (seed));
                particleEnv = std::max (particleEnv, 2.2f * d * d * d + 0.25f);
                particleDecay = grainDecays[nextRandom (seed) & 3];
            }
            particleEnv *= particleDecay;
            return filterA.highpass (whiteNoise (seed) * particleEnv) * 2.4f;
        }

        case waves:
        {
            const uint32_t r = nextRandom (seed);
            if (particleRate > randUnipolar (r))
                particleEnv = std::max (particleEnv, 1.4f * randUnipolar (nextRandom (seed)) + 0.4f);
            particleEnv *= foamDecay;
            const float n = whiteNoise (seed);
            return n * particleEnv * depth * 1.2f + filterA.highpass (filterB.lowpass (n)) * base * 1.5f;
        }

        case wind:
        {
            const float n = whiteNoise (seed);
            return (filterC.bandpass (n) * 1.5f + filterD.bandpass (n) * 0.6f) * base * 2.0f;
        }

        case rustle:
        {
            const uint32_t r = nextRandom (seed);
            if (particleRate > randUnipolar (r))
                particleEnv = std::max (particleEnv, 1.6f * randUnipolar (nextRandom (seed)) + 0.4f);
            particleEnv *= foamDecay;
            return filterA.highpass (whiteNoise (seed) * particleEnv) * 2.2f;
        }

        default:
            return 0.0f;
    }
}
