// The comb of tape and vhs: a short modulated delay mixed into the air, read with cubic
// interpolation, in the lanes of the channel pair.
#include "engine/grain/GrainParts.h"

#include <type_traits>

namespace grain
{
namespace
{
// The lanes read the comb line with its first three samples repeated past the end, so that
// the four points of every cubic read lie side by side; they renew the copies on each
// slice, so that the one-lane form writes the line as it always did.
inline void writeComb (float* line, int write, float x)
{
    line[write] = x;
    if (write < 3)
        line[write + GrainStage::kCombSize] = x;
}

// Four samples from `write` on, wrapping round the line's end. The line holds three floats
// past its copies, so that a run starting on one of the first three samples can go to the
// copies whole; a run that crosses the end puts its wrapped samples on the copies first.
inline void writeComb (float* line, int write, const lanes::Quad& x)
{
    constexpr int size = GrainStage::kCombSize;
    x.store_unaligned (line + write);
    if (write < 3)
    {
        x.store_unaligned (line + write + size);
    }
    else if (write > size - 4)
    {
        for (int k = 0; k < 3; ++k)
            line[k] = line[size + k];
    }
}

// The comb pass on the channel pair in lanes: `count` channels' lines and write positions,
// the smoothed delay (the channels in lanes 0 and 1) and the block settings. The output
// goes back into `buffer`, or with `packed` into `pairs` as sample pairs: sample 2p in
// lanes 0 and 1 of pairs[p] and sample 2p + 1 in lanes 2 and 3 (a last odd sample in both
// halves). Without `clamped` the delays are known to lie in the line's range; `count`
// channels write their lines.
template <bool clamped, bool packed, int count>
void combPass (float* const (&channelLines)[2], int (&writePositions)[2], lanes::Quad& delayState, const lanes::Quad delayTarget,
               const lanes::Quad mix, const lanes::Quad norm, const lanes::Quad smooth,
               lanes::Quad* PLUMO_RESTRICT buffer, lanes::Quad* PLUMO_RESTRICT pairs, int numSamples)
{
    using namespace lanes;
    constexpr int kCombSize = GrainStage::kCombSize;
    constexpr int mask = kCombSize - 1;
    // The state in locals for the loop: the vector stores may alias anything, and would
    // otherwise have the caller's copies stored and reloaded on every pass.
    int writes[2] = { writePositions[0], writePositions[1] };
    float* const lines[2] = { channelLines[0], channelLines[1] };
    const float* const laneLines[4] = { lines[0], lines[1], lines[0], lines[1] };
    // The reads of sample i reach from the sample it writes to 2041 samples back, short of
    // the places samples i + 1 to i + 3 write (2047 to 2045 back): the writes of four
    // samples can go first, four floats of a channel at a time, and then their reads, two
    // samples at a time. The smoothed delay and the write position step as sample pairs.
    PairSteps delays (delayState, [delayTarget, smooth] (const Quad& d) { return d + (delayTarget - d) * smooth; });
    // The write positions as whole numbers, which wrap with a mask; as floats they are exact.
    QuadInt write { writes[0], writes[1], (writes[0] + 1) & mask, (writes[1] + 1) & mask };

    // Samples 2p and 2p + 1 (or 2p alone, the last and odd one) from `in`, their input pair.
    auto readPair = [&] (int p, bool two, const Quad& in)
    {
        const Quad d = clamped ? clampOf (delays.now, Quad (2.0f), Quad (2040.0f)) : delays.now;
        const Quad pos = xsimd::to_float (write) - d;
        delays.advance();
        write = (write + QuadInt (2)) & QuadInt (mask);
        Quad floor;
        const QuadInt whole = floorAndWholeOf (pos, floor);
        const Quad t = pos - floor;
        alignas (16) int32_t at[4];
        ((whole - QuadInt (1)) & QuadInt (mask)).store_aligned (at);
        // Rows of four points per lane, turned into the four points' lanes.
        const Quad ri = Quad::load_unaligned (laneLines[0] + offsetOf (at, 0)), rj = Quad::load_unaligned (laneLines[2] + offsetOf (at, 2));
        const Quad si = Quad::load_unaligned (laneLines[1] + offsetOf (at, 1)), sj = Quad::load_unaligned (laneLines[3] + offsetOf (at, 3));
        const Quad lo_i = xsimd::zip_lo (ri, si), hi_i = xsimd::zip_hi (ri, si);
        const Quad lo_j = xsimd::zip_lo (rj, sj), hi_j = xsimd::zip_hi (rj, sj);
        const Quad read = cubicHermite (lowPairs (lo_i, lo_j), highPairs (lo_i, lo_j),
                                        lowPairs (hi_i, hi_j), highPairs (hi_i, hi_j), t);
        const Quad out = (read * mix + in) * norm;
        if constexpr (packed)
        {
            pairs[p] = two ? out : lowerPair (out);
        }
        else
        {
            buffer[2 * p] = lowerPair (out);
            if (two)
                buffer[2 * p + 1] = upperPair (out);
        }
    };

    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        // Both sample pairs' inputs, and from them the four samples of each channel.
        const Quad first = lowPairs (buffer[i], buffer[i + 1]), second = lowPairs (buffer[i + 2], buffer[i + 3]);
        const Quad lanesOf[2] = { evenLanes (first, second), oddLanes (first, second) };
        for (int c = 0; c < count; ++c)
        {
            writeComb (lines[c], writes[c], lanesOf[c]);
            writes[c] = (writes[c] + 4) & mask;
        }
        readPair (i / 2, true, first);
        readPair (i / 2 + 1, true, second);
    }
    if (i < numSamples)
    {
        for (int n = i; n < numSamples; ++n)
        {
            alignas (16) float b[4];
            buffer[n].store_aligned (b);
            for (int c = 0; c < count; ++c)
            {
                writeComb (lines[c], writes[c], b[c]);
                writes[c] = (writes[c] + 1) & mask;
            }
        }
        for (; i < numSamples; i += 2)
        {
            const bool two = i + 1 < numSamples;
            readPair (i / 2, two, lowPairs (buffer[i], buffer[two ? i + 1 : i]));
        }
    }

