// The followers and the sub crunch run step for step side by side against the two units run
// one after the other.

#include "TestSupport.h"

#include "engine/Analysis.h"
#include "engine/Crunch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace test;

namespace
{
struct SideBySideRow
{
    const char* name;
    double rate;
    float floor;     // the followers' silence floor (0: never snap)
    float crunchFloor; // the tracker's
    float dynamics;  // below 0.998 the followers lift quiet passages (a power per sample)
    float crunch;    // the crunch from 0.3 s on
    bool oneSettlesFirst; // in the silence, one unit has settled for a while before the other
};

class SideBySide : public testing::TestWithParam<SideBySideRow> {};
} // namespace

// A bass line over a chord with an attack and a long drop to silence, in slices of every awkward length:
// the outputs and both units' state come out bit for bit as from the units alone, while
// both move, while only one of them has settled (the other's steps then run on their own),
// and after the sound comes back.
TEST_P (SideBySide, giveTheBitsOfTheUnitsOneAfterTheOther)
{
    const auto& row = GetParam();
    Signal input = bassLineWithDrop (row.rate);
    const int n = (int) input.size();
    for (int i = (int) (1.0 * row.rate); i < (int) (1.05 * row.rate); ++i)
        input[(size_t) i] += 0.4f; // an attack
    InputAnalysis analysis;
    analysis.prepare (row.rate);
    analysis.dynamics = row.dynamics;
    analysis.silenceFloor = row.floor;
    SubCrunch crunchUnit;
    crunchUnit.prepare (row.rate);
    crunchUnit.reset (0.0f);
    crunchUnit.silenceFloor = row.crunchFloor;

    InputAnalysis aloneA = analysis, sideA = analysis;
    SubCrunch aloneC = crunchUnit, sideC = crunchUnit;
    static constexpr int kSlices[] = { 1, 2, 3, 64, 5, 64, 17, 4, 64, 63, 33, 64, 6, 7, 62 };
    float detector[64], out[2][4][64];
    int position = 0, onlyOneSettled = 0, bothMoving = 0;
    for (int s = 0; position < n; ++s)
    {
        const int length = std::min (kSlices[s % 15], n - position);
        const float* const mono = input.data() + position;
        for (int i = 0; i < length; ++i)
            detector[i] = std::abs (mono[i]);
        const float crunch = position / row.rate < 0.3 ? 0.0f : row.crunch;
        const bool zeros = std::all_of (mono, mono + length, [] (float x) { return x == 0.0f && ! std::signbit (x); });

        // The units alone, each with its settled shortcut as the engine takes it.
        const bool followSettled = zeros && aloneA.followSettled (length);
        const bool crunchSettled = zeros && aloneC.renderSettled (crunch, length);
        ASSERT_EQ (followSettled, zeros && sideA.followSettled (length));
        ASSERT_EQ (crunchSettled, zeros && sideC.renderSettled (crunch, length));
        if (! followSettled)
            aloneA.follow (detector, mono, out[0][0], out[0][1], out[0][2], length, true, zeros);
        if (! crunchSettled)
            aloneC.render<lanes::Quad> (mono, crunch, out[0][3], length, zeros);
        followWithCrunch (sideA, sideC, detector, mono, crunch, out[1][0], out[1][1], out[1][2], out[1][3], length, zeros,
                          ! followSettled, ! crunchSettled);

        for (int o = 0; o < 4; ++o)
        {
            if ((o < 3 && followSettled) || (o == 3 && crunchSettled))
                continue;
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (bitsOf (out[0][o][i]), bitsOf (out[1][o][i])) << "output " << o << ", sample " << position + i;
        }
        ASSERT_EQ (std::memcmp (&aloneA, &sideA, sizeof aloneA), 0) << "the followers after sample " << position + length;
        ASSERT_EQ (std::memcmp (&aloneC, &sideC, sizeof aloneC), 0) << "the tracker after sample " << position + length;
        onlyOneSettled += (followSettled != crunchSettled) ? 1 : 0;
        bothMoving += (! followSettled && ! crunchSettled) ? 1 : 0;
        position += length;
    }
    EXPECT_GT (bothMoving, 100);
    EXPECT_EQ (onlyOneSettled > 0, row.oneSettlesFirst);
}

INSTANTIATE_TEST_SUITE_P (Lanes, SideBySide, testing::Values (
    SideBySideRow { "plain48k", 48000.0, 0.0f, 0.0f, 1.0f, 0.0f, false },
    SideBySideRow { "settling48k", 48000.0, 1e-20f, 1e-20f, 1.0f, 1.0f, true },
    SideBySideRow { "followersSettleFirst", 48000.0, 1e-20f, 0.0f, 1.0f, 0.5f, true },
    SideBySideRow { "trackerSettlesFirst", 48000.0, 0.0f, 1e-20f, 1.0f, 0.5f, true },
    SideBySideRow { "lift44k", 44100.0, 1e-20f, 1e-20f, 0.4f, 0.6f, false },
    SideBySideRow { "lift96k", 96000.0, 0.0f, 0.0f, 0.7f, 0.3f, false }),
    [] (const testing::TestParamInfo<SideBySideRow>& param) { return std::string (param.param.name); });
