// The cloud: 45 ms grains replayed from the recent past at one of four rates, one by one
// or six to a channel in lanes.
#include "engine/grain/GrainParts.h"

#include <algorithm>
#include <cmath>

using namespace grain;

namespace
{
// The lanes read the cloud line with its first sample repeated past the end, so that every
// interpolated read takes two neighbouring floats; renewed like the comb line's copies.
inline void writeCloud (float* line, int write, float x)
{
    line[write] = x;
    if (write == 0)
        line[GrainStage::kCloudSize] = x;
}
} // namespace

float GrainStage::cloudGrains (int ch, float input, float ratio)
{
    auto& buffer = cloudBuffer[ch];
    const int w = cloudWrite[ch];
    buffer[(size_t) w] = input;
    cloudWrite[ch] = (w + 1) & (kCloudSize - 1);

    float total = 0.0f;

    for (int k = 0; k < 3; ++k)
    {
        for (int j = 0; j < 2; ++j)
        {
            auto& g = grains[ch][2 * k + j];
            if (g.countdown < 1)
                restartGrain (g, channelSeed[ch], 2 * k + j, w);

            const int c = g.countdown;
            const int i0 = floorToInt (g.readPos);
            const float frac = g.readPos - (float) i0;
            const float a = buffer[(size_t) (i0 & (kCloudSize - 1))];
            const float b = buffer[(size_t) ((i0 + 1) & (kCloudSize - 1))];
            const float sample = a + (b - a) * frac;
            g.readPos += g.rate;
            g.countdown = c - 1;
            const float win = cloudWindowOf ((float) c, (float) g.length);
            total += sample * cloudShapeOf (win) * win * g.gain;
        }
    }

    // Equal-power crossfade from the direct air to the grain cloud.
    const float m = std::min (1.4f * amount, 1.0f);
    return std::sqrt (1.0f - m) * input + std::sqrt (m) * total * 0.57735026f * 1.3f * ratio; // 1 / sqrt(3)
}

void GrainStage::restartGrain (Grain& g, uint32_t& state, int index, int w)
{
    const int L = grainLength;
    const float sr = (float) sampleRate;
    const int j = index & 1;
    const int sum = 2 * L * (index >> 1);

    // The first grains are staggered by L / 6 so the cloud starts evenly.
    g.length = L;
    if (g.started)
        g.countdown = L;
    else
        g.countdown = j == 0 ? L - sum / 6 : L - (L + sum) / 6;
    g.started = true;

    const float u = randUnipolar (nextRandom (state));
    g.rate = u < 0.45f ? 1.0f : (u < 0.7f ? 2.0f : (u < 0.85f ? 0.5f : -1.0f));
    const float v = randUnipolar (nextRandom (state));
    // Forward grains start far enough back not to overtake the write position.
    g.readPos = (float) w - (0.056f * v + 0.004f) * sr - (g.rate > 0.0f ? (float) L * g.rate : 0.0f);
    g.gain = std::abs (g.rate) == 1.0f ? 1.0f : 1.5f;
}

// Out of line: the grains rarely leave the lanes' path.
PLUMO_NOINLINE void GrainStage::cloudOneLane (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT ratio, int count,
                                              int from, int numSamples)
{
    for (int i = from; i < numSamples; ++i)
    {
        const lanes::Quad in = buffer[i];
        const float l = cloudGrains (0, lanes::lane (in, 0), ratio[i]);
        const float r = count > 1 ? cloudGrains (1, lanes::lane (in, 1), ratio[i]) : l;
        buffer[i] = lanes::fromChannels<lanes::Quad> (l, r);
    }
}

