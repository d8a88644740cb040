#pragma once

#include "engine/Lanes.h"

struct Preset;

// The band every layer of air passes through: a 4th-order Butterworth high-pass at the
// low edge and a 4th-order Butterworth low-pass at the high edge, per channel. The edges
// follow the preset, the input's brightness, "tone" (an octave each way) and "range"
// (narrower or wider), with a gain that keeps the loudness when the width changes.
struct AirBand
{
    static constexpr float kSection1 = 0.5412f; // q of the first section of each pair
    static constexpr float kSection2 = 1.3066f; // q of the second: together a Butterworth

    double sampleRate = 48000.0;

    Svf highpass1[2], highpass2[2], lowpass1[2], lowpass2[2];

    float toneUsed = 0.0f, rangeUsed = 0.5f;
    float bandGainTarget = 1.0f, bandGainSmoothed = 1.0f;

    // The band as last computed, in Hz.
    float lowHz = 2500.0f, highHz = 11000.0f;

    void prepare (double rate) { sampleRate = rate; }
    void reset();

    // Recomputes edges, filters and band gain from the smoothed tone and range.
    void update (float tone, float range, float brightLog2, const Preset& preset);

    float smoothGain (float coef)
    {
        bandGainSmoothed += (bandGainTarget - bandGainSmoothed) * coef;
        return bandGainSmoothed;
    }

    // One channel of layered air through the band, times the crunch gain.
    void render (int channel, const float* PLUMO_RESTRICT in, const float* PLUMO_RESTRICT gain,
                 float* PLUMO_RESTRICT out, int numSamples)
    {
        renderLanes (highpass1[channel], highpass2[channel], lowpass1[channel], lowpass2[channel], in, gain, out, numSamples);
    }

    // Both channels at once, the four stages in the lanes of two filters, each stage behind
    // the one before (two samples after a high-pass, one after the first low-pass). `out`
    // takes left and right of each sample in turn.
    void renderPair (const lanes::Quad* PLUMO_RESTRICT in, const float* PLUMO_RESTRICT gain,
                     float* PLUMO_RESTRICT out, int numChannels, int numSamples);

    template <typename V>
    static void renderLanes (SvfOf<V>& highpassA, SvfOf<V>& highpassB, SvfOf<V>& lowpassA, SvfOf<V>& lowpassB,
                             const V* PLUMO_RESTRICT in, const float* PLUMO_RESTRICT gain, V* PLUMO_RESTRICT out, int numSamples)
    {
        // The filters live in locals for the slice.
        SvfOf<V> h1 = highpassA, h2 = highpassB, l1 = lowpassA, l2 = lowpassB;
        for (int i = 0; i < numSamples; ++i)
            out[i] = l2.lowpass (l1.lowpass (h2.highpass (h1.highpass (in[i])))) * V (gain[i]);
        highpassA = h1;
        highpassB = h2;
        lowpassA = l1;
        lowpassB = l2;
    }
};
