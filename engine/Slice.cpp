#include "engine/AirEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// One slice of at most 64 samples, step by step. Each step has one form for the scalar
// reference (V = float) and one for the lanes (V = lanes::Quad), both giving the same bits.
// This file is compiled twice: at the baseline, for the scalar and the SSE2 forms, and for
// AVX2, where lanes::Quad is the AVX2 form's lane type.

namespace
{
constexpr float kSnap = 1e-4f;       // a smoothed control below this with a zero target is 0
constexpr float kBandStep = 0.002f;  // tone or range movement that recomputes the band
constexpr float kSilentPeak = 3e-6f; // held input peak under which the input counts as silent

// The mono signal and the detector of a slice of the host's silence.
alignas (16) constexpr float kZeroSlice[AirEngine::kMaxSlice] = {};

template <typename V>
constexpr bool inLanes = ! std::is_same_v<V, float>;

// One step of the air smoother towards `target`, snapping to 0 near a zero target.
float stepAirSmoother (float x, float target, float coef)
{
    x += (target - x) * coef;
    return target <= 0.0f && x < kSnap ? 0.0f : x;
}
} // namespace

// What the steps of one slice hand on to each other: the host's channels, the mono signal
// and detector, and the per-sample controls.
struct AirEngine::Slice
{
    float* const* channels;
    int numChannels, numSamples;
    float* left;
    float* right; // null with one channel

    bool zeros = false;  // the host's silence, +0 in every sample
    bool usable = true;  // no NaN, infinity or value far beyond any signal
    const float* monoIn = nullptr;
    const float* detectorIn = nullptr;

    bool changing = false;     // a preset hand-over is pending
    bool fadeHeld = false;     // the fade holds its value for the slice (filled in late)
    bool fadeOutEnded = false; // the fade-out reached 0 in this slice
    bool airHeld = false;      // the air gain holds its value for the slice (filled in late)
    float heldAirGain = 0.0f;
    bool followSettled = false; // followers settled in silence (outputs filled in late)
    bool crunchSettled = false; // likewise the crunch

    float mono[kMaxSlice], detector[kMaxSlice], fade[kMaxSlice], airGain[kMaxSlice];
    float ratio[kMaxSlice], follow[kMaxSlice], followGain[kMaxSlice], shape[kMaxSlice];
    float crunchGain[kMaxSlice];

    Slice (float* const* c, int n, int length)
        : channels (c), numChannels (n), numSamples (length), left (c[0]), right (n > 1 ? c[1] : nullptr) {}
};

// The pitch and the layers' weights for the slice.
struct AirEngine::LayerMix
{
    float pitch, voiceWeight, chimeWeight, harmonicWeight;
    bool voiceOn, chimesOn, harmonicsOn;
};

template <typename V>
void AirEngine::processSlice (float* const* channels, int numChannels, int numSamples)
{
    Slice s (channels, numChannels, numSamples);
    if (! readHostSlice<V> (s))
    {
        passWithoutAir (s.left, s.right, nullptr, numSamples);
        return;
    }
    followBrightness<V> (s);
    stepFade (s);
    smoothControls (s);
    followLevels<V> (s);
    stepSliceControls();
    if (gateSilence (s))
        return;
    fillHeldControls (s);
    grainStage.update (grainType, grainSmoothed, numSamples);
    makeAir<V> (s, layerMix());
    switchPresetAfterFade (s);
}

