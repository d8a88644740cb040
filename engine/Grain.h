#pragma once

#include "engine/Lanes.h"

#include <vector>

// A medium's character on the air, chosen by grain type and dosed by the smoothed grain
// amount: tape (wow comb, flutter, saturation, falling low-pass, pitch wow), vhs
// (jittering comb, 50 Hz head chop, dropouts, resonant low-pass, partial mono), vinyl
// (crackle, pops, turning surface noise) and cloud (45 ms grains replayed from the past).
// Settings are shared by both channels; signal state is kept per channel.
struct GrainStage
{
    enum Type { tape = 0, vhs, vinyl, cloud };

    static constexpr int kCombSize = 2048;   // plus three samples repeating the first, for the lanes' reads, and three spare
    static constexpr int kCloudSize = 32768; // plus one sample repeating the first, for the lanes' reads
    static constexpr int kGrains = 6;

    struct Grain
    {
        float readPos = 0.0f;
        float rate = 0.0f;
        float gain = 1.0f;
        int countdown = 0;
        int length = 1;
        bool started = false;
    };

    double sampleRate = 48000.0;
    int type = 0;
    float amount = 0.0f;
    static constexpr uint32_t kSeed = 0x51f15eed;
    static constexpr uint32_t kChannelSeeds[2] = { 0xa5a5, 0x1234ab };
    uint32_t seed = kSeed;
    uint32_t channelSeed[2] = { kChannelSeeds[0], kChannelSeeds[1] };

    RandomWalk wow, flutter, jitter;
    int blockCountdown = 0;

    // Block settings, renewed every 64 samples
    float pitchOffset = 0.0f;  // octaves added to the voice and chime pitch
    float monoAmount = 0.0f;   // share of the side signal removed by the engine
    float makeup = 1.0f, drive = 1.0f, satMix = 0.0f;
    float combMix = 0.0f, combNorm = 1.0f;
    float combDelay[2] = { 0.0f, 0.0f };
    float combSmooth = 0.01f;
    float levelTarget = 1.0f, surfaceLevel = 1.0f, turnPhase = 0.0f;
    float chopDepth = 0.0f, chopWidth = 0.14f, chopStep = 0.001f;
    float chopPhase[2] = { 0.0f, 0.5f };
    float crackleGain = 1.0f, crackleRate = 0.0f, popRate = 0.0f;
    float dropTarget = 0.0f, dropSmooth = 0.01f, levelSmooth = 0.01f;
    int dropCountdown = 0;
    bool toneFilterOn = false;

    // Per channel
    std::vector<float> comb[2], cloudBuffer[2];
    int combWrite[2] = { 0, 0 }, cloudWrite[2] = { 0, 0 };
    float satAttack = 0.01f, satRelease = 0.001f;
    float satEnv[2] = { 0.0f, 0.0f };
    float dropSmoothed[2] = { 0.0f, 0.0f };
    float levelSmoothed[2] = { 1.0f, 1.0f };
    float combDelaySmoothed[2] = { 0.0f, 0.0f };
    Svf crackleBody[2], popBody[2], surfaceLowpass[2], surfaceHighpass[2], toneLowpass[2];
    float crackleImpulse[2] = { 0.0f, 0.0f }, popImpulse[2] = { 0.0f, 0.0f };
    Grain grains[2][kGrains];
    int grainLength = 2160;
    // A grain's window by countdown c (1 to grainLength), as the grains compute it:
    // four floats per c, its shape twice and then the window twice.
    std::vector<float> cloudWindow;

    // Sizes the delay lines and the window table: the engine's only allocation, never on the audio thread.
    void prepare (double sampleRate);
    void reset();

    // Once per slice, before the channel passes.
    void update (int type, float amount, int numSamples);

    // A draw s fires a crackle or a pop with this chance when `chance > randUnipolar (s)`.
    // randUnipolar (s) is (s >> 8) * 2^-24 exactly, and scaling the chance by 2^24 is exact
    // too, so that holds exactly when the whole number s >> 8 (below 2^24) is below
    // ceil (chance * 2^24): when s >> 8 is at most the value returned, -1 for a chance that
    // never fires (0 or less, or NaN) and 2^24 - 1 for one that always does. The lanes test
    // their draws as whole numbers with it, without turning them into floats.
    static int32_t highestFiringDraw (float chance);

    // In place on one channel's summed layers.
    void processChannel (int channel, float* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                         const float* PLUMO_RESTRICT ratio, int numSamples);

