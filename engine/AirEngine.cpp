#include "engine/AirEngine.h"
#include "engine/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
// The rates the engine is made for; anything else runs as the nearest of them, and a rate
// that is no positive number as the usual one.
double usableSampleRate (double rate)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return 48000.0;
    return clampValue (rate, 8000.0, 384000.0);
}

// What the processor has is asked once, as the program starts (not on the audio thread);
// the answer does not change while it runs.
const AirEngine::Lanes kFastestForm = AirEngine::simdFormFor (processorHasAvx2());
} // namespace

AirEngine::AirEngine()
    : pendingPreset (&getDefaultPreset()),
      currentPreset (&getDefaultPreset())
{
    for (int i = 0; i < kScopeSize; ++i)
    {
        scopeIn[i].store (0.0f, std::memory_order_relaxed);
        scopeAir[i].store (0.0f, std::memory_order_relaxed);
    }
}

void AirEngine::prepare (double requestedRate)
{
    const double rate = usableSampleRate (requestedRate);
    sampleRate = rate;

    analysis.prepare (rate);
    for (int ch = 0; ch < 2; ++ch)
    {
        voices[ch].prepare (rate);
        chimes[ch].prepare (rate);
        harmonics[ch].prepare (rate);
    }
    grainStage.prepare (rate);
    band.prepare (rate);
    crunchUnit.prepare (rate);

    fadeStep = (float) (1.0 / (0.015 * rate));
    quietLimit = (int) (0.15 * rate);
    rateNorm = (float) std::sqrt (rate / 48000.0);
    controlCoef = onePoleCoef (0.025, rate);
    toneCoef = onePoleCoefStrided (0.012, rate, kMaxSlice);

    applyPreset (pendingPreset);
    reset();
}

void AirEngine::applyPreset (const Preset* preset)
{
    currentPreset = preset;
    const Preset& p = *preset;

    presetGain = std::pow (10.0f, p.gainDb / 20.0f);
    analysis.applyPreset (p);
    for (int ch = 0; ch < 2; ++ch)
    {
        voices[ch].configure (p.voiceType, p.motionDepth, p.motionSpeed);
        chimes[ch].applyPreset (p);
        harmonics[ch].applyPreset (p);
    }
    updateBand();
}

void AirEngine::reset()
{
    analysis.reset();
    for (int ch = 0; ch < 2; ++ch)
    {
        voices[ch].reset();
        chimes[ch].reset();
        harmonics[ch].reset();
    }
    grainStage.reset();
    band.reset();
    crunchUnit.reset (crunch);
    quietCount = 0;
    fadeGain = 1.0f;

    toneSmoothed = tone;
    rangeSmoothed = range;
    updateBand();
    band.bandGainSmoothed = band.bandGainTarget;
}

void AirEngine::restart()
{
    // A bounce must carry its settings from its first sample, so every smoothed control
    // starts at its control input (a new engine's inputs are its defaults).
    airSmoothed = air;
    grainSmoothed = grain;
    airRms = 0.0f;

    pendingPreset = &getDefaultPreset();
    presetChanged.exchange (false);
    applyPreset (pendingPreset);
    reset();
}

void AirEngine::updateBand()
{
    band.update (toneSmoothed, rangeSmoothed, analysis.brightLog2, *currentPreset);
    airLowHz.store (band.lowHz, std::memory_order_relaxed);
    airHighHz.store (band.highHz, std::memory_order_relaxed);
    airTone.store (band.toneUsed, std::memory_order_relaxed);
}

AirEngine::Lanes AirEngine::simdFormFor (bool processorHasAvx2)
{
    return processorHasAvx2 && hasAvx2Form() ? Lanes::avx2 : Lanes::sse2;
}

AirEngine::Lanes AirEngine::formToRun (Lanes requested)
{
    if (requested == Lanes::simd)
        return kFastestForm;
    if (requested == Lanes::avx2 && kFastestForm != Lanes::avx2)
        return Lanes::sse2;
    return requested;
}

void AirEngine::process (float* const* channels, int numChannels, int numSamples)
{
    numSamples = clampValue (numSamples, 0, kMaxSlice);
    if (numSamples == 0)
        return;

    switch (formToRun (lanes))
    {
        case Lanes::scalar: processSlice<float> (channels, numChannels, numSamples); break;
#if PLUMO_HAS_AVX2_FORM
        case Lanes::avx2: processSlice<lanes::Avx2Quad> (channels, numChannels, numSamples); break;
#endif
        default: processSlice<lanes::Quad> (channels, numChannels, numSamples); break;
    }
}

void AirEngine::processBlock (float* const* channels, int numChannels, int numSamples)
{
    if (numChannels < 1 || numSamples < 1)
        return;
    airEnergy = 0.0;
    if (! passSettledSilence (channels, numChannels, numSamples))
        for (int start = 0; start < numSamples; start += kMaxSlice)
        {
            float* slice[2] = { channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr };
            process (slice, numChannels, std::min (kMaxSlice, numSamples - start));
        }
    airRms = std::sqrt ((float) airEnergy * (1.0f / (float) (numChannels * numSamples)));
}

// A slice without air: silence with listen on, else the input as it is; the scopes show
// `scopeInput` (or nothing) and no air.
void AirEngine::passWithoutAir (float* left, float* right, const float* scopeInput, int numSamples)
{
    if (listen)
    {
        std::fill (left, left + numSamples, 0.0f);
        if (right != nullptr)
            std::fill (right, right + numSamples, 0.0f);
    }

    // +0 only, to the bit: a -0 of the input shows as itself.
    uint32_t inputBits = 0;
    if (scopeInput != nullptr)
        for (int i = 0; i < numSamples; ++i)
        {
            uint32_t b;
            std::memcpy (&b, scopeInput + i, sizeof b);
            inputBits |= b;
        }

    if (inputBits == 0)
    {
        scopeSilence (numSamples);
        return;
    }
    const int w = scopeWrite.load (std::memory_order_relaxed);
    // The ring in at most two runs, up to its end and on from its start.
    const int first = std::min (numSamples, kScopeSize - w);
    for (int run = 0, at = w, from = 0, length = first; run < 2; ++run, at = 0, from = first, length = numSamples - first)
    {
        for (int i = 0; i < length; ++i)
        {
            scopeIn[at + i].store (scopeInput[from + i], std::memory_order_relaxed);
            scopeAir[at + i].store (0.0f, std::memory_order_relaxed);
        }
    }
    scopeZeros = 0;
    scopeWrite.store ((w + numSamples) & (kScopeSize - 1), std::memory_order_relaxed);
}

// The host's silence, `numSamples` of it (any number), into the scopes: +0 in both rings
// until they hold nothing else, and the write position moved on.
void AirEngine::scopeSilence (int numSamples)
{
    const int w = scopeWrite.load (std::memory_order_relaxed);
    if (scopeZeros < kScopeSize)
    {
        for (int i = 0, at = w; i < std::min (numSamples, kScopeSize); ++i, at = (at + 1) & (kScopeSize - 1))
        {
            scopeIn[at].store (0.0f, std::memory_order_relaxed);
            scopeAir[at].store (0.0f, std::memory_order_relaxed);
        }
        scopeZeros = std::min (kScopeSize, scopeZeros + numSamples);
    }
    scopeWrite.store ((w + numSamples) & (kScopeSize - 1), std::memory_order_relaxed);
}