void GrainStage::cloudPair (lanes::Quad* PLUMO_RESTRICT buffer, const float* PLUMO_RESTRICT ratio, int count, int numSamples)
{
    using namespace lanes;
    constexpr int mask = kCloudSize - 1;
    const int second = count > 1 ? 1 : 0; // one channel fills both lanes of each pair
    float* const lines[2] = { cloudBuffer[0].data(), cloudBuffer[second].data() };
    const float* const laneLines[4] = { lines[0], lines[1], lines[0], lines[1] };

    // Quad j holds grain 2j of both channels in lanes 0 and 1 and grain 2j + 1 in lanes 2
    // and 3, so the channel pairs of the six grains add up in the grains' order.
    Grain* laneGrains[3][4];
    for (int j = 0; j < 3; ++j)
    {
        laneGrains[j][0] = &grains[0][2 * j];
        laneGrains[j][1] = &grains[second][2 * j];
        laneGrains[j][2] = &grains[0][2 * j + 1];
        laneGrains[j][3] = &grains[second][2 * j + 1];
    }

    const float m = std::min (1.4f * amount, 1.0f);
    const Quad direct (std::sqrt (1.0f - m)), wet (std::sqrt (m));
    // A grain reads from 4 to 60 ms behind the sample being written, and up to two grain
    // lengths further: one at rate 2 starts two lengths back and gains one length on the
    // writes, one at rate -1 falls behind them. While the slice and that reach fit in the
    // line, no read of the slice meets a sample the slice writes later, nor a place its
    // later writes take: the slice's samples can all go in first, four floats at a time.
    const float sr = (float) sampleRate;
    const bool writeFirst = 0.004f * sr >= 2.0f
                         && 0.06f * sr + 2.0f * (float) grainLength + (float) numSamples + 2.0f < (float) kCloudSize;
    if (writeFirst)
    {
        for (int ch = 0; ch < count; ++ch)
        {
            float* const line = lines[ch];
            int w = cloudWrite[ch];
            int i = 0;
            for (; i + 4 <= numSamples; i += 4)
            {
                const Quad x = ch == 0 ? column<0> (buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3])
                                       : column<1> (buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]);
                if (w <= kCloudSize - 4)
                {
                    x.store_unaligned (line + w);
                }
                else
                {
                    alignas (16) float v[4];
                    x.store_aligned (v);
                    for (int k = 0; k < 4; ++k)
                        line[(w + k) & mask] = v[k];
                }
                w = (w + 4) & mask;
            }
            for (; i < numSamples; ++i, w = (w + 1) & mask)
                line[w] = lane (buffer[i], ch);
        }
    }
    for (int ch = 0; ch < count; ++ch)
        lines[ch][kCloudSize] = lines[ch][0];

    // In runs between grain starts: a grain starts only when its countdown runs out, and
    // its draws come from its own channel's source, so each channel's starts at the head of
    // a run take their draws in grain order as sample by sample they would.
    for (int start = 0; start < numSamples;)
    {
        int run = numSamples - start;
        for (int ch = 0; ch < count; ++ch)
            for (int k = 0; k < kGrains; ++k)
            {
                Grain& g = grains[ch][k];
                if (g.countdown < 1)
                    restartGrain (g, channelSeed[ch], k, cloudWrite[ch]);
                run = std::min (run, g.countdown);
            }

        // Both channels' grains start and restart in step, so each channel pair of a quad's
        // grains counts down together and, with the table's length, takes its windows from
        // the table, an entry lower at every sample. A channel left out for a while comes
        // back out of step: the rest of the slice then takes the one-lane form.
        const int tableLength = (int) cloudWindow.size() / 4 - 1;
        bool tabled = tableLength == grainLength;
        const float* window[3][2];
        for (int j = 0; j < 3; ++j)
            for (int h = 0; h < 2; ++h)
            {
                const Grain& g = *laneGrains[j][2 * h];
                const Grain& o = *laneGrains[j][2 * h + 1];
                tabled = tabled && g.countdown == o.countdown && g.length == tableLength && o.length == tableLength
                      && g.countdown <= tableLength;
                window[j][h] = cloudWindow.data() + 4 * std::min (g.countdown, tableLength);
            }
        if (! tabled)
        {
            cloudOneLane (buffer, ratio, count, start, numSamples);
            return;
        }

        Quad pos[3], rate[3], gain[3];
        for (int j = 0; j < 3; ++j)
        {
            alignas (16) float v[3][4];
            for (int l = 0; l < 4; ++l)
            {
                const Grain& g = *laneGrains[j][l];
                v[0][l] = g.readPos;
                v[1][l] = g.rate;
                v[2][l] = g.gain;
            }
            pos[j] = Quad::load_aligned (v[0]);
            rate[j] = Quad::load_aligned (v[1]);
            gain[j] = Quad::load_aligned (v[2]);
        }

        int write0 = cloudWrite[0], write1 = cloudWrite[second];
        for (int i = start; i < start + run; ++i)
        {
            const Quad in = buffer[i];
            if (! writeFirst)
            {
                alignas (16) float x[4];
                in.store_aligned (x);
                writeCloud (lines[0], write0, x[0]);
                write0 = (write0 + 1) & mask;
                if (count > 1)
                {
                    writeCloud (lines[1], write1, x[1]);
                    write1 = (write1 + 1) & mask;
                }
            }

            Quad total (0.0f);
            for (int j = 0; j < 3; ++j)
            {
                Quad floor;
                const QuadInt whole = floorAndWholeOf (pos[j], floor);
                const Quad frac = pos[j] - floor;
                alignas (16) int32_t at[4];
                storeOffsets (whole & QuadInt (mask), at);
                const Quad lo = loadPairs (laneLines[0] + offsetOf (at, 0), laneLines[1] + offsetOf (at, 1));
                const Quad hi = loadPairs (laneLines[2] + offsetOf (at, 2), laneLines[3] + offsetOf (at, 3));
                Quad a, b;
                splitNeighbours (lo, hi, a, b);
                const Quad sample = a + (b - a) * frac;
                pos[j] += rate[j];
                const int n = 4 * (i - start);
                const Quad early = Quad::load_unaligned (window[j][0] - n);
                const Quad late = Quad::load_unaligned (window[j][1] - n);
                const Quad part = sample * lowPairs (early, late) * highPairs (early, late) * gain[j];
                total += part;
                total += upperPair (part);
            }

            const Quad out = direct * in + wet * total * Quad (0.57735026f) * Quad (1.3f) * Quad (ratio[i]); // 1 / sqrt(3)
            buffer[i] = lowerPair (out);
        }

        for (int j = 0; j < 3; ++j)
        {
            alignas (16) float v[4];
            pos[j].store_aligned (v);
            for (int l = 0; l < 4; ++l)
                if ((l & 1) < count)
                    laneGrains[j][l]->readPos = v[l];
        }
        if (writeFirst)
        {
            write0 = (write0 + run) & mask;
            write1 = (write1 + run) & mask;
        }
        cloudWrite[0] = write0;
        if (count > 1)
            cloudWrite[1] = write1;
        for (int ch = 0; ch < count; ++ch)
            for (auto& g : grains[ch])
                g.countdown -= run;
        start += run;
    }
}