    delayState = delays.last ((numSamples & 1) != 0);
    writePositions[0] = writes[0];
    writePositions[1] = writes[1];
}
} // namespace

void combPair (float* const (&lines)[2], int (&writes)[2], lanes::Quad& delay, const lanes::Quad delayTarget,
               const lanes::Quad mix, const lanes::Quad norm, const lanes::Quad smooth,
               lanes::Quad* PLUMO_RESTRICT buffer, lanes::Quad* PLUMO_RESTRICT pairs, int count, int numSamples)
{
    using namespace lanes;
    for (int c = 0; c < count; ++c)
        for (int k = 0; k < 3; ++k)
            lines[c][GrainStage::kCombSize + k] = lines[c][k];
    // The clamp gives its input back while the delay and its target both lie in [2, 2040]
    // and the smoother's coefficient c in [0, 1/2]: a step d + (t - d) * c then stays
    // between d and t. The rounded difference has the exact one's sign and at most its size
    // times (1 + 2^-24), the rounded product at most half that, so the exact sum lies
    // between d and t, and so does its rounding (d and t being floats). NaN fails the test.
    auto within = [] (const Quad& x) { return xsimd::all ((x >= Quad (2.0f)) & (x <= Quad (2040.0f))); };
    const bool unclamped = within (delay) && within (delayTarget) && xsimd::all ((smooth >= Quad (0.0f)) & (smooth <= Quad (0.5f)));
    auto run = [&] (auto pass) { pass (lines, writes, delay, delayTarget, mix, norm, smooth, buffer, pairs, numSamples); };
    auto withCount = [&] (auto clamped, auto packed)
    {
        constexpr bool c = decltype (clamped)::value, p = decltype (packed)::value;
        count > 1 ? run (combPass<c, p, 2>) : run (combPass<c, p, 1>);
    };
    if (pairs != nullptr)
        unclamped ? withCount (std::false_type {}, std::true_type {}) : withCount (std::true_type {}, std::true_type {});
    else
        unclamped ? withCount (std::false_type {}, std::false_type {}) : withCount (std::true_type {}, std::false_type {});
}
} // namespace grain
