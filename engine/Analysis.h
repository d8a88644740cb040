#pragma once

#include "engine/Dsp.h"
#include "engine/lanes/Arithmetic.h"
#include "engine/lanes/Decays.h"

struct Preset;

// What the air layer learns from the sound it is laid on: the brightness that moves the
// band, and the level followers that make the air as loud as the input, swell on attacks
// and die away as the input decays. Runs on the mono analysis signal shared by both
// channels.
struct InputAnalysis
{
    // The control values of one sample.
    struct Frame
    {
        float ratio;  // env / slowEnv, 1 while the input holds or rises
        float follow; // level the voice and chimes follow
        float shape;  // attack boost and fast fluctuation of the voice
    };

    double sampleRate = 48000.0;

    // Brightness
    float brightPrev = 0.0f, brightPrevDiff = 0.0f;
    float sumX2 = 0.0f, sumD2 = 0.0f, sumDD2 = 0.0f;
    int brightCount = 0;
    float brightLog2 = 9.8f;   // log2 of the brightness estimate in Hz
    float brightSmooth = 0.1f; // per update

    // Peak follower
    float peak = 0.0f;
    int holdCount = 0;
    int holdSamples = 480;
    float peakRelease = 0.998f;

    // Envelopes
    float env = 0.0f, envCoef = 0.02f;
    float maxEnv = 0.0f, maxEnvDecay = 0.9999f;
    float slowEnv = 0.0f, slowRelease = 0.001f;

    // Shape followers
    float fastEnv = 0.0f, fastAttack = 0.01f, fastRelease = 0.001f;
    float slowFollow = 0.0f, slowAttack = 0.01f, slowFollowRelease = 0.001f;
    float slowFollowPowers[lanes::kReleaseRun] = {}; // (1 - slowFollowRelease)^k, for its release over a slice of silence
    float texture1 = 0.0f, texture2 = 0.0f, textureCoef = 0.05f;
    float textureAvg = 0.0f, textureAvgCoef = 0.001f;

    // Followers that fall below this in a silent slice snap to exactly 0 (0: never). A
    // one-pole decay towards 0 stalls where its step becomes a flushed denormal, near
    // 1e-35, so without the floor silence never settles.
    float silenceFloor = 0.0f;

    // Preset weights
    float dynamics = 1.0f, envFollow = 0.3f, transient = 0.25f;

    void prepare (double sampleRate);
    void applyPreset (const Preset& preset);
    void reset();

    // Adds one slice of the mono signal to the brightness sums; returns true when the
    // estimate was refreshed (the band then has to follow it). With `inLanes` the three
    // sums grow together in SIMD lanes, with the same result. `zeros` says the caller
    // knows the slice holds only +0, which spares the test.
    // (Q, the lane type, names the SIMD form in the function's symbol; see engine/CMakeLists.txt.)
    template <typename Q = lanes::Quad>
    bool addBrightness (const float* mono, int numSamples, bool inLanes = false, bool zeros = false);

    // The level followers over a slice. `detector` is the largest channel magnitude per
    // sample, `mono` the analysis signal. With `inLanes` the followers run side by side in
    // SIMD lanes and the outputs come four samples at a time, with the same result for any
    // finite signal. `zeros` as for addBrightness.
    template <typename Q = lanes::Quad>
    void follow (const float* PLUMO_RESTRICT detector, const float* PLUMO_RESTRICT mono,
                 float* PLUMO_RESTRICT ratio, float* PLUMO_RESTRICT follow, float* PLUMO_RESTRICT shape, int numSamples,
                 bool inLanes = false, bool zeros = false);

    // A slice of zeros into followers that have settled at 0: advances them as `follow`
    // would and returns true, leaving the outputs, which are then `settledOutputs`, to the
    // caller; returns false and does nothing otherwise. The engine fills them only where
    // the slice goes on to make air.
    bool followSettled (int numSamples);
    static void settledOutputs (float* PLUMO_RESTRICT ratio, float* PLUMO_RESTRICT follow, float* PLUMO_RESTRICT shape,
                                int numSamples);

    // Whether the followers stand at 0 (all but the slow attack follower and the recent
    // maximum, which decay on their own in silence).
    bool isSettled() const;

    Frame follow (float detector, float mono)
    {
        Frame f;
        follow (&detector, &mono, &f.ratio, &f.follow, &f.shape, 1);
        return f;
    }

private:
    // Peak hold of the detector: held for `holdSamples`, then released by `release` per sample.
    static void holdPeak (float c, float& peak, int& holdCount, int holdSamples, float release)
    {
        if (c >= peak)
        {
            peak = c;
            holdCount = holdSamples;
        }
        else if (holdCount < 1)
        {
            peak *= release;
        }
        else
        {
            holdCount -= 1;
        }
    }

    int addBrightnessInLanes (const float* mono, int numSamples);
    void followInLanes (const float* PLUMO_RESTRICT detector, const float* PLUMO_RESTRICT mono, float* PLUMO_RESTRICT ratio,
                        float* PLUMO_RESTRICT follow, float* PLUMO_RESTRICT shape, int numSamples, bool lift, float liftPower);
    void snapBelowFloor();
    void decaySettled (int numSamples);
};
