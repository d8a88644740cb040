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

void AirBand::renderPair (const lanes::Quad* PLUMO_RESTRICT in, const float* PLUMO_RESTRICT gain,
                          float* PLUMO_RESTRICT out, int numChannels, int numSamples)
{
    using namespace lanes;
    // Step s runs the first high-pass on sample s, the second on s - 2, the first low-pass
    // on s - 4 and the second on s - 5, each stage fed what the stage before gave for that
    // sample: every lane runs the same tick as the one-lane chain, on the same values. The
    // high-passes' outputs feed the next stage two steps later, when they are surely ready.
    SvfOf<Quad> high = stagesOf (highpass1[0], highpass1[1], highpass2[0], highpass2[1]);
    SvfOf<Quad> low = stagesOf (lowpass1[0], lowpass1[1], lowpass2[0], lowpass2[1]);
    const int n = numSamples;
    constexpr int kDepth = 5; // steps from a sample's first stage to its last
    TwoStepsBack highOut (high.hp);

    // The first and last steps, where some stages have no sample.
    auto edgeStep = [&] (int s)
    {
        const Quad highIn = lowPairs (s < n ? in[s] : Quad (0.0f), highOut.earlier);
        const Quad lowIn = highLowPairs (highOut.earlier, low.lp);
        tickStages (high, highIn, s < n, s >= 2 && s <= n + 1);
        tickStages (low, lowIn, s >= 4 && s <= n + 3, s >= kDepth);
        highOut.push (high.hp);
        if (s >= kDepth)
            storeHighPair (out + 2 * (s - kDepth), low.lp * Quad (gain[s - kDepth]));
    };

    // One step of the full chain: the last stage's low-pass, lanes 2 and 3 holding sample s - 5.
    // The low-passes' high-pass output feeds nothing, and the edge steps after these, in
    // which both low-passes tick, make it for the state.
    auto step = [&] (int s)
    {
        const Quad lowIn = highLowPairs (highOut.earlier, low.lp);
        high.tick (lowPairs (in[s], highOut.earlier));
        low.tickWithoutHighpass (lowIn);
        highOut.push (high.hp);
        return low.lp;
    };

    int s = 0;
    for (; s < kDepth; ++s)
        edgeStep (s);
    // Four steps at a time: their outputs go out as two registers of two samples, each
    // sample's crunch gain on both channels.
    for (; s + 4 <= n; s += 4)
    {
        const Quad a = step (s), b = step (s + 1), c = step (s + 2), d = step (s + 3);
        const Quad g = Quad::load_unaligned (gain + s - kDepth);
        (highPairs (a, b) * xsimd::zip_lo (g, g)).store_unaligned (out + 2 * (s - kDepth));
        (highPairs (c, d) * xsimd::zip_hi (g, g)).store_unaligned (out + 2 * (s - kDepth + 2));
    }
    for (; s < n; ++s)
        storeHighPair (out + 2 * (s - kDepth), step (s) * Quad (gain[s - kDepth]));
    for (; s < n + kDepth; ++s)
        edgeStep (s);

    unstage (high, highpass1[0], highpass1[1], highpass2[0], highpass2[1], numChannels);
    unstage (low, lowpass1[0], lowpass1[1], lowpass2[0], lowpass2[1], numChannels);
}

void AirBand::update (float tone, float range, float brightLog2, const Preset& preset)
{
    toneUsed = tone;
    rangeUsed = range;

    const float a = std::exp2 (tone);
    const float b = clampValue (std::exp2 (brightLog2) / 900.0f, 0.6f, 4.0f); // brightness re 900 Hz
    const float p = clampValue (preset.brightPower, 0.0f, 1.0f);
    const float lowRaw = std::pow (b, p) * preset.bandLowHz * a;
    const float highRaw = a * preset.bandHighHz;

    const float top = std::min (0.45f * (float) sampleRate, 21000.0f);
    float low = clampValue (lowRaw, 300.0f, 12000.0f);
    float high = highRaw < 2500.0f ? 2500.0f : (highRaw > top ? top : highRaw);
    float gain = 1.0f;

    if (std::abs (range - 0.5f) > 1e-4f)
    {
        const float u = std::log2 (low);
        const float v = std::log2 (std::max (1.1f * low, high));
        const float w = (v - u) / 2.0f; // half-width in octaves
        const float centre = (u + v) / 2.0f;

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
