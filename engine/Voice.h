#pragma once

#include "engine/Dsp.h"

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
    uint32_t seed;
    double sampleRate = 48000.0;
    int kind = 0;
    float depth = 0.5f;
    float speed = 1.0f;
    float pitchScale = 1.0f;
    int controlCountdown = 0;

    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, b3 = 0.0f, b4 = 0.0f, b5 = 0.0f, b6 = 0.0f;

    Svf filterA, filterB, filterC, filterD, filterE;

    RandomWalk walkFast, walkMid, walkSlow;

    float gainC = 2.2f, gainD = 1.6f, base = 1.0f;
    float burstEnv = 0.0f, burstRate = 0.0f, burstDecay = 0.99f;
    float particleEnv = 0.0f, particleDecay = 0.99f, particleRate = 0.0f;
    float grainDecays[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    float foamDecay = 0.99f;
    float waveLevel = 0.5f, wavePhase = 0.3f;

    explicit AirVoice (uint32_t voiceSeed) : seed (nonZeroSeed (voiceSeed)) {}

    void prepare (double sampleRate);
    void configure (int kind, float depth, float speed);
    void reset();

    float next();

private:
    float pinkNoise();
    void controlStep();
};