// 0. and 1. The lanes read the slice once: whether it is the host's silence, +0 in every
// sample (its mono signal and its detector are +0 as well, and the units are told instead
// of testing it again), whether it can be taken in, and the mono analysis signal and the
// detector (the larger channel magnitude). The scalar reference runs as the engine did
// before and forms everything.
// A NaN, an infinity or a value far beyond any signal from the host would stay in every
// follower, filter and delay line for good: such a slice passes as it is, without air, and
// the engine does not take it in (false).
template <typename V>
bool AirEngine::readHostSlice (Slice& s)
{
    const float* const left = s.left;
    const float* const right = s.right;
    const int numSamples = s.numSamples;
    if constexpr (inLanes<V>)
    {
        // Silence tends to go on: a slice after a silent one is first only tested for
        // zeros, and a silent slice needs no mono signal or detector of its own.
        if (lastSliceZeros && lanes::allPositiveZero (left, right, numSamples))
        {
            s.zeros = true;
        }
        else
        {
            const auto slice = lanes::readHostSlice (left, right, s.mono, s.detector, numSamples);
            s.zeros = slice.zeros;
            s.usable = slice.usable;
        }
        lastSliceZeros = s.zeros;
    }
    else
    {
        s.usable = isUsableSignal (left, numSamples) && (right == nullptr || isUsableSignal (right, numSamples));
        if (s.usable && right == nullptr)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                s.mono[i] = left[i];
                s.detector[i] = std::abs (left[i]);
            }
        }
        else if (s.usable)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                s.mono[i] = (left[i] + right[i]) * 0.5f;
                s.detector[i] = std::max (std::abs (left[i]), std::abs (right[i]));
            }
        }
    }
    if (! s.zeros && ! s.usable)
        return false;
    s.monoIn = s.zeros ? kZeroSlice : s.mono;
    s.detectorIn = s.zeros ? kZeroSlice : s.detector;
    return true;
}

// The brightness estimate, which may move the band.
template <typename V>
void AirEngine::followBrightness (const Slice& s)
{
    if (analysis.addBrightness (s.monoIn, s.numSamples, inLanes<V>, s.zeros))
        updateBand();
}

// 2. Per-sample controls: preset fade, smoothing, level followers, sub crunch. Each runs
// over the slice on its own; none depends on another within the slice. A fade or smoothing
// that holds its value for the whole slice is filled in only once the silence gate has let
// the slice through.
void AirEngine::stepFade (Slice& s)
{
    s.changing = presetChanged.load (std::memory_order_acquire);
    s.fadeHeld = ! s.changing && fadeGain >= 1.0f; // without a hand-over a full fade stays
    if (s.fadeHeld)
        return;

    float gain = fadeGain;
    for (int i = 0; i < s.numSamples; ++i)
    {
        if (s.fadeOutEnded)
        {
            gain = 0.0f;
        }
        else if (s.changing)
        {
            gain -= fadeStep;
            if (gain <= 0.0f)
            {
                gain = 0.0f;
                s.fadeOutEnded = true;
            }
        }
        else if (gain < 1.0f)
        {
            gain = std::min (1.0f, gain + fadeStep);
        }
        s.fade[i] = gain;
    }
    fadeGain = gain;
}

// The air, grain and band gain smoothers, and the air gain they give each sample.
void AirEngine::smoothControls (Slice& s)
{
    float a = airSmoothed, g = grainSmoothed, bandGain = band.bandGainSmoothed;
    const float airTarget = air, grainTarget = grain, bandTarget = band.bandGainTarget, c = controlCoef;
    const float presetScale = presetGain;
    if (controlsAtRest())
    {
        s.airHeld = true;
        s.heldAirGain = a * a * 0.11f * presetScale * bandGain;
    }
    else
    {
        for (int i = 0; i < s.numSamples; ++i)
        {
            a = stepAirSmoother (a, airTarget, c);
            g += (grainTarget - g) * c;
            bandGain += (bandTarget - bandGain) * c;
            s.airGain[i] = a * a * 0.11f * presetScale * bandGain;
        }
    }
    airSmoothed = a;
    grainSmoothed = g;
    band.bandGainSmoothed = bandGain;
}

// A smoother whose next step changes nothing has come to rest (in float it stops within a
// few ulps of its target): a whole slice then holds its values.
bool AirEngine::controlsAtRest() const
{
    const float a = airSmoothed, g = grainSmoothed, bandGain = band.bandGainSmoothed, c = controlCoef;
    return stepAirSmoother (a, air, c) == a && g + (grain - g) * c == g
        && bandGain + (band.bandGainTarget - bandGain) * c == bandGain;
}

// The level followers and the sub crunch. Silence into followers and a tracker that have
// settled at 0 gives known outputs, filled in only once the silence gate has let the slice
// through.
template <typename V>
void AirEngine::followLevels (Slice& s)
{
    constexpr bool simd = inLanes<V>;
    const int numSamples = s.numSamples;
    analysis.silenceFloor = silenceFloor;
    crunchUnit.silenceFloor = silenceFloor;
    s.followSettled = s.zeros && analysis.followSettled (numSamples);
    if (! s.followSettled)
        analysis.follow (s.detectorIn, s.monoIn, s.ratio, s.follow, s.shape, numSamples, simd, s.zeros);

    s.crunchSettled = s.zeros && crunchUnit.renderSettled (crunch, numSamples);
    if constexpr (simd)
    {
        if (! s.crunchSettled)
            crunchUnit.render<V> (s.monoIn, crunch, s.crunchGain, numSamples, s.zeros);
    }
    else
    {
        crunchUnit.render<float> (s.mono, crunch, s.crunchGain, numSamples);
    }
}

