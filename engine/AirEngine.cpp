#include "engine/AirEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
constexpr float kSnap = 1e-4f;       // a smoothed control below this with a zero target is 0
constexpr float kBandStep = 0.002f;  // tone or range movement that recomputes the band
constexpr float kSilentPeak = 3e-6f; // held input peak under which the input counts as silent

// The mono signal and the detector of a slice of the host's silence.
alignas (16) constexpr float kZeroSlice[AirEngine::kMaxSlice] = {};

// The rates the engine is made for; anything else runs as the nearest of them, and a rate
// that is no positive number as the usual one.
double usableSampleRate (double rate)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return 48000.0;
    return clampValue (rate, 8000.0, 384000.0);
}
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

void AirEngine::process (float* const* channels, int numChannels, int numSamples)
{
    numSamples = clampValue (numSamples, 0, kMaxSlice);
    if (numSamples == 0)
        return;

    float mono[kMaxSlice], detector[kMaxSlice], fade[kMaxSlice], airGain[kMaxSlice];
    float ratio[kMaxSlice], follow[kMaxSlice], followGain[kMaxSlice], shape[kMaxSlice];
    float crunchGain[kMaxSlice], airOut[2][kMaxSlice];

    float* const left = channels[0];
    float* const right = numChannels > 1 ? channels[1] : nullptr;

    // 0. and 1. The lanes read the slice once: whether it is the host's silence, +0 in
    //    every sample (its mono signal and its detector are +0 as well, and the units are
    //    told instead of testing it again), whether it can be taken in, and the mono
    //    analysis signal and the detector (the larger channel magnitude). The scalar
    //    reference runs as the engine did before and forms everything.
    //    A NaN, an infinity or a value far beyond any signal from the host would stay in
    //    every follower, filter and delay line for good: such a slice passes as it is,
    //    without air, and the engine does not take it in.
    const bool simd = lanes == Lanes::simd;
    bool zeros = false, usable = true;
    if (simd)
    {
        // Silence tends to go on: a slice after a silent one is first only tested for
        // zeros, and a silent slice needs no mono signal or detector of its own.
        if (lastSliceZeros && lanes::allPositiveZero (left, right, numSamples))
        {
            zeros = true;
        }
        else
        {
            const auto slice = lanes::readHostSlice (left, right, mono, detector, numSamples);
            zeros = slice.zeros;
            usable = slice.usable;
        }
        lastSliceZeros = zeros;
    }
    else
    {
        usable = isUsableSignal (left, numSamples) && (right == nullptr || isUsableSignal (right, numSamples));
        if (usable && right == nullptr)
        {
            std::copy (left, left + numSamples, mono);
            for (int i = 0; i < numSamples; ++i)
                detector[i] = std::abs (left[i]);
        }
        else if (usable)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                mono[i] = (left[i] + right[i]) * 0.5f;
                detector[i] = std::max (std::abs (left[i]), std::abs (right[i]));
            }
        }
    }
    if (! zeros && ! usable)
    {
        passWithoutAir (left, right, nullptr, numSamples);
        return;
    }
    const float* const monoIn = zeros ? kZeroSlice : mono;
    const float* const detectorIn = zeros ? kZeroSlice : detector;
    using lanes::Quad;

    // Then the brightness.
    if (analysis.addBrightness (monoIn, numSamples, simd, zeros))
        updateBand();

    // 2. Per-sample controls: preset fade, smoothing, level followers, sub crunch. Each
    //    runs over the slice on its own; none depends on another within the slice. A fade
    //    or smoothing that holds its value for the whole slice is filled in only once the
    //    silence gate has let the slice through.
    bool fadeOutEnded = false;
    const bool changing = presetChanged.load (std::memory_order_acquire);
    const bool fadeHeld = ! changing && fadeGain >= 1.0f; // without a hand-over a full fade stays
    if (! fadeHeld)
    {
        float gain = fadeGain;
        for (int i = 0; i < numSamples; ++i)
        {
            if (fadeOutEnded)
            {
                gain = 0.0f;
            }
            else if (changing)
            {
                gain -= fadeStep;
                if (gain <= 0.0f)
                {
                    gain = 0.0f;
                    fadeOutEnded = true;
                }
            }
            else if (gain < 1.0f)
            {
                gain = std::min (1.0f, gain + fadeStep);
            }
            fade[i] = gain;
        }
        fadeGain = gain;
    }

    bool airHeld = false;
    float heldAirGain = 0.0f;
    {
        float a = airSmoothed, g = grainSmoothed, bandGain = band.bandGainSmoothed;
        const float airTarget = air, grainTarget = grain, bandTarget = band.bandGainTarget, c = controlCoef;
        const float presetScale = presetGain;
        auto stepAir = [&] (float x)
        {
            x += (airTarget - x) * c;
            return airTarget <= 0.0f && x < kSnap ? 0.0f : x;
        };

        // A smoother whose next step changes nothing has come to rest (in float it stops
        // within a few ulps of its target): the whole slice then holds its values.
        if (stepAir (a) == a && g + (grainTarget - g) * c == g && bandGain + (bandTarget - bandGain) * c == bandGain)
        {
            airHeld = true;
            heldAirGain = a * a * 0.11f * presetScale * bandGain;
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
            {
                a = stepAir (a);
                g += (grainTarget - g) * c;
                bandGain += (bandTarget - bandGain) * c;
                airGain[i] = a * a * 0.11f * presetScale * bandGain;
            }
        }
        airSmoothed = a;
        grainSmoothed = g;
        band.bandGainSmoothed = bandGain;
    }

    analysis.silenceFloor = silenceFloor;
    crunchUnit.silenceFloor = silenceFloor;
    // Silence into followers and a tracker that have settled at 0 gives known outputs,
    // filled in only once the silence gate has let the slice through.
    const bool followSettled = zeros && analysis.followSettled (numSamples);
    if (! followSettled)
        analysis.follow (detectorIn, monoIn, ratio, follow, shape, numSamples, simd, zeros);

    const bool crunchSettled = zeros && crunchUnit.renderSettled (crunch, numSamples);
    if (simd && ! crunchSettled)
        crunchUnit.render<lanes::Quad> (monoIn, crunch, crunchGain, numSamples, zeros);
    else if (! simd)
        crunchUnit.render<float> (mono, crunch, crunchGain, numSamples);

    // 3. Per-slice controls.
    subHz.store (crunchUnit.noteHz(), std::memory_order_relaxed);
    if (grain <= 0.0f && grainSmoothed < kSnap)
        grainSmoothed = 0.0f;
    toneSmoothed += (tone - toneSmoothed) * toneCoef;
    rangeSmoothed += (range - rangeSmoothed) * toneCoef;
    if (std::abs (toneSmoothed - band.toneUsed) > kBandStep || std::abs (rangeSmoothed - band.rangeUsed) > kBandStep)
        updateBand();

    // 4. Silence gate: after 0.15 s of silence or zero air nothing is generated.
    if (analysis.peak < kSilentPeak || airSmoothed <= 0.0f)
        quietCount = std::min (quietLimit, quietCount + numSamples);
    else
        quietCount = 0;

    if (quietCount >= quietLimit && ! fadeOutEnded && fadeGain >= 1.0f)
    {
        passWithoutAir (left, right, zeros ? nullptr : mono, numSamples); // no input shows as +0
        return;
    }

    scopeZeros = 0; // the mix below writes the scopes
    if (followSettled)
        InputAnalysis::settledOutputs (ratio, follow, shape, numSamples);
    if (crunchSettled)
        std::fill (crunchGain, crunchGain + numSamples, 1.0f);
    if (fadeHeld)
        std::fill (fade, fade + numSamples, fadeGain);
    if (airHeld)
        std::fill (airGain, airGain + numSamples, heldAirGain);
    for (int i = 0; i < numSamples; ++i)
        followGain[i] = airGain[i] * follow[i];

    // 5. Grain block settings.
    grainStage.update (grainType, grainSmoothed, numSamples);

    // 6. Pitch and layer switches.
    const Preset& p = *currentPreset;
    const float pitch = std::exp2 (clampValue (toneSmoothed + p.toneOffset, -2.2f, 2.2f) + grainStage.pitchOffset);
    const float voiceWeight = rateNorm * p.voiceLevel;
    const float chimeWeight = p.chimesAmount * 3.0f;
    const float harmonicWeight = p.harmonicsAmount * 30.0f;
    const bool voiceOn = voiceWeight > 0.0f;
    const bool chimesOn = chimeWeight > 0.0f;
    const bool harmonicsOn = harmonicWeight > 0.0f;

    // 7. Each channel's layers, grain stage, band and crunch. The channels are independent:
    //    the scalar reference runs one channel completely before the next, the SIMD form
    //    computes both at once in the lanes of pairs.
    if (lanes == Lanes::simd)
    {
        using lanes::Quad;
        Quad layer[kMaxSlice];
        alignas (16) float voiceBuf[2][kMaxSlice], chimeBuf[2][kMaxSlice], harmonicBuf[2 * kMaxSlice];
        const int second = numChannels > 1 ? 1 : 0; // one channel fills both lanes
        for (int ch = 0; ch < numChannels; ++ch)
        {
            voices[ch].pitchScale = pitch;
            chimes[ch].pitchScale = pitch;
        }
        if (voiceOn)
            AirVoice::renderPair (voices[0], voices[1], voiceBuf[0], voiceBuf[1], numChannels, numSamples);
        if (chimesOn)
            ChimeBank::renderPair (chimes[0], chimes[1], ratio, chimeBuf[0], chimeBuf[1], numChannels, numSamples);
        if (harmonicsOn)
        {
            Quad input[kMaxSlice];
            lanes::join (channels[0], channels[second], input, numSamples);
            HarmonicLayer::renderPair (harmonics[0], harmonics[1], input, harmonicBuf, numChannels, numSamples);
        }

        // The loops below run on whole groups of four samples: the last group's missing
        // samples are filled up with zeros, in every buffer they read.
        const int groups = (numSamples + 3) / 4;
        for (int i = numSamples; i < 4 * groups; ++i)
        {
            for (float* b : { voiceBuf[0], voiceBuf[1], chimeBuf[0], chimeBuf[1], follow, shape, ratio, airGain, fade })
                b[i] = 0.0f;
            harmonicBuf[2 * i] = harmonicBuf[2 * i + 1] = 0.0f;
        }

        // The layers' sum, two samples of both channels to a register, into the grain
        // stage's pairs; one loop for each set of layers that are on.
        const Quad vw (voiceWeight), cw (chimeWeight), hw (harmonicWeight);
        auto sumLayers = [&] (auto withVoice, auto withChimes, auto withHarmonics)
        {
            for (int g = 0; g < groups; ++g)
            {
                const int j = 4 * g;
                const Quad f = Quad::load_unaligned (follow + j), s = Quad::load_unaligned (shape + j);
                const Quad r = Quad::load_unaligned (ratio + j), a = Quad::load_unaligned (airGain + j);
                for (int h = 0; h < 2; ++h)
                {
                    auto both = [h] (const Quad& x, const Quad& y) { return h == 0 ? xsimd::zip_lo (x, y) : xsimd::zip_hi (x, y); };
                    auto channelPair = [&] (const float (&buffers)[2][kMaxSlice])
                    {
                        return both (Quad::load_aligned (buffers[0] + j), Quad::load_aligned (buffers[second] + j));
                    };
                    const Quad follows = both (f, f);
                    Quad sum (0.0f);
                    if constexpr (decltype (withVoice)::value)
                        sum += channelPair (voiceBuf) * vw * follows * both (s, s);
                    if constexpr (decltype (withChimes)::value)
                        sum += channelPair (chimeBuf) * cw * follows;
                    if constexpr (decltype (withHarmonics)::value)
                        sum += Quad::load_aligned (harmonicBuf + 2 * j + 4 * h) * hw * both (r, r);
                    const Quad q = sum * both (a, a);
                    layer[j + 2 * h] = lanes::lowPairs (q, q);
                    layer[j + 2 * h + 1] = lanes::highPairs (q, q);
                }
            }
        };
        auto with = [] (bool on, auto&& next)
        {
            if (on)
                next (std::true_type {});
            else
                next (std::false_type {});
        };
        with (voiceOn, [&] (auto v) { with (chimesOn, [&] (auto c) { with (harmonicsOn, [&] (auto h) { sumLayers (v, c, h); }); }); });

        grainStage.processPair (layer, followGain, ratio, numChannels, numSamples);

        // From the band on, `airPairs` holds each sample's left and right in turn.
        alignas (16) float airPairs[2 * kMaxSlice];
        band.renderPair (layer, crunchGain, airPairs, numChannels, numSamples);
        for (int i = numSamples; i < 4 * groups; ++i)
            airPairs[2 * i] = airPairs[2 * i + 1] = 0.0f;

        // 8. and 9. in lanes, then the mix and the scope, four samples at a time: (L - R) in
        //    the left lane is exactly -(R - L) in the right, so mid + side and mid - side come
        //    out as the scalar form gives them.
        //    The level sums the squares one by one in the order of `airPairs`, sample then
        //    channel (with one channel, its lane of each pair). Its chain of additions sets
        //    the pace of this loop; the rest of the samples' work fits in its waits. The zeros
        //    that fill up the last group add nothing to it.
        const Quad width ((1.0f - grainStage.monoAmount) * p.width);
        alignas (16) float scope[kMaxSlice];
        alignas (16) float airChannels[2][kMaxSlice];
        const Quad channelNorm (1.0f / (float) numChannels);
        const int wholeGroups = numSamples / 4;
        // Locals, not members: the stores to the channels could otherwise change them.
        const bool replace = listen;
        float* const outs[2] = { channels[0], channels[second] };
        auto mix = [&] (auto stereo)
        {
            constexpr bool both = decltype (stereo)::value;
            double energy = airEnergy;
            for (int g = 0; g < groups; ++g)
            {
                const Quad f = Quad::load_unaligned (fade + 4 * g);
                const Quad fades[2] = { xsimd::zip_lo (f, f), xsimd::zip_hi (f, f) };
                Quad y[2];
                for (int h = 0; h < 2; ++h)
                {
                    Quad x = Quad::load_aligned (airPairs + 8 * g + 4 * h);
                    if constexpr (both)
                    {
                        const Quad other = lanes::swapPairs (x);
                        const Quad mid = (x + other) * Quad (0.5f);
                        const Quad side = (x - other) * Quad (0.5f) * width;
                        x = mid + side;
                    }
                    const Quad d = lanes::clampOf (x * Quad (1.5f), Quad (-1.5f), Quad (1.5f));
                    y[h] = (d - d * d * d * Quad (0.14814815f)) * Quad (0.6666667f) * fades[h];
                    energy = lanes::addLanesInOrder<! both> (energy, y[h] * y[h]);
                }

                const Quad l = lanes::evenLanes (y[0], y[1]), r = lanes::oddLanes (y[0], y[1]);
                l.store_aligned (airChannels[0] + 4 * g);
                r.store_aligned (airChannels[1] + 4 * g);
                Quad sum = Quad (0.0f) + l;
                if constexpr (both)
                    sum += r;
                (sum * channelNorm).store_aligned (scope + 4 * g);
                if (g < wholeGroups)
                {
                    auto out = [&] (float* const s, const Quad& added) { (replace ? added : Quad::load_unaligned (s) + added).store_unaligned (s); };
                    out (outs[0] + 4 * g, l);
                    if constexpr (both)
                        out (outs[1] + 4 * g, r);
                }
            }
            airEnergy = energy;
        };
        if (numChannels == 2)
            mix (std::true_type {});
        else
            mix (std::false_type {});

        // The samples past the whole groups.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* const s = channels[ch];
            const float* const y = airChannels[ch];
            for (int i = 4 * wholeGroups; i < numSamples; ++i)
                s[i] = listen ? y[i] : s[i] + y[i];
        }

        // The scope rings in runs up to their end.
        int w = scopeWrite.load (std::memory_order_relaxed);
        for (int i = 0; i < numSamples;)
        {
            const int run = std::min (numSamples - i, kScopeSize - w);
            auto put = [&] (int k)
            {
                scopeIn[w + k].store (monoIn[i + k], std::memory_order_relaxed);
                scopeAir[w + k].store (scope[i + k], std::memory_order_relaxed);
            };
            // Four at a time: the loop's own count and test cost as much as a sample's copy.
            int k = 0;
            for (; k + 4 <= run; k += 4)
                for (int j = 0; j < 4; ++j)
                    put (k + j);
            for (; k < run; ++k)
                put (k);
            i += run;
            w = (w + run) & (kScopeSize - 1);
        }
        scopeWrite.store (w, std::memory_order_relaxed);
    }
    else
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* input = channels[ch];
            float voiceBuf[kMaxSlice], chimeBuf[kMaxSlice], harmonicBuf[kMaxSlice], layerBuf[kMaxSlice];
            voices[ch].pitchScale = pitch;
            chimes[ch].pitchScale = pitch;
            if (voiceOn)
                voices[ch].render (voiceBuf, numSamples);
            if (chimesOn)
                chimes[ch].render (chimeBuf, ratio, numSamples);
            if (harmonicsOn)
                harmonics[ch].render (input, harmonicBuf, numSamples);

            for (int j = 0; j < numSamples; ++j)
            {
                float sum = 0.0f;
                if (voiceOn)
                    sum += voiceBuf[j] * voiceWeight * follow[j] * shape[j];
                if (chimesOn)
                    sum += chimeBuf[j] * chimeWeight * follow[j];
                if (harmonicsOn)
                    sum += harmonicBuf[j] * harmonicWeight * ratio[j]; // carries the input's level already
                layerBuf[j] = sum * airGain[j];
            }

            grainStage.processChannel (ch, layerBuf, followGain, ratio, numSamples);
            band.render (ch, layerBuf, crunchGain, airOut[ch], numSamples);
        }

        // 8. Stereo width.
        if (numChannels == 2)
        {
            const float width = (1.0f - grainStage.monoAmount) * p.width;
            for (int i = 0; i < numSamples; ++i)
            {
                const float mid = (airOut[0][i] + airOut[1][i]) * 0.5f;
                const float side = (airOut[0][i] - airOut[1][i]) * 0.5f * width;
                airOut[0][i] = mid + side;
                airOut[1][i] = mid - side;
            }
        }

        // 9. Soft clip (y = x - x^3 / 3 for |x| <= 1, ceiling 2/3) and fade.
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
            {
                const float d = clampValue (airOut[ch][i] * 1.5f, -1.5f, 1.5f);
                airOut[ch][i] = (d - d * d * d * 0.14814815f) * 0.6666667f * fade[i];
            }

        // Mix, level and scopes, in sample order.
        int w = scopeWrite.load (std::memory_order_relaxed);
        const float channelNorm = 1.0f / (float) numChannels;
        for (int i = 0; i < numSamples; ++i)
        {
            float sum = 0.0f;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float y = airOut[ch][i];
                airEnergy += (double) (y * y);
                float& s = channels[ch][i];
                s = listen ? y : s + y;
                sum += y;
            }
            scopeIn[w].store (mono[i], std::memory_order_relaxed);
            scopeAir[w].store (sum * channelNorm, std::memory_order_relaxed);
            w = (w + 1) & (kScopeSize - 1);
        }
        scopeWrite.store (w, std::memory_order_relaxed);
    }

    // 10. Switch the preset once the fade-out has reached zero.
    if (fadeOutEnded)
    {
        presetChanged.exchange (false);
        applyPreset (pendingPreset);
    }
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

    const int w = scopeWrite.load (std::memory_order_relaxed);
    if (inputBits != 0 || scopeZeros < kScopeSize)
    {
        // The ring in at most two runs, up to its end and on from its start.
        const int first = std::min (numSamples, kScopeSize - w);
        for (int run = 0, at = w, from = 0, length = first; run < 2; ++run, at = 0, from = first, length = numSamples - first)
        {
            for (int i = 0; i < length; ++i)
            {
                scopeIn[at + i].store (scopeInput != nullptr ? scopeInput[from + i] : 0.0f, std::memory_order_relaxed);
                scopeAir[at + i].store (0.0f, std::memory_order_relaxed);
            }
        }
        scopeZeros = inputBits != 0 ? 0 : std::min (kScopeSize, scopeZeros + numSamples);
    }
    scopeWrite.store ((w + numSamples) & (kScopeSize - 1), std::memory_order_relaxed);
}
