// The engine's output is pinned: every preset under every grain setting, with and without
// crunch and listen, at three sample rates, over chords, drums with silences and a bass
// line, must hash to the values below, both in SIMD lanes and in the scalar reference. A
// change that moves any bit of the sound fails here.

#include "tests/EngineRenders.h"

#include "core/Presets.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace
{
// One hash per preset over all of its pinned renders, in the order of pinnedCases.
constexpr uint64_t kPinned[48] = {
#include "tests/PinnedOutput.inc"
};

bool sameBits (const test::Render& a, const test::Render& b)
{
    return test::hashRender (a, test::kHashStart) == test::hashRender (b, test::kHashStart);
}

class PinnedOutput : public ::testing::TestWithParam<int> {};
} // namespace

TEST_P (PinnedOutput, MatchesThePinnedHash)
{
    const int preset = GetParam();
    uint64_t lanes = test::kHashStart, reference = test::kHashStart;
    int firstDifference = -1, index = 0;
    for (const auto& c : test::pinnedCases (preset))
    {
        const auto a = test::renderCase (c, AirEngine::Lanes::simd);
        const auto b = test::renderCase (c, AirEngine::Lanes::scalar);
        lanes = test::hashRender (a, lanes);
        reference = test::hashRender (b, reference);
        if (firstDifference < 0 && ! sameBits (a, b))
            firstDifference = index;
        ++index;
    }

    // PLUMO_PRINT_PINS=1 prints the table line, for pinning a deliberate change of sound.
    if (std::getenv ("PLUMO_PRINT_PINS") != nullptr)
        std::printf ("PIN %2d 0x%016" PRIx64 "ull,\n", preset, reference);
    EXPECT_EQ (firstDifference, -1) << "SIMD lanes and scalar reference part at case " << firstDifference;
    EXPECT_EQ (reference, kPinned[preset]) << getPresets()[(size_t) preset].name << ": the scalar reference";
    EXPECT_EQ (lanes, kPinned[preset]) << getPresets()[(size_t) preset].name << ": the SIMD lanes";
}

INSTANTIATE_TEST_SUITE_P (AllPresets, PinnedOutput, ::testing::Range (0, 48));
