#pragma once

#include "engine/Lanes.h"

// Sub crunch: tracks the cycles of a dominant sub-bass note and turns the air's gain into
// a pulse on the positive half of each cycle, narrower the higher the crunch. Acts only
// when the sub band carries most of the input's level; also names the sub note.
struct SubCrunch
{
    double sampleRate = 48000.0;

    Svf subHp, subLp1, subLp2;
    static constexpr uint32_t kSeed = 0x5ab5;
    uint32_t crunchSeed = kSeed;

    float subPeak = 0.0f, fullPeak = 0.0f, peakDecay = 0.999f;
    int subHold = 0, fullHold = 0, holdLength = 1200;
    float dominance = 0.0f, dominanceCoef = 0.001f;
    int cycleCount = 0, subPeriod = 0;
    bool armed = false;
    float cycleJitter = 0.0f;
    float pulseMs = 0.25f, pulseCoef = 0.001f;
    float pulsePowers[lanes::kReleaseRun] = {}; // (1 - pulseCoef)^k, for the pulse's release in silence
    float crunchSmoothed = 0.0f, crunchCoef = 0.001f;
    int shortestPeriod = 120, longestPeriod = 3200; // 400 Hz and 15 Hz

    // Peaks, dominance and sub-band filter states below this in a silent slice snap to
    // exactly 0 (0: never), so the tracker settles after the sound stops.
    float silenceFloor = 0.0f;

    void prepare (double sampleRate);
    void reset (float crunchTarget);

    // The air's gain over a slice of the mono analysis signal, for a crunch target. `V` is
    // the lane type: with `float` the tracker runs one sample at a time; with `lanes::Quad`
    // the three sub-band filters run pipelined in lanes and the values that depend only on
    // the filters and peaks are computed four samples at a time. Both give the same bits.
    // `zeros` says the caller knows the slice holds only +0, which spares the tests.
    template <typename V = float>
    void render (const float* PLUMO_RESTRICT mono, float crunch, float* PLUMO_RESTRICT gain, int numSamples,
                 bool zeros = false);

    // A slice of zeros into a tracker settled at 0: advances it as `render` would and
    // returns true, leaving the gain, which is then 1 throughout, to the caller; returns
    // false and does nothing otherwise.
    bool renderSettled (float crunch, int numSamples);

    // Whether the peaks, the dominance and the sub-band filters stand at 0.
    bool isSettled() const { return isSettledOn (nullptr, 0, true); }

    float next (float mono, float crunch)
    {
        float g;
        render (&mono, crunch, &g, 1);
        return g;
    }

private:
    static constexpr int kChunk = 64; // samples the lanes form takes at a time

    float tick (float mono, float crunch);
    void renderInLanes (const float* PLUMO_RESTRICT mono, float crunch, float* PLUMO_RESTRICT gain, int numSamples);
    // The pulse's gains four samples at a time while the smoothed crunch rests above 0.
    struct RestingPulse
    {
        SubCrunch& tracker;
        float crunch;
        int index;
        lanes::Quad coef, x;

        RestingPulse (SubCrunch& tracker, float crunch);
        // Samples i to i + count - 1 (count 1 to 4, i a multiple of 4): their dominance
        // targets and normalised sub values, the latter also as stored at `normalised`.
        void shape (const lanes::Quad& target, const lanes::Quad& normalised, const float* PLUMO_RESTRICT stored,
                    float* PLUMO_RESTRICT gain, int count);
        void store();
    };
    template <typename Follow>
    void filterInLanes (const float* PLUMO_RESTRICT mono, int numSamples, Follow&& follow);
    void followCycles (const float* PLUMO_RESTRICT normalised, float* PLUMO_RESTRICT jitter, int numSamples);
    bool isSettledOn (const float* mono, int numSamples, bool zeros) const;
    void advanceSettled (float crunch, int numSamples);
    void snapBelowFloor();
    void countSamples (int count);
    void completeCycle();

public:

    // The sub note in Hz, or 0 when there is none.
    float noteHz() const
    {
        return dominance > 0.3f && subPeriod > 0 ? (float) (sampleRate / subPeriod) : 0.0f;
    }
};
