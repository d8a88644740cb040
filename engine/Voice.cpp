#include "engine/Voice.h"
#include "engine/voice/VoiceLanes.h"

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

void AirVoice::render (float* out, int numSamples)
{
    renderLanes (VoiceLanes<float> { *this }, out, numSamples);
}

template <typename Q>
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

template void AirVoice::renderPair<lanes::Quad> (AirVoice&, AirVoice&, float*, float*, int, int);
