#pragma once

#include "engine/Lanes.h"

struct Preset;

// Glitter high in the spectrum: short decaying sine partials struck at random times and
// random log-uniform pitches, with a noisy amplitude shimmer. Nine partial slots reused
// round-robin; one bank per channel.
struct ChimeBank
{
    static constexpr int kSlots = 9;
    static constexpr float kPartialRatios[3] = { 1.0f, 1.47f, 2.09f };

    struct Partial
    {
        float re = 0.0f, im = 0.0f, cosW = 1.0f, sinW = 0.0f, decay = 0.0f;
    };

    double sampleRate = 48000.0;
    uint32_t startSeed; // the random state a reset returns to
    uint32_t seed;
    Partial slots[kSlots];
    int nextSlot = 0;
    bool active = false;

    float lowHz = 6000.0f, spanOct = 1.0f, decaySec = 0.09f, shimmer = 0.6f;
    float pitchScale = 1.0f;
    int partials = 1;
    float shimmerState = 0.0f, shimmerCoef = 0.1f;
    float rate = 8.0f; // strikes per second while the input holds its level
    // Samples for which renderPair knows this bank and its partner to keep sounding unless
    // they strike; any other change to the partials makes it 0.
    int sureSamples = 0;

    explicit ChimeBank (uint32_t bankSeed) : startSeed (nonZeroSeed (bankSeed)), seed (startSeed) {}

    void prepare (double sampleRate);
    void applyPreset (const Preset& preset);
    void reset();

    // The next numSamples samples; `ratio` thins the strikes while the input decays.
    void render (float* PLUMO_RESTRICT out, const float* PLUMO_RESTRICT ratio, int numSamples);

    // Both channels' banks at once: slot k of the two banks in the lanes of one pair, so
    // each channel's partials still sum in slot order.
    // (Q, the lane type, names the SIMD form in the function's symbol; see engine/CMakeLists.txt.)
    template <typename Q = lanes::Quad>
    static void renderPair (ChimeBank& left, ChimeBank& right, const float* PLUMO_RESTRICT ratio,
                            float* PLUMO_RESTRICT outLeft, float* PLUMO_RESTRICT outRight, int numChannels, int numSamples);

    // One step of a decaying partial: its phasor turns by w and shrinks by the decay.
    template <typename V>
    static void turn (V& re, V& im, V cosW, V sinW, V decay)
    {
        const V r = (cosW * re - sinW * im) * decay;
        const V i = (re * sinW + cosW * im) * decay;
        re = r;
        im = i;
    }

    float next (float ratio)
    {
        float x;
        render (&x, &ratio, 1);
        return x;
    }

    void strike();
};
