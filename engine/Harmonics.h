#pragma once

#include "engine/Lanes.h"

struct Preset;

// The sound's own harmonics blurred into air: the channel's input above 700 Hz,
// normalised by its envelope, distorted asymmetrically, restored to its envelope,
// high-passed and multiplied by band-limited noise. One per channel.
struct HarmonicLayer
{
    double sampleRate = 48000.0;

    Svf inputHighpass, highpass1, highpass2;
    float harmEnv = 0.0f, harmAttack = 0.01f, harmRelease = 0.001f;
    uint32_t blurStartSeed; // the random state a reset returns to
    uint32_t blurSeed;
    float blurState = 0.0f;
    float blurCoef = 0.05f, blurDry = 0.15f, blurNorm = 1.0f;
    float drive = 3.0f;

    explicit HarmonicLayer (uint32_t seed) : blurStartSeed (nonZeroSeed (seed)), blurSeed (blurStartSeed) {}

    void prepare (double rate) { sampleRate = rate; }
    void applyPreset (const Preset& preset);
    void reset();

    // The layer for numSamples samples of this channel's dry input.
    void render (const float* PLUMO_RESTRICT input, float* PLUMO_RESTRICT out, int numSamples);

    // Both channels' layers at once, one in each lane of the pairs; the two output
    // high-passes run as the stages of one filter, the second two samples behind the first.
    // `out` takes left and right of each sample in turn.
    static void renderPair (HarmonicLayer& left, HarmonicLayer& right, const lanes::Quad* PLUMO_RESTRICT input,
                            float* PLUMO_RESTRICT out, int numChannels, int numSamples);

    float next (float input)
    {
        float x;
        render (&input, &x, 1);
        return x;
    }

private:
    // The state of the serial parts other than the output high-passes, in locals for a slice.
    template <typename V, typename S>
    struct Lanes
    {
        SvfOf<V> in;
        V envelope, blur;
        S seed;
        V attack, release, drive, blurCoef, blurNorm, blurDry;

        // The envelope after this high-passed input, held above 1e-5.
        V envelopeOf (V y);

        // The high-passed input normalised by its envelope, shaped (held to [lo, hi], which
        // are -3 and 3) and restored to it.
        static V shape (V y, V e, V drive, V lo, V hi);

        // The blur noise's next value as the gain of the layer.
        V blurGain();
    };
};
