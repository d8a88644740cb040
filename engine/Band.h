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
    // takes left and right of each sample in turn. Whenever the samples before `count`
    // are complete in `out` (a multiple of four, while the filters run), `ready (count)`
    // runs: work on those samples placed there fills the filters' waits on their own state.
    template <typename Ready>
    void renderPair (const lanes::Quad* PLUMO_RESTRICT in, const float* PLUMO_RESTRICT gain,
                     float* PLUMO_RESTRICT out, int numChannels, int numSamples, Ready&& ready);
    void renderPair (const lanes::Quad* PLUMO_RESTRICT in, const float* PLUMO_RESTRICT gain,
                     float* PLUMO_RESTRICT out, int numChannels, int numSamples)
    {
        renderPair (in, gain, out, numChannels, numSamples, [] (int) {});
    }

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

template <typename Ready>
void AirBand::renderPair (const lanes::Quad* PLUMO_RESTRICT in, const float* PLUMO_RESTRICT gain,
                          float* PLUMO_RESTRICT out, int numChannels, int numSamples, Ready&& ready)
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
        ready (s - kDepth + 4);
    }
    for (; s < n; ++s)
        storeHighPair (out + 2 * (s - kDepth), step (s) * Quad (gain[s - kDepth]));
    for (; s < n + kDepth; ++s)
        edgeStep (s);

    unstage (high, highpass1[0], highpass1[1], highpass2[0], highpass2[1], numChannels);
    unstage (low, lowpass1[0], lowpass1[1], lowpass2[0], lowpass2[1], numChannels);
}
