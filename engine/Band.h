#pragma once

#include "engine/Dsp.h"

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
        Svf h1 = highpass1[channel], h2 = highpass2[channel], l1 = lowpass1[channel], l2 = lowpass2[channel];
        for (int i = 0; i < numSamples; ++i)
            out[i] = l2.lowpass (l1.lowpass (h2.highpass (h1.highpass (in[i])))) * gain[i];
        highpass1[channel] = h1;
        highpass2[channel] = h2;
        lowpass1[channel] = l1;
        lowpass2[channel] = l2;
    }
};