// 3. Per-slice controls.
void AirEngine::stepSliceControls()
{
    subHz.store (crunchUnit.noteHz(), std::memory_order_relaxed);
    if (grain <= 0.0f && grainSmoothed < kSnap)
        grainSmoothed = 0.0f;
    toneSmoothed += (tone - toneSmoothed) * toneCoef;
    rangeSmoothed += (range - rangeSmoothed) * toneCoef;
    if (std::abs (toneSmoothed - band.toneUsed) > kBandStep || std::abs (rangeSmoothed - band.rangeUsed) > kBandStep)
        updateBand();
}

// 4. Silence gate: after 0.15 s of silence or zero air nothing is generated, and the slice
// passes without air (true).
bool AirEngine::gateSilence (const Slice& s)
{
    if (analysis.peak < kSilentPeak || airSmoothed <= 0.0f)
        quietCount = std::min (quietLimit, quietCount + s.numSamples);
    else
        quietCount = 0;

    if (quietCount >= quietLimit && ! s.fadeOutEnded && fadeGain >= 1.0f)
    {
        passWithoutAir (s.left, s.right, s.zeros ? nullptr : s.mono, s.numSamples); // no input shows as +0
        return true;
    }
    return false;
}

// The controls that held or settled, filled in now the slice makes air.
void AirEngine::fillHeldControls (Slice& s)
{
    const int numSamples = s.numSamples;
    scopeZeros = 0; // the mix writes the scopes
    if (s.followSettled)
        InputAnalysis::settledOutputs (s.ratio, s.follow, s.shape, numSamples);
    if (s.crunchSettled)
        std::fill (s.crunchGain, s.crunchGain + numSamples, 1.0f);
    if (s.fadeHeld)
        std::fill (s.fade, s.fade + numSamples, fadeGain);
    if (s.airHeld)
        std::fill (s.airGain, s.airGain + numSamples, s.heldAirGain);
    for (int i = 0; i < numSamples; ++i)
        s.followGain[i] = s.airGain[i] * s.follow[i];
}

// 6. Pitch and layer switches (5., the grain block settings, come before).
AirEngine::LayerMix AirEngine::layerMix() const
{
    const Preset& p = *currentPreset;
    LayerMix m;
    m.pitch = std::exp2 (clampValue (toneSmoothed + p.toneOffset, -2.2f, 2.2f) + grainStage.pitchOffset);
    m.voiceWeight = rateNorm * p.voiceLevel;
    m.chimeWeight = p.chimesAmount * 3.0f;
    m.harmonicWeight = p.harmonicsAmount * 30.0f;
    m.voiceOn = m.voiceWeight > 0.0f;
    m.chimesOn = m.chimeWeight > 0.0f;
    m.harmonicsOn = m.harmonicWeight > 0.0f;
    return m;
}

// 7. to 9. Each channel's layers, grain stage, band and crunch, then the width, the soft
// clip, the fade, the mix and the scopes. The channels are independent: the scalar
// reference runs one channel completely before the next, the lanes compute both at once in
// the lanes of pairs.
template <typename V>
void AirEngine::makeAir (Slice& s, const LayerMix& mix)
{
    const int numChannels = s.numChannels, numSamples = s.numSamples;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        voices[ch].pitchScale = mix.pitch;
        chimes[ch].pitchScale = mix.pitch;
    }

    if constexpr (inLanes<V>)
    {
        using lanes::Quad;
        const int second = numChannels > 1 ? 1 : 0; // one channel fills both lanes
        Quad layer[kMaxSlice];
        sumLayersInLanes (s, mix, layer, second);
        grainStage.processPair (layer, s.followGain, s.ratio, numChannels, numSamples);
        if (numChannels == 2)
            bandAndMix<true> (s, layer, second);
        else
            bandAndMix<false> (s, layer, second);
    }
    else
    {
        float airOut[2][kMaxSlice];
        for (int ch = 0; ch < numChannels; ++ch)
            channelAir (s, mix, ch, airOut[ch]);
        mixChannels (s, airOut);
    }
}

