#pragma once

#include "core/Presets.h"
#include "engine/Analysis.h"
#include "engine/Band.h"
#include "engine/Chimes.h"
#include "engine/Crunch.h"
#include "engine/Grain.h"
#include "engine/Harmonics.h"
#include "engine/Voice.h"

#include <atomic>

// The air engine: analyses the incoming sound, makes a layer of air that follows it,
// shapes it (grain, band, sub crunch, width), adds it to the dry sound, which itself is
// never changed, and publishes level, band and scope values for the window. Works in
// place, in slices of at most 64 samples, on one or two channels.
class AirEngine
{
public:
    static constexpr int kMaxSlice = 64;
    static constexpr int kScopeSize = 4096;

    AirEngine();

    // Message or audio thread, never during process: coefficients, delay lines, state.
    // Rates from 8 kHz to 384 kHz run as they are; one that is no positive number runs as
    // 48 kHz, one outside the range as its nearest end.
    void prepare (double sampleRate);

    // Never during process: clears the signal state of every unit and returns every random
    // source to its seed, so the same input gives the same output again. The smoothed tone,
    // range and crunch snap to their targets; the fade comes to rest.
    void reset();

    // Never during process: the engine as a new one prepared at this rate and given the
    // current control inputs, whatever ran before: every smoothed control at its input,
    // the preset as after construction (the next hand-over fades to the chosen preset),
    // then reset.
    void restart();

    // numChannels 1 or 2 (channels[1] may be null for one), numSamples 1..64.
    void process (float* const* channels, int numChannels, int numSamples);

    // A host block of any length, as `process` takes it slice after slice from its start,
    // with the level of its air in airRms. The host's silence into an engine that has come
    // to rest behind its shut gate moves the engine as those slices would, all at once.
    void processBlock (float* const* channels, int numChannels, int numSamples);

    // ---- Published for the processor and the window (written by the audio thread) ----
    float airRms = 0.0f;
    double airEnergy = 0.0; // sum of the layer's squares over one host block
    std::atomic<float> airLowHz { 2500.0f }, airHighHz { 11000.0f }, airTone { 0.0f };
    std::atomic<float> subHz { 0.0f };
    std::atomic<float> scopeIn[kScopeSize];
    std::atomic<float> scopeAir[kScopeSize];
    std::atomic<int> scopeWrite { 0 };

    // ---- Control inputs, written once per host block before the first slice ----
    static constexpr float kStartAir = 0.5f, kStartGrain = 0.35f, kStartRange = 0.5f;
    float air = kStartAir;
    float grain = kStartGrain;
    float tone = 0.0f;   // octaves, -1..1
    float range = kStartRange; // 0..1
    float crunch = 0.0f; // 0..1
    int grainType = 0;   // tape, vhs, vinyl, cloud
    bool listen = false;

    // Preset hand-over: store the pointer, then set the flag with an exchange. The engine
    // fades the air out over 15 ms, switches, and fades it in again.
    const Preset* pendingPreset;
    std::atomic<bool> presetChanged { false };

    // Which lane type the unit code runs on: `scalar` runs it one value at a time, the
    // reference the benchmark and the tests run beside the others; `sse2` computes the
    // channels and the parallel parts of each unit together in four-lane SIMD registers at
    // the processor's baseline (SSE2 on x86-64, NEON on arm64); `avx2` runs the same lane
    // code compiled for AVX2 (without fused multiply-adds); `simd` is the fastest form this
    // processor runs. All give the same bits. A form the processor or the build cannot run
    // runs as `sse2`.
    enum class Lanes { scalar, simd, sse2, avx2 };
    Lanes lanes = Lanes::simd;

    // The run-time choice behind `simd`, from what the processor has.
    static Lanes simdFormFor (bool processorHasAvx2);
    // The form a setting of `lanes` runs as on this processor and build.
    static Lanes formToRun (Lanes requested);

    // Level followers and the sub tracker snap to exactly 0 once they fall below this in a
    // silent slice (0: never, as the engine did before). Without it a one-pole decay
    // towards 0 stalls where its step becomes a flushed denormal (near 1e-35, 7e-34 at
    // 384 kHz), so silence never settles and stays expensive. 1e-20 sits well above that
    // stall and is reached within about 2 s of the sound stopping; and a remainder that
    // small is lost in the float rounding of anything it meets once sound returns, so the
    // sound after a silence keeps its bits. (At 1e-12 the returning sound moved by a last
    // bit here and there.)
    float silenceFloor = 1e-20f;

