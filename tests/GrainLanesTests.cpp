#include "TestSupport.h"

#include "engine/Grain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace test;

namespace
{
// Slice lengths the stage is run with, cycled: whole slices, and odd lengths that put the
// comb's runs of four and the read pairs on every alignment with the line's end; runs
// longer than a slice, which the vinyl lanes and the tone's passes take as stretches of 64
// samples; and lengths round the four sample pairs the saturation runs ahead of the tone
// low-pass.
constexpr int kLongestRun = 200;
const std::vector<std::vector<int>> kSlicePatterns = {
    { 64 },
    { 1, 2, 3, 5, 7, 63, 64, 13, 4, 6 },
    { 61, 3, 62, 2, 33 },
    { 100, 1, 130, 64, 200, 3, 65 },
    { 8, 9, 10, 11, 12, 129, 127 },
};

struct GrainLanesRow
{
    int type;
    float amount;
    int pattern;
    int channels;
    double rate = 48000.0;
    int switchEvery = 0; // samples between changes of type, round all four; 0 keeps the type
    int monoEvery = 0;   // samples between changes from stereo to mono and back; 0 keeps the channels
};

class GrainLanes : public testing::TestWithParam<GrainLanesRow> {};

} // namespace

// The channel pair in lanes gives the bits of the one-lane pass of each channel, over
// enough samples for the comb line to wrap many times and the vhs dropouts to come.
TEST_P (GrainLanes, giveTheBitsOfTheOneLanePass)
{
    const GrainLanesRow row = GetParam();
    const int kLength = std::max (24000, (int) (0.1 * row.rate)); // the cloud line wraps at every rate
    Signal left = sine (220.0, 48000.0, kLength, 0.4f), right = noise (kLength, 0.25f, 777);
    for (int i = 0; i < kLength; ++i)
        left[(size_t) i] += 0.1f * right[(size_t) i] + (i > 4000 && i < 4600 ? 0.0f : 0.05f);

    GrainStage reference, paired;
    reference.prepare (row.rate);
    paired.prepare (row.rate);

    Signal expected[2] = { left, right };
    Signal got[2] = { left, right };
    const auto& pattern = kSlicePatterns[(size_t) row.pattern];
    float follow[kLongestRun], ratio[kLongestRun];
    for (int i = 0; i < kLongestRun; ++i)
    {
        follow[i] = 0.02f + 0.0003f * (float) (i % 64) + 0.0001f * (float) (i / 64);
        ratio[i] = 1.0f - 0.002f * (float) (i % 64) - 0.001f * (float) (i / 64);
    }

    size_t next = 0;
    for (int start = 0; start < kLength;)
    {
        const int n = std::min (pattern[next++ % pattern.size()], kLength - start);
        const int type = row.switchEvery > 0 ? (row.type + start / row.switchEvery) % 4 : row.type;
        const int channels = row.monoEvery > 0 ? 2 - (start / row.monoEvery) % 2 : row.channels;
        reference.update (type, row.amount, n);
        paired.update (type, row.amount, n);
        for (int ch = 0; ch < channels; ++ch)
            reference.processChannel (ch, expected[ch].data() + start, follow, ratio, n);

        alignas (16) lanes::Quad buffer[kLongestRun];
        lanes::join (got[0].data() + start, got[channels - 1].data() + start, buffer, n);
        paired.processPair (buffer, follow, ratio, channels, n);
        float second[kLongestRun];
        lanes::split (buffer, got[0].data() + start, channels > 1 ? got[1].data() + start : second, n);
        start += n;
    }

    for (int ch = 0; ch < row.channels; ++ch)
        for (int i = 0; i < kLength; ++i)
            ASSERT_EQ (bitsOf (got[ch][(size_t) i]), bitsOf (expected[ch][(size_t) i]))
                << "channel " << ch << " sample " << i << ": " << got[ch][(size_t) i] << " against " << expected[ch][(size_t) i];

    // The filters are left as the one-lane pass leaves them, outputs no one read included,
    // so that either form can take over from the other.
    for (int ch = 0; ch < 2; ++ch)
        for (auto filter : { &GrainStage::crackleBody, &GrainStage::popBody, &GrainStage::surfaceLowpass,
                             &GrainStage::surfaceHighpass, &GrainStage::toneLowpass })
            EXPECT_TRUE (sameFilterState ((paired.*filter)[ch], (reference.*filter)[ch])) << "channel " << ch;
}

