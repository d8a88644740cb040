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

void AirVoice::render (float* out, int numSamples, bool inLanes)
{
    for (int i = 0; i < numSamples;)
    {
        if (--controlCountdown < 1)
        {
            controlCountdown = kControlInterval;
            controlStep();
        }

        // Between control steps the coefficients hold, so a stretch runs on local state.
        const int stretch = std::min (numSamples - i, controlCountdown);
        controlCountdown -= stretch - 1;
        if (inLanes)
            renderStretch<lanes::Quad> (out + i, stretch);
        else
            renderStretch<float> (out + i, stretch);
        i += stretch;
    }
}

template <typename V>
void AirVoice::renderStretch (float* out, int n)
{
    using lanes::FilterOut;
    using lanes::ParallelFilters;
    uint32_t s = seed;
    const float dep = depth;

    switch (kind)
    {
        case white:
            for (int i = 0; i < n; ++i)
                out[i] = whiteNoise (s);
            break;

        case pink:
        {
            PinkNoise p = pinkState;
            for (int i = 0; i < n; ++i)
                out[i] = 3.0f * p.next (randBipolar (nextRandom (s)));
            pinkState = p;
            break;
        }

        case hiss:
        {
            ParallelFilters<V, FilterOut::highpass, FilterOut::bandpass, FilterOut::bandpass> f ({ &filterA, &filterC, &filterD });
            f.setWeights ({ 0.7f, gainC, gainD });
            float burst = burstEnv;
            const float rate = burstRate, decay = burstDecay, b = base;
            for (int i = 0; i < n; ++i)
            {
                const float x = whiteNoise (s);
                const uint32_t r = nextRandom (s);
                if (rate > randUnipolar (r))
                    burst = randUnipolar (nextRandom (s)) + 0.6f;
                burst *= decay;
                float p[3];
                f.next (x, p);
                out[i] = (p[0] + p[1] + p[2]) * (2.0f * burst * dep + b) * 0.52f;
            }
            f.store();
            burstEnv = burst;
            break;
        }

        case breath:
        {
            ParallelFilters<V, FilterOut::lowpass, FilterOut::bandpass, FilterOut::bandpass> f ({ &filterB, &filterC, &filterD });
            f.setWeights ({ 0.25f, 1.3f, 1.4f });
            PinkNoise p = pinkState;
            const float b = base;
            for (int i = 0; i < n; ++i)
            {
                const float x = 3.0f * p.next (randBipolar (nextRandom (s)));
                float y[3];
                f.next (x, y);
                out[i] = (y[0] + y[1] + y[2]) * b * 1.6f;
            }
            f.store();
            pinkState = p;
            break;
        }

        case flute:
        {
            ParallelFilters<V, FilterOut::bandpass, FilterOut::bandpass, FilterOut::bandpass> f ({ &filterC, &filterD, &filterE });
            f.setWeights ({ 1.6f, 1.2f, 0.8f });
            PinkNoise p = pinkState;
            const float b = base;
            for (int i = 0; i < n; ++i)
            {
                const float w = whiteNoise (s); // drawn before the pink noise
                const float x = w + 2.0f * p.next (randBipolar (nextRandom (s)));
                float y[3];
                f.next (x, y);
                out[i] = (y[0] + y[1] + y[2] + x * 0.08f) * b;
            }
            f.store();
            pinkState = p;
            break;
        }

        case sand:
        {
            Svf A = filterA;
            float env = particleEnv, decay = particleDecay;
            const float rate = particleRate;
            for (int i = 0; i < n; ++i)
            {
                const uint32_t r = nextRandom (s);
                if (rate > randUnipolar (r))
                {
                    // Particle sizes skewed towards small grains, each with one of four decays.
                    const float d = randUnipolar (nextRandom (s));
                    env = std::max (env, 2.2f * d * d * d + 0.25f);
                    decay = grainDecays[nextRandom (s) & 3];
                }
                env *= decay;
                out[i] = A.highpass (whiteNoise (s) * env) * 2.4f;
            }
            filterA = A;
            particleEnv = env;
            particleDecay = decay;
            break;
        }

        case waves:
        {
            Svf A = filterA, B = filterB;
            float env = particleEnv;
            const float rate = particleRate, decay = foamDecay, b = base;
            for (int i = 0; i < n; ++i)
            {
                const uint32_t r = nextRandom (s);
                if (rate > randUnipolar (r))
                    env = std::max (env, 1.4f * randUnipolar (nextRandom (s)) + 0.4f);
                env *= decay;
                const float x = whiteNoise (s);
                out[i] = x * env * dep * 1.2f + A.highpass (B.lowpass (x)) * b * 1.5f;
            }
            filterA = A;
            filterB = B;
            particleEnv = env;
            break;
        }

        case wind:
        {
            ParallelFilters<V, FilterOut::bandpass, FilterOut::bandpass> f ({ &filterC, &filterD });
            f.setWeights ({ 1.5f, 0.6f });
            const float b = base;
            for (int i = 0; i < n; ++i)
            {
                const float x = whiteNoise (s);
                float y[2];
                f.next (x, y);
                out[i] = (y[0] + y[1]) * b * 2.0f;
            }
            f.store();
            break;
        }

        case rustle:
        {
            Svf A = filterA;
            float env = particleEnv;
            const float rate = particleRate, decay = foamDecay;
            for (int i = 0; i < n; ++i)
            {
                const uint32_t r = nextRandom (s);
                if (rate > randUnipolar (r))
                    env = std::max (env, 1.6f * randUnipolar (nextRandom (s)) + 0.4f);
                env *= decay;
                out[i] = A.highpass (whiteNoise (s) * env) * 2.2f;
            }
            filterA = A;
            particleEnv = env;
            break;
        }

        default:
            for (int i = 0; i < n; ++i)
                out[i] = 0.0f;
            break;
    }

    seed = s;
}