// The layers of both channels, rendered in lanes and summed, two samples of both channels
// to a register, into the grain stage's pairs.
void AirEngine::sumLayersInLanes (Slice& s, const LayerMix& mix, lanes::Quad* layer, int second)
{
    using lanes::Quad;
    const int numChannels = s.numChannels, numSamples = s.numSamples;
    alignas (16) float voiceBuf[2][kMaxSlice], chimeBuf[2][kMaxSlice], harmonicBuf[2 * kMaxSlice];
    if (mix.voiceOn)
        AirVoice::renderPair (voices[0], voices[1], voiceBuf[0], voiceBuf[1], numChannels, numSamples);
    if (mix.chimesOn)
        ChimeBank::renderPair (chimes[0], chimes[1], s.ratio, chimeBuf[0], chimeBuf[1], numChannels, numSamples);
    if (mix.harmonicsOn)
    {
        Quad input[kMaxSlice];
        lanes::join (s.channels[0], s.channels[second], input, numSamples);
        HarmonicLayer::renderPair (harmonics[0], harmonics[1], input, harmonicBuf, numChannels, numSamples);
    }

    // The loops below run on whole groups of four samples: the last group's missing
    // samples are filled up with zeros, in every buffer they read.
    const int groups = (numSamples + 3) / 4;
    for (int i = numSamples; i < 4 * groups; ++i)
    {
        for (float* b : { voiceBuf[0], voiceBuf[1], chimeBuf[0], chimeBuf[1], s.follow, s.shape, s.ratio, s.airGain, s.fade })
            b[i] = 0.0f;
        harmonicBuf[2 * i] = harmonicBuf[2 * i + 1] = 0.0f;
    }

    // One loop for each set of layers that are on.
    const Quad vw (mix.voiceWeight), cw (mix.chimeWeight), hw (mix.harmonicWeight);
    const float* const follow = s.follow;
    const float* const shape = s.shape;
    const float* const ratio = s.ratio;
    const float* const airGain = s.airGain;
    auto sumLayers = [&] (auto withVoice, auto withChimes, auto withHarmonics)
    {
        for (int g = 0; g < groups; ++g)
        {
            const int j = 4 * g;
            const Quad f = Quad::load_unaligned (follow + j), sh = Quad::load_unaligned (shape + j);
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
                    sum += channelPair (voiceBuf) * vw * follows * both (sh, sh);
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
    with (mix.voiceOn, [&] (auto v) { with (mix.chimesOn, [&] (auto c) { with (mix.harmonicsOn, [&] (auto h) { sumLayers (v, c, h); }); }); });
}

// 8. and 9. in lanes, then the mix and the scope, four samples at a time: (L - R) in the
// left lane is exactly -(R - L) in the right, so mid + side and mid - side come out as the
// scalar form gives them.
// The level sums the squares one by one in the order of `airPairs`, sample then channel
// (with one channel, its lane of each pair). Its chain of additions sets the pace of the
// mix; the rest of the samples' work fits in its waits. The zeros that fill up the last
// group add nothing to it. Each group is mixed as soon as the band has made it, so the
// level's chain and the band's filters wait side by side.
template <bool stereo>
struct AirEngine::PairMixer
{
    using Quad = lanes::Quad;

    Slice& s;
    const float* const airPairs;
    const Quad width, channelNorm;
    const bool replace; // locals, not members: the stores to the channels could otherwise change them
    float* const outs[2];
    const int wholeGroups;
    double energy;
    int mixed = 0; // the groups mixed so far
    alignas (16) float scope[kMaxSlice];
    alignas (16) float airChannels[2][kMaxSlice];

    PairMixer (AirEngine& e, Slice& slice, const float* pairs, int second)
        : s (slice), airPairs (pairs), width ((1.0f - e.grainStage.monoAmount) * e.currentPreset->width),
          channelNorm (1.0f / (float) slice.numChannels), replace (e.listen),
          outs { slice.channels[0], slice.channels[second] }, wholeGroups (slice.numSamples / 4), energy (e.airEnergy) {}

    // The groups before `groups`.
    void mixUpTo (int groups)
    {
        for (; mixed < groups; ++mixed)
            group (mixed);
    }

    void group (int g)
    {
        const Quad f = Quad::load_unaligned (s.fade + 4 * g);
        const Quad fades[2] = { xsimd::zip_lo (f, f), xsimd::zip_hi (f, f) };
        Quad y[2];
        for (int h = 0; h < 2; ++h)
        {
            Quad x = Quad::load_aligned (airPairs + 8 * g + 4 * h);
            if constexpr (stereo)
            {
                const Quad other = lanes::swapPairs (x);
                const Quad mid = (x + other) * Quad (0.5f);
                const Quad side = (x - other) * Quad (0.5f) * width;
                x = mid + side;
            }
            const Quad d = lanes::clampOf (x * Quad (1.5f), Quad (-1.5f), Quad (1.5f));
            y[h] = (d - d * d * d * Quad (0.14814815f)) * Quad (0.6666667f) * fades[h];
            energy = lanes::addLanesInOrder<! stereo> (energy, y[h] * y[h]);
        }

        const Quad l = lanes::evenLanes (y[0], y[1]), r = lanes::oddLanes (y[0], y[1]);
        l.store_aligned (airChannels[0] + 4 * g);
        r.store_aligned (airChannels[1] + 4 * g);
        Quad sum = Quad (0.0f) + l;
        if constexpr (stereo)
            sum += r;
        (sum * channelNorm).store_aligned (scope + 4 * g);
        if (g < wholeGroups)
        {
            auto out = [&] (float* const o, const Quad& added) { (replace ? added : Quad::load_unaligned (o) + added).store_unaligned (o); };
            out (outs[0] + 4 * g, l);
            if constexpr (stereo)
                out (outs[1] + 4 * g, r);
        }
    }

    // The groups not mixed yet (the last filled up with zeros), the samples past the whole
    // groups, the level and the scopes.
    void finish (AirEngine& e)
    {
        const int numSamples = s.numSamples;
        mixUpTo ((numSamples + 3) / 4);
        e.airEnergy = energy;
        for (int ch = 0; ch < s.numChannels; ++ch)
        {
            float* const o = s.channels[ch];
            const float* const y = airChannels[ch];
            for (int i = 4 * wholeGroups; i < numSamples; ++i)
                o[i] = replace ? y[i] : o[i] + y[i];
        }
        e.writeScopes (s.monoIn, scope, numSamples);
    }
};

// The band, and the mix of each group of samples it has made.
template <bool stereo>
void AirEngine::bandAndMix (Slice& s, const lanes::Quad* layer, int second)
{
    const int numSamples = s.numSamples;
    // From the band on, `airPairs` holds each sample's left and right in turn; the last
    // group of four is filled up with zeros.
    alignas (16) float airPairs[2 * kMaxSlice];
    PairMixer<stereo> mixer (*this, s, airPairs, second);
    band.renderPair (layer, s.crunchGain, airPairs, s.numChannels, numSamples, [&] (int made) { mixer.mixUpTo (made / 4); });
    for (int i = numSamples; i < 4 * ((numSamples + 3) / 4); ++i)
        airPairs[2 * i] = airPairs[2 * i + 1] = 0.0f;
    mixer.finish (*this);
}

// The scope rings in runs up to their end.
void AirEngine::writeScopes (const float* input, const float* layer, int numSamples)
{
    int w = scopeWrite.load (std::memory_order_relaxed);
    for (int i = 0; i < numSamples;)
    {
        const int run = std::min (numSamples - i, kScopeSize - w);
        auto put = [&] (int k)
        {
            scopeIn[w + k].store (input[i + k], std::memory_order_relaxed);
            scopeAir[w + k].store (layer[i + k], std::memory_order_relaxed);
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

// One channel's layers, grain stage and band, one value at a time.
void AirEngine::channelAir (Slice& s, const LayerMix& mix, int ch, float* out)
{
    const int numSamples = s.numSamples;
    const float* input = s.channels[ch];
    float voiceBuf[kMaxSlice], chimeBuf[kMaxSlice], harmonicBuf[kMaxSlice], layerBuf[kMaxSlice];
    if (mix.voiceOn)
        voices[ch].render (voiceBuf, numSamples);
    if (mix.chimesOn)
        chimes[ch].render (chimeBuf, s.ratio, numSamples);
    if (mix.harmonicsOn)
        harmonics[ch].render (input, harmonicBuf, numSamples);

    for (int j = 0; j < numSamples; ++j)
    {
        float sum = 0.0f;
        if (mix.voiceOn)
            sum += voiceBuf[j] * mix.voiceWeight * s.follow[j] * s.shape[j];
        if (mix.chimesOn)
            sum += chimeBuf[j] * mix.chimeWeight * s.follow[j];
        if (mix.harmonicsOn)
            sum += harmonicBuf[j] * mix.harmonicWeight * s.ratio[j]; // carries the input's level already
        layerBuf[j] = sum * s.airGain[j];
    }

    grainStage.processChannel (ch, layerBuf, s.followGain, s.ratio, numSamples);
    band.render (ch, layerBuf, s.crunchGain, out, numSamples);
}

// 8. and 9., one value at a time: the stereo width, the soft clip (y = x - x^3 / 3 for
// |x| <= 1, ceiling 2/3) and the fade, then the mix, the level and the scopes in sample
// order.
void AirEngine::mixChannels (Slice& s, float (&airOut)[2][kMaxSlice])
{
    const int numChannels = s.numChannels, numSamples = s.numSamples;
    if (numChannels == 2)
    {
        const float width = (1.0f - grainStage.monoAmount) * currentPreset->width;
        for (int i = 0; i < numSamples; ++i)
        {
            const float mid = (airOut[0][i] + airOut[1][i]) * 0.5f;
            const float side = (airOut[0][i] - airOut[1][i]) * 0.5f * width;
            airOut[0][i] = mid + side;
            airOut[1][i] = mid - side;
        }
    }

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const float d = clampValue (airOut[ch][i] * 1.5f, -1.5f, 1.5f);
            airOut[ch][i] = (d - d * d * d * 0.14814815f) * 0.6666667f * s.fade[i];
        }

    int w = scopeWrite.load (std::memory_order_relaxed);
    const float channelNorm = 1.0f / (float) numChannels;
    for (int i = 0; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float y = airOut[ch][i];
            airEnergy += (double) (y * y);
            float& o = s.channels[ch][i];
            o = listen ? y : o + y;
            sum += y;
        }
        scopeIn[w].store (s.mono[i], std::memory_order_relaxed);
        scopeAir[w].store (sum * channelNorm, std::memory_order_relaxed);
        w = (w + 1) & (kScopeSize - 1);
    }
    scopeWrite.store (w, std::memory_order_relaxed);
}

// 10. Switch the preset once the fade-out has reached zero.
void AirEngine::switchPresetAfterFade (const Slice& s)
{
    if (! s.fadeOutEnded)
        return;
    presetChanged.exchange (false);
    applyPreset (pendingPreset);
}

// A host block of the host's silence into an engine whose gate is shut, whose fade and
// smoothers hold and whose followers and tracker stand at 0: each of its slices would pass
// without air, and only move the brightness count, the slow decays, the per-slice controls,
// the tracker's counters and the scopes. They move here as those slices would move them
// (true); the brightness, the decays and the per-slice controls slice by slice, as they
// step at slice boundaries, the rest at once. Anything else is left to the slices (false,
// with nothing changed). The scalar reference always runs slice by slice.
bool AirEngine::passSettledSilence (float* const* channels, int numChannels, int numSamples)
{
    if (formToRun (lanes) == Lanes::scalar || quietCount < quietLimit || fadeGain < 1.0f
        || presetChanged.load (std::memory_order_acquire) || ! controlsAtRest() || ! analysis.isSettled()
        || ! crunchUnit.isSettled() || ! lanes::allPositiveZero (channels[0], numChannels > 1 ? channels[1] : nullptr, numSamples))
        return false;

    analysis.silenceFloor = silenceFloor;
    crunchUnit.silenceFloor = silenceFloor;
    for (int start = 0; start < numSamples; start += kMaxSlice)
    {
        const int n = std::min (kMaxSlice, numSamples - start);
        if (analysis.addBrightness (kZeroSlice, n, true, true))
            updateBand();
        analysis.followSettled (n);
        stepSliceControls();
    }
    crunchUnit.renderSettled (crunch, numSamples);
    scopeSilence (numSamples);
    lastSliceZeros = true;
    return true;
}

#if ! PLUMO_AVX2_FORM
template void AirEngine::processSlice<float> (float* const*, int, int);
#endif
template void AirEngine::processSlice<lanes::Quad> (float* const*, int, int);
