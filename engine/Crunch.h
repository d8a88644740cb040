#pragma once

#include "engine/Lanes.h"

// The tracker's three sub-band filters (high-pass, then two low-passes) over a slice,
// pipelined in lanes: stage k in lane k, one sample behind the stage before, so every lane
// runs the same tick as the one-sample chain on the same values. Each step waits for the
// one before; a caller with other work on the same slice can run the steps in between
// its own (see `InputAnalysis::follow`): `begin`, then `step (j)` for j from 2 up to the
// slice's length, then `end`, which also writes the filters' state back.
struct SubFilterPass
{
    SubFilterPass (Svf& highpass, Svf& lowpass1, Svf& lowpass2, const float* PLUMO_RESTRICT mono,
                   float* PLUMO_RESTRICT sub, int numSamples);

    // The first two steps, where the later stages have no sample yet.
    void begin()
    {
        edgeStep (0);
        edgeStep (1);
    }

    // Sample j into the high-pass; the second low-pass gives sample j - 2.
    void step (int j)
    {
        advance (mono[j]);
        sub[j - 2] = lanes::lane (out, 2);
    }

    // The last steps, where the first stages have no sample left, and the state back into
    // the filters.
    void end();

    // All of it, with nothing in between.
    void run();

private:
    Svf* stages[3];
    const float* mono;
    float* sub;
    int numSamples;
    SvfOf<lanes::Quad> f;
    lanes::Quad out = lanes::Quad (0.0f);

    void advance (float x)
    {
        f.tick (lanes::shiftIn (x, out));
        // The high-pass feeds the first low-pass, the low-passes the next stage.
        out = lanes::withFirstOf (f.lp, f.hp);
    }
    void edgeStep (int j);
};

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

    // The lanes form with its sub filter run by the caller beside other work: false when the
    // tracker is settled on the slice (`render` is then the whole work), else `filterPass`
    // sets up the pass into `sub` (`kFiltered` values), and once the pass has ended,
    // `renderFiltered` does the rest. Together they give `render<lanes::Quad>`'s bits.
    bool takesFilterPass (const float* mono, int numSamples, bool zeros) const
    {
        return numSamples <= kChunk && ! isSettledOn (mono, numSamples, zeros);
    }
    SubFilterPass filterPass (const float* PLUMO_RESTRICT mono, float* PLUMO_RESTRICT sub, int numSamples)
    {
        return SubFilterPass (subHp, subLp1, subLp2, mono, sub, numSamples);
    }
    void renderFiltered (const float* PLUMO_RESTRICT mono, float crunch, float* PLUMO_RESTRICT gain, int numSamples,
                         bool zeros, float* PLUMO_RESTRICT sub);

    float next (float mono, float crunch)
    {
        float g;
        render (&mono, crunch, &g, 1);
        return g;
    }

    static constexpr int kChunk = 64; // samples the lanes form takes at a time
    static constexpr int kFiltered = kChunk + 3; // whole quads over a chunk

private:

    float tick (float mono, float crunch);
    void renderInLanes (const float* PLUMO_RESTRICT mono, float crunch, float* PLUMO_RESTRICT gain, int numSamples,
                        float* PLUMO_RESTRICT sub, bool filtered);
    void snapAfter (const float* mono, int numSamples, bool zeros);
    void shapeAtRest (const float* PLUMO_RESTRICT target, const float* PLUMO_RESTRICT normalised,
                      const float* PLUMO_RESTRICT jitter, float* PLUMO_RESTRICT gain, int numSamples);
    void filterInLanes (const float* PLUMO_RESTRICT mono, float* PLUMO_RESTRICT sub, int numSamples);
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
