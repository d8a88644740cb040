#pragma once

#include "engine/Lanes.h"

// The voices a stretch of samples is rendered for: one voice on one lane (`float`), one voice
// with its parallel filters in the lanes of a register (`OneVoiceInLanes`), or both channels'
// voices in the lanes of pairs (`lanes::Quad`).
template <typename L>
struct VoiceLanes;
struct OneVoiceInLanes;

// The nine kinds of noise voice.
enum VoiceKind
{
    white = 0,
    pink,
    hiss,
    breath,
    flute,
    sand,
    waves,
    wind,
    rustle
};

// The main source of the air: a noise generator whose character comes from the preset's
// voice kind, animated by three slow random walks and moved in frequency by the engine's
// pitch scale. One per channel, with different seeds so the channels decorrelate.
struct AirVoice
{
    uint32_t startSeed; // the random state a reset returns to
    uint32_t seed;
    double sampleRate = 48000.0;
    int kind = 0;
    float depth = 0.5f;
    float speed = 1.0f;
    float pitchScale = 1.0f;
    int controlCountdown = 0;

    // Paul Kellet's refined pink-noise filter, driven by uniform noise w in [-1, 1); one
    // filter per lane.
    template <typename V>
    struct PinkNoiseOf
    {
        V b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, b3 = 0.0f, b4 = 0.0f, b5 = 0.0f, b6 = 0.0f;

        V next (V w)
        {
            b0 = 0.99886f * b0 + 0.0555179f * w;
            b1 = 0.99332f * b1 + 0.0750759f * w;
            b2 = 0.969f * b2 + 0.153852f * w;
            b3 = 0.8665f * b3 + 0.3104856f * w;
            b4 = 0.55f * b4 + 0.5329522f * w;
            b5 = -0.7616f * b5 - 0.016898f * w;
            const V out = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362f * w) * 0.11f;
            b6 = 0.115926f * w;
            return out;
        }
    };
    using PinkNoise = PinkNoiseOf<float>;

    PinkNoise pinkState;

    Svf filterA, filterB, filterC, filterD, filterE;

    RandomWalk walkFast, walkMid, walkSlow;

    float gainC = 2.2f, gainD = 1.6f, base = 1.0f;
    float burstEnv = 0.0f, burstRate = 0.0f, burstDecay = 0.99f;
    float particleEnv = 0.0f, particleDecay = 0.99f, particleRate = 0.0f;
    float grainDecays[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    float foamDecay = 0.99f;
    float waveLevel = 0.5f, wavePhase = 0.3f;

    // The frequency and q each filter was last set to (A to E), so that a control step can
    // leave a filter whose setting has not moved as it is; negative: not set at this rate.
    float tunedHz[5] = { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    float tunedQ[5] = { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };

    explicit AirVoice (uint32_t voiceSeed) : startSeed (nonZeroSeed (voiceSeed)), seed (startSeed) {}

    void prepare (double sampleRate);
    void configure (int kind, float depth, float speed);
    void reset();

    // The next numSamples samples, one value at a time; the control step runs every 32 samples.
    void render (float* out, int numSamples);

    // Both channels' voices at once, each channel in its own lanes, with the same result as
    // rendering each alone. With one channel only `left` runs and only `outLeft` is written.
    // (Q, the lane type, names the SIMD form in the function's symbol; see engine/CMakeLists.txt.)
    template <typename Q = lanes::Quad>
    static void renderPair (AirVoice& left, AirVoice& right, float* outLeft, float* outRight,
                            int numChannels, int numSamples);

    float next()
    {
        float x;
        render (&x, 1);
        return x;
    }

private:
    // `keepUnmoved`: a filter whose frequency and q are those it already has is not set again;
    // `twin`: a voice whose filters may be set already to the same frequency and q.
    void controlStep (bool keepUnmoved, const AirVoice* twin);
    void tune (Svf& filter, int index, float hz, float q, bool keepUnmoved, const AirVoice* twin);
    template <typename L>
    static void renderLanes (const VoiceLanes<L>& voices, typename VoiceLanes<L>::Out out, int numSamples);
    template <typename L>
    static void renderStretch (const VoiceLanes<L>& voices, typename VoiceLanes<L>::Out out, int numSamples);
};
