/*
 * Turns tone, range and the brightness estimate into two band edges in Hz, then sets two highpass
 * sections at the lower edge and two lowpass sections at the upper, alike for both channels.
 * Widening or narrowing the band also yields a compensating gain, left in bandGainTarget. A reset
 * clears the filters but keeps edges and gain.
 */
#include "engine/Band.h"

#include "core/Presets.h"

#include <algorithm>
#include <cmath>

void AirBand::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        highpass1[ch].clear();
        highpass2[ch].clear();
        lowpass1[ch].clear();
        lowpass2[ch].clear();
    }
}

void AirBand::update (float tone, float range, float brightLog2, const Preset& preset)
{
    toneUsed = tone;
    rangeUsed = range;

    const float a = std::exp2 (tone);
    const float b = clampValue (std::exp2 (brightLog2) / 900.0f, 0.6f, 4.0f); // brightness re 900 Hz
    const float p = clampValue (preset.brightPower, 0.0f, 1.0f);
    // Brightness moves only the lower edge: an estimate of 1800 Hz gives b = 2, and a power of 0.5
    // raises the edge by 1.41.
    const float lowRaw = std::pow (b, p) * preset.bandLowHz * a;
    const float highRaw = a * preset.bandHighHz;

    const float top = std::min (0.45f * (float) sampleRate, 21000.0f);
    float low = clampValue (lowRaw, 300.0f, 12000.0f);
    float high = highRaw < 2500.0f ? 2500.0f : (highRaw > top ? top : highRaw);
    float gain = 1.0f;

    if (std::abs (range - 0.5f) > 1e-4f)
    {
        const float u = std::log2 (low);
        // The factor 1.1 keeps the width positive when low lies above high.
        const float v = std::log2 (std::max (1.1f * low, high));
        const float w = (v - u) / 2.0f; // half-width in octaves
        const float centre = (u + v) / 2.0f;

        // Half-width runs from 0.3 octaves at range 0 through w at 0.5 to at least 2.1 at 1; w = 1
        // and range 0.25 give 0.65.
        const float h = range < 0.5f ? (w - 0.3f) * 2.0f * range + 0.3f
                                     : (2.0f * range - 1.0f) * (std::max (2.1f, w) - w) + w;

        // A band that would pass the top keeps its width and slides down from there.
        const float topOct = std::log2 (top);
        float lowerEdge = centre - h;
        float upperEdge = centre + h;
        if (upperEdge > topOct)
        {
            lowerEdge -= upperEdge - topOct;
            upperEdge = topOct;
        }

        low = clampValue (std::exp2 (lowerEdge), 120.0f, 12000.0f);
        const float upper = std::exp2 (upperEdge);
        high = std::max (upper, 1.15f * low);
        if (upper > top)
            high = top;

        const float g = std::log2 (high / low) / 2.0f;
        // A quarter of the width doubles the gain.
        gain = std::sqrt (std::max (0.05f, w) / std::max (0.05f, g));
    }

    bandGainTarget = gain;

    for (int ch = 0; ch < 2; ++ch)
    {
        highpass1[ch].set (low, kSection1, sampleRate);
        highpass2[ch].set (low, kSection2, sampleRate);
        lowpass1[ch].set (high, kSection1, sampleRate);
        lowpass2[ch].set (high, kSection2, sampleRate);
    }

    lowHz = low;
    highHz = high;
}