    // ---- Read-only views used by tests and the window ----
    const Preset& getCurrentPreset() const { return *currentPreset; }
    double getSampleRate() const { return sampleRate; }
    float getFadeGain() const { return fadeGain; }
    float getFadeStep() const { return fadeStep; }
    int getQuietLimit() const { return quietLimit; }
    int getQuietCount() const { return quietCount; }
    float getRateNorm() const { return rateNorm; }
    float getControlCoef() const { return controlCoef; }
    float getToneCoef() const { return toneCoef; }
    float getSmoothedAir() const { return airSmoothed; }
    float getSmoothedGrain() const { return grainSmoothed; }
    float getSmoothedTone() const { return toneSmoothed; }
    float getBandGain() const { return band.bandGainSmoothed; }
    const InputAnalysis& getAnalysis() const { return analysis; }
    const SubCrunch& getCrunch() const { return crunchUnit; }
    const GrainStage& getGrainStage() const { return grainStage; }
    const ChimeBank& getChimes (int channel) const { return chimes[channel]; }

private:
    void applyPreset (const Preset* preset);
    void updateBand();
    void passWithoutAir (float* left, float* right, const float* scopeInput, int numSamples);
    void scopeSilence (int numSamples);
    bool passSettledSilence (float* const* channels, int numChannels, int numSamples);
    bool controlsAtRest() const;

    // One slice in the form of lane type V, as a sequence of steps (engine/Slice.cpp); the
    // AVX2 form's instantiation is compiled on its own (see engine/CMakeLists.txt).
    struct Slice;
    struct LayerMix;
    template <typename V> void processSlice (float* const* channels, int numChannels, int numSamples);
    template <typename V> bool readHostSlice (Slice& s);
    template <typename V> void followBrightness (const Slice& s);
    void stepFade (Slice& s);
    void smoothControls (Slice& s);
    template <typename V> void followLevels (Slice& s);
    void stepSliceControls();
    bool gateSilence (const Slice& s);
    void fillHeldControls (Slice& s);
    LayerMix layerMix() const;
    template <typename V> void makeAir (Slice& s, const LayerMix& mix);
    void sumLayersInLanes (Slice& s, const LayerMix& mix, lanes::Quad* layer, int second);
    template <bool stereo> struct PairMixer;
    template <bool stereo> void bandAndMix (Slice& s, const lanes::Quad* layer, int second);
    void writeScopes (const float* input, const float* layer, int numSamples);
    void channelAir (Slice& s, const LayerMix& mix, int channel, float* out);
    void mixChannels (Slice& s, float (&airOut)[2][kMaxSlice]);
    void switchPresetAfterFade (const Slice& s);

    double sampleRate = 48000.0;
    const Preset* currentPreset;
    float fadeGain = 1.0f;
    float fadeStep = 0.001f;
    float presetGain = 1.0f;
    float rateNorm = 1.0f; // sqrt (sampleRate / 48000): white noise keeps its level per Hz

    InputAnalysis analysis;
    int quietCount = 0;
    int quietLimit = 7200;
    // How many of the latest entries of both scopes hold +0 (up to the whole ring): silence
    // then only moves the write position. Only process writes the scopes.
    int scopeZeros = 0;
    // Whether the last slice was the host's silence: the next is then first only tested for
    // it. Any value gives the same output.
    bool lastSliceZeros = false;

    AirVoice voices[2] { AirVoice (0x01234567u), AirVoice (0x89abcdefu) };
    ChimeBank chimes[2] { ChimeBank (0x02468aceu), ChimeBank (0x013579bdu) };
    HarmonicLayer harmonics[2] { HarmonicLayer (77u), HarmonicLayer (991u) };
    GrainStage grainStage;
    AirBand band;
    SubCrunch crunchUnit;

    // Smoothed controls
    float airSmoothed = kStartAir, grainSmoothed = kStartGrain;
    float toneSmoothed = 0.0f, rangeSmoothed = kStartRange;
    float controlCoef = 0.001f; // per sample, 25 ms
    float toneCoef = 0.1f;      // per slice, 12 ms
};