    // Both channels at once, one in each lane of the pairs.
    void processPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                      const float* PLUMO_RESTRICT ratio, int numChannels, int numSamples);

private:
    // The channel pass on `count` channels from `first`, in the lanes of V.
    template <typename V>
    void processLanes (int first, int count, V* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                       const float* PLUMO_RESTRICT ratio, int numSamples);

    // The follower and the curve in place on sample pairs (sample 2p in lanes 0 and 1 of
    // pairs[p], sample 2p + 1 in lanes 2 and 3).
    void saturatePair (lanes::Quad* PLUMO_RESTRICT pairs, lanes::Quad& envelope, int numSamples) const;
    // The tone low-pass and the gain on the channel pair, into `buffer`; with an envelope
    // the pass saturates first itself. With the low-pass it reads its input from `pairs`
    // (which it may overwrite), else from `buffer`.
    void gainPair (lanes::Quad* PLUMO_RESTRICT buffer, lanes::Quad* PLUMO_RESTRICT pairs, lanes::Quad* envelope,
                   lanes::Quad& drop, lanes::Quad& level, lanes::Quad& chop, SvfOf<lanes::Quad>& tone, int numSamples) const;
    template <bool toneOn, int moving, bool shaped, int chopKind>
    void gainPass (lanes::Quad* PLUMO_RESTRICT buffer, lanes::Quad* PLUMO_RESTRICT pairs, lanes::Quad* envelope,
                   lanes::Quad& drop, lanes::Quad& level, lanes::Quad& chop, SvfOf<lanes::Quad>& tone, int numSamples) const;

    float cloudGrains (int channel, float input, float ratio);
    void restartGrain (Grain& g, uint32_t& state, int index, int write);
    void cloudPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT ratio, int count, int numSamples);
    // The one-lane form on the channel pair, from sample `from` to the slice's end.
    void cloudOneLane (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT ratio, int count, int from, int numSamples);

    // One sample's random draws of the vinyl surface, in the order the sources take them.
    struct VinylDraws
    {
        bool crackled = false, popped = false;
        float crackle = 0.0f, crackleHz = 0.0f, crackleQ = 0.0f;
        float pop = 0.0f, popHz = 0.0f;
        float surface = 0.0f;
    };
    static VinylDraws drawVinyl (uint32_t& state, float crackleChance, float popChance)
    {
        VinylDraws d;
        const uint32_t s = nextRandom (state);
        if (crackleChance > randUnipolar (s))
            drawCrackle (state, d);
        const uint32_t r = nextRandom (state);
        uint32_t t = r;
        nextRandom (t); // the pop's sign is read one step ahead without consuming it
        if (popChance > randUnipolar (r))
        {
            state = t;
            drawPop (state, d);
        }
        d.surface = randBipolar (nextRandom (state));
        return d;
    }
    static void drawCrackle (uint32_t& state, VinylDraws& d);
    static void drawPop (uint32_t& state, VinylDraws& d);
    float vinylNoise (int channel);
    // One sample's vinyl state in lanes: the seeds, the surface noise, and the coefficients
    // and impulses of the crackle (lanes 0 and 1) and pop (lanes 2 and 3) bodies.
    struct VinylLanes
    {
        lanes::QuadSeed seeds;
        lanes::Quad noise, a1, a2, a3, k, impulse;
    };
    void redrawVinyl (VinylLanes& lanes, const lanes::QuadSeed& before, int fired, float crackleChance, float popChance,
                      int count) const;
    void vinylPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                    const float* PLUMO_RESTRICT ratio, float dose, int count, int numSamples);
    // The vinyl's pass, taking the gain's steps (`Gain`, in grain/GainSteps.h) on each
    // sample pair before it adds its noise there; at most kVinylRun samples.
    static constexpr int kVinylRun = 64;
    template <typename Gain>
    void vinylRun (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                   const float* PLUMO_RESTRICT ratio, float dose, int count, int numSamples, Gain& gain);
    // The gain pass without the tone low-pass and the chop, and the vinyl's, in one pass
    // over 1 to kVinylRun samples: the bits of gainPair, then vinylPair.
    void gainVinylPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                        const float* PLUMO_RESTRICT ratio, lanes::Quad* envelope, lanes::Quad& drop, lanes::Quad& level,
                        lanes::Quad& chop, float dose, int count, int numSamples);
};
