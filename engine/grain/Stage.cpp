// The grain stage: the medium's passes over the slice, in the order the sound takes them.
#include "engine/grain/GrainParts.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

using namespace grain;

void GrainStage::processChannel (int ch, float* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                                 const float* PLUMO_RESTRICT ratio, int numSamples)
{
    if (amount <= 0.0f)
        return; // clean: the air passes unchanged and no state moves
    processLanes (ch, 1, buffer, followGain, ratio, numSamples);
}

void GrainStage::processPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                              const float* PLUMO_RESTRICT ratio, int numChannels, int numSamples)
{
    if (amount <= 0.0f)
        return;
    processLanes (0, numChannels, buffer, followGain, ratio, numSamples);
}

template <typename V>
void GrainStage::processLanes (int first, int count, V* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT followGain,
                               const float* PLUMO_RESTRICT ratio, int numSamples)
{
    using namespace lanes;
    constexpr int kLanes = sizeof (V) / sizeof (float);

    // The channels' state lives in locals for the slice.
    float* lines[2] = { comb[first].data(), comb[count > 1 ? 1 : first].data() };
    int writes[2] = { combWrite[first], combWrite[count > 1 ? 1 : first] };
    V delay = channelsOf<V> (combDelaySmoothed, first, count);
    const V delayTarget = channelsOf<V> (combDelay, first, count);
    V env = channelsOf<V> (satEnv, first, count);
    V drop = channelsOf<V> (dropSmoothed, first, count), level = channelsOf<V> (levelSmoothed, first, count);
    V chop = channelsOf<V> (chopPhase, first, count);
    SvfOf<V> tone = channelsOf<V> (toneLowpass, first, count);

    // Block settings as locals: the comb line is plain float memory, so the compiler would
    // otherwise reload every member after each write to it.
    const bool isCloud = type == cloud, isVinyl = type == vinyl;
    const V mix = combMix, norm = combNorm, smooth = combSmooth;
    const float sat = satMix;
    const V satV = sat, attack = satAttack, release = satRelease;
    const V halfDrive = drive * 0.5f;
    const V inverseHalfDrive = 1.0f / (drive * 0.5f);
    const bool toneOn = toneFilterOn;
    const V dropTo = dropTarget, dropCoef = dropSmooth, levelTo = levelTarget, levelCoef = levelSmooth;
    const V gainScale = makeup, width = chopWidth, step = chopStep;
    const float depth = chopDepth;
    const V depthV = depth;
    const float vinylDose = std::min (1.5f * amount, 1.0f) * 4.0f * crackleGain;
    constexpr int mask = kCombSize - 1;

    // Stage by stage over the slice: each stage's state only depends on its own past and on
    // the stage before it at the same sample, and short loops let the divisions of many
    // samples overlap.
    if (isCloud)
    {
        if constexpr (std::is_same_v<V, Quad>)
            cloudPair (buffer, ratio, count, numSamples);
        else
            for (int i = 0; i < numSamples; ++i)
                buffer[i] = cloudGrains (first, buffer[i], ratio[i]);
    }

    if constexpr (std::is_same_v<V, Quad>)
    {
        // The lanes' comb runs with the passes after it, below.
    }
    else if (combMix > 0.0f)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const V b = buffer[i];
            delay += (delayTarget - delay) * smooth;
            const V d = clampOf (delay, V (2.0f), V (2040.0f));
            // The reads gather from each channel's own line, lane by lane.
            alignas (16) float bl[kLanes], dl[kLanes];
            storeLanes (bl, b);
            storeLanes (dl, d);
            float tl[2] = {}, y0[2] = {}, y1[2] = {}, y2[2] = {}, y3[2] = {};
            for (int c = 0; c < std::min (kLanes, 2); ++c)
            {
                const int lc = c < count ? c : 0;
                float* const line = lines[lc];
                const int write = writes[lc];
                if (c < count)
                    line[write] = bl[c];
                const float pos = (float) write - dl[c];
                const int i1 = floorToInt (pos);
                tl[c] = pos - (float) i1;
                y0[c] = line[(i1 - 1) & mask];
                y1[c] = line[i1 & mask];
                y2[c] = line[(i1 + 1) & mask];
                y3[c] = line[(i1 + 2) & mask];
            }
            for (int c = 0; c < count; ++c)
                writes[c] = (writes[c] + 1) & mask;
            const V read = cubicHermite (fromChannels<V> (y0[0], y0[1]), fromChannels<V> (y1[0], y1[1]), fromChannels<V> (y2[0], y2[1]),
                                         fromChannels<V> (y3[0], y3[1]), fromChannels<V> (tl[0], tl[1]));
            buffer[i] = (read * mix + b) * norm;
        }
    }

    auto follow = [&] (const V& b)
    {
        const V ab = absOf (b);
        env += (ab - env) * select (env < ab, attack, release);
        return maxOf (V (1e-6f), env);
    };
    auto saturate = [&] (const V& b, const V& e) { return saturateOf (b, e, halfDrive, inverseHalfDrive, satV); };
    auto gain = [&]
    {
        drop += (dropTo - drop) * dropCoef;
        level += (levelTo - level) * levelCoef;
        V g = (V (1.0f) - drop) * level * gainScale;
        if (depth > 0.0f)
        {
            chop += step;
            chop = select (chop >= V (1.0f), chop - V (1.0f), chop);
            g = select (chop < width, g * (V (1.0f) - (V (1.0f) - chop / width) * depthV), g);
        }
        return g;
    };

    bool vinylWithGain = false;
    if constexpr (std::is_same_v<V, Quad>)
    {
        // The gain's pass saturates first itself, which spares the buffer's store and
        // reload between the two; with the tone low-pass, the curve's divisions fill the
        // filter's waits.
        const bool saturated = sat > 0.0f;
        if (toneOn)
        {
            // The comb's output, as sample pairs, straight into the pass that saturates,
            // filters and applies the gain, a block at a time.
            for (int start = 0; start < numSamples; start += kBlock)
            {
                const int n = std::min (kBlock, numSamples - start);
                Quad* const part = buffer + start;
                Quad pairs[kBlock / 2];
                if (combMix > 0.0f)
                    combPair (lines, writes, delay, delayTarget, mix, norm, smooth, part, pairs, count, n);
                else
                    for (int p = 0; 2 * p < n; ++p)
                        pairs[p] = lowPairs (part[2 * p], part[std::min (2 * p + 1, n - 1)]);
                gainPair (part, pairs, saturated ? &env : nullptr, drop, level, chop, tone, n);
            }
        }
        else
        {
            if (combMix > 0.0f)
                combPair (lines, writes, delay, delayTarget, mix, norm, smooth, buffer, nullptr, count, numSamples);
            // The vinyl takes the gain's steps into its own pass (without a chop), where
            // their chains and its draws and filters overlap.
            vinylWithGain = isVinyl && depth <= 0.0f && numSamples > 0 && numSamples <= kVinylRun;
            if (vinylWithGain)
                gainVinylPair (buffer, followGain, ratio, saturated ? &env : nullptr, drop, level, chop, vinylDose, count,
                               numSamples);
            else
                gainPair (buffer, nullptr, saturated ? &env : nullptr, drop, level, chop, tone, numSamples);
        }
    }
    else
    {
        if (sat > 0.0f)
            for (int i = 0; i < numSamples; ++i)
            {
                const V b = buffer[i];
                buffer[i] = saturate (b, follow (b));
            }

        if (toneOn)
            for (int i = 0; i < numSamples; ++i)
                buffer[i] = tone.lowpass (buffer[i]);

        for (int i = 0; i < numSamples; ++i)
            buffer[i] *= gain();
    }

    if (isVinyl && ! vinylWithGain)
    {
        if constexpr (std::is_same_v<V, Quad>)
            vinylPair (buffer, followGain, ratio, vinylDose, count, numSamples);
        else
            for (int i = 0; i < numSamples; ++i)
                buffer[i] += vinylNoise (first) * vinylDose * followGain[i] * ratio[i];
    }

    combWrite[first] = writes[0];
    if (count > 1)
        combWrite[1] = writes[1];
    storeChannels (delay, combDelaySmoothed, first, count);
    storeChannels (env, satEnv, first, count);
    storeChannels (drop, dropSmoothed, first, count);
    storeChannels (level, levelSmoothed, first, count);
    storeChannels (chop, chopPhase, first, count);
    storeChannels (tone, toneLowpass, first, count);
}
