#include "TestSupport.h"

#include "core/Presets.h"
#include "engine/Chimes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using test::bitsOf;

namespace
{
bool sameBank (const ChimeBank& a, const ChimeBank& b)
{
    bool same = a.seed == b.seed && a.active == b.active && a.nextSlot == b.nextSlot
             && bitsOf (a.shimmerState) == bitsOf (b.shimmerState);
    for (int k = 0; k < ChimeBank::kSlots; ++k)
        for (auto field : { &ChimeBank::Partial::re, &ChimeBank::Partial::im, &ChimeBank::Partial::cosW,
                            &ChimeBank::Partial::sinW, &ChimeBank::Partial::decay })
            same = same && bitsOf (a.slots[k].*field) == bitsOf (b.slots[k].*field);
    return same;
}

struct ChimeLanesRow
{
    double rate;
    int partials;
    float strikesPerSecond;
    float decayMs;
};

class ChimeLanes : public testing::TestWithParam<ChimeLanesRow> {};
} // namespace

// Both channels' banks in lanes against each bank alone, bit for bit, over slices of every
// awkward length: strikes now and then or many to a slice, the input's ratio held, thinned,
// and cut to nothing long enough for one bank or both to die away, then back. Now and then a
// slice has one channel, which the left bank renders alone: what the pair knew about its
// banks from the slices before must not outlive that.
TEST_P (ChimeLanes, giveTheBitsOfEachBankAlone)
{
    const auto& row = GetParam();
    Preset preset;
    preset.chimePartials = row.partials;
    preset.chimeLowHz = 5000.0f;
    preset.chimeHighHz = 12000.0f;
    preset.chimesRate = row.strikesPerSecond;
    preset.chimeDecayMs = row.decayMs;
    preset.chimeShimmer = 0.6f;
    preset.chimesAmount = 1.0f;

    auto bank = [&] (uint32_t seed)
    {
        ChimeBank b (seed);
        b.prepare (row.rate);
        b.applyPreset (preset);
        return b;
    };
    ChimeBank pairedL = bank (0x02468aceu), pairedR = bank (0x013579bdu);
    ChimeBank aloneL = pairedL, aloneR = pairedR;

    const int n = (int) (3.0 * row.rate);
    std::vector<float> ratio ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / row.rate;
        ratio[(size_t) i] = t < 0.8 ? 1.0f : (t < 1.0 ? 0.4f : (t < 2.0 ? 0.0f : (i % 3 == 0 ? 1.0f : 0.7f)));
    }

    static constexpr int kSlices[] = { 1, 2, 3, 64, 5, 64, 17, 4, 64, 63, 33, 512, 31, 32 };
    float outL[512], outR[512], expectL[512], expectR[512];
    int position = 0, sounding = 0;
    for (int s = 0; position < n; ++s)
    {
        const int length = std::min (kSlices[s % 14], n - position);
        const int channels = s % 5 == 4 ? 1 : 2;
        const float* r = ratio.data() + position;
        ChimeBank::renderPair (pairedL, pairedR, r, outL, outR, channels, length);
        aloneL.render (expectL, r, length);
        if (channels == 2)
            aloneR.render (expectR, r, length);
        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (bitsOf (outL[i]), bitsOf (expectL[i])) << "left, sample " << position + i;
            if (channels == 2)
            {
                ASSERT_EQ (bitsOf (outR[i]), bitsOf (expectR[i])) << "right, sample " << position + i;
            }
            sounding += expectL[i] != 0.0f ? 1 : 0;
        }
        ASSERT_TRUE (sameBank (pairedL, aloneL)) << "left, after sample " << position + length;
        ASSERT_TRUE (sameBank (pairedR, aloneR)) << "right, after sample " << position + length;
        position += length;
    }
    EXPECT_GT (sounding, n / 10); // the banks did ring
}

INSTANTIATE_TEST_SUITE_P (Chimes, ChimeLanes, testing::Values (
    ChimeLanesRow { 48000.0, 3, 8.0f, 90.0f },
    ChimeLanesRow { 44100.0, 1, 60.0f, 40.0f },
    ChimeLanesRow { 96000.0, 2, 3.0f, 15.0f },
    ChimeLanesRow { 48000.0, 3, 1.5f, 8.0f },
    // Long rings struck often: the samples at rest come in stretches of every length, cut
    // by strikes on either sample of a pair taken at once and by the slices' ends.
    ChimeLanesRow { 48000.0, 3, 400.0f, 300.0f },
    ChimeLanesRow { 44100.0, 2, 1500.0f, 500.0f },
    // Short rings struck often: the banks die away again and again, now and then just after
    // a slice of one channel.
    ChimeLanesRow { 48000.0, 1, 8.0f, 5.0f },
    ChimeLanesRow { 44100.0, 2, 20.0f, 5.0f }),
    [] (const testing::TestParamInfo<ChimeLanesRow>& param) { return "case" + std::to_string (param.index); });