namespace
{
std::vector<GrainLanesRow> grainLanesRows()
{
    std::vector<GrainLanesRow> rows;
    for (int type = 0; type < 4; ++type)
        for (float amount : { 0.35f, 1.0f })
            for (int pattern = 0; pattern < (int) kSlicePatterns.size(); ++pattern)
                for (int channels : { 1, 2 })
                    rows.push_back ({ type, amount, pattern, channels });
    // Other rates: at the highest the cloud's reach no longer leaves room to write a
    // slice ahead of its reads.
    for (double rate : { 22050.0, 44100.0, 96000.0, 768000.0 })
        for (int type = 0; type < 4; ++type)
            rows.push_back ({ type, 1.0f, 1, 2, rate });
    // Vinyl at rates so low that crackles fire on a quarter of the samples, or (with a
    // chance above 1) on every one: events on the first and last samples of every slice,
    // and in both channels at once.
    for (double rate : { 2000.0, 400.0 })
        for (int channels : { 1, 2 })
            rows.push_back ({ GrainStage::vinyl, 1.0f, 1, channels, rate });
    // Changes of type while the smoothers are still moving: a vhs dropout or level still
    // fading when the vinyl's saturating gain pass takes over, the tone low-pass stopping.
    for (int type = 0; type < 4; ++type)
        for (int channels : { 1, 2 })
            rows.push_back ({ type, 1.0f, 1, channels, 48000.0, 1500 });
    // The second channel left out for a while: its grains come back out of step with the
    // first channel's, which the lanes then take apart.
    for (int type = 0; type < 4; ++type)
        rows.push_back ({ type, 1.0f, 1, 2, 48000.0, 0, 700 });
    rows.push_back ({ GrainStage::cloud, 1.0f, 2, 2, 400.0, 0, 150 });
    return rows;
}

std::string grainLanesName (const testing::TestParamInfo<GrainLanesRow>& info)
{
    static const char* const names[] = { "tape", "vhs", "vinyl", "cloud" };
    const GrainLanesRow& r = info.param;
    return std::string (names[r.type]) + (r.amount < 1.0f ? "Part" : "Full") + "Slices" + std::to_string (r.pattern)
         + (r.channels == 1 ? "Mono" : "Stereo") + std::to_string ((int) r.rate) + (r.switchEvery > 0 ? "Switching" : "") + (r.monoEvery > 0 ? "MonoAtTimes" : "");
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Grain, GrainLanes, testing::ValuesIn (grainLanesRows()), grainLanesName);

namespace
{
class FiringDraws : public testing::TestWithParam<float> {};
} // namespace

// The whole-number test of a draw gives what `chance > randUnipolar (s)` gives, at the
// draws next to the bound and at draws all over the range.
TEST_P (FiringDraws, matchTheFloatTest)
{
    const float chance = GetParam();
    const int32_t top = GrainStage::highestFiringDraw (chance);
    auto agree = [&] (uint32_t k)
    {
        const uint32_t s = k << 8 | 0x5a; // the low bits play no part
        return (chance > randUnipolar (s)) == ((int32_t) k <= top);
    };
    for (int64_t k = std::max<int64_t> (0, (int64_t) top - 3); k <= std::min<int64_t> ((1 << 24) - 1, (int64_t) top + 3); ++k)
        EXPECT_TRUE (agree ((uint32_t) k)) << "draw " << k << ", bound " << top;
    uint32_t state = 0x2468ace1u;
    for (int n = 0; n < 20000; ++n)
    {
        const uint32_t k = nextRandom (state) >> 8;
        ASSERT_TRUE (agree (k)) << "draw " << k << ", bound " << top;
    }
    EXPECT_TRUE (agree (0));
    EXPECT_TRUE (agree ((1u << 24) - 1));
}

INSTANTIATE_TEST_SUITE_P (Grain, FiringDraws, testing::Values (
    0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
    5.9604644775390625e-8f /* 2^-24 */, 8.9406967e-8f /* 1.5 x 2^-24 */, 0.011416667f /* 548 per second at 48 kHz */,
    1.375e-4f /* 6.6 per second */, 0.3333333f, 0.5f, 0.99999994f, 1.0f, 1.37f, std::numeric_limits<float>::infinity()));
