// The engine's output is pinned: every preset under every grain setting, with and without
// crunch and listen, at three sample rates, over chords, drums with silences and a bass
// line, must hash to the values below. A change that moves any bit of the sound fails here.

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

uint64_t hashPreset (int preset)
{
    uint64_t h = test::kHashStart;
    for (const auto& c : test::pinnedCases (preset))
        h = test::hashRender (test::renderCase (c), h);
    return h;
}

class PinnedOutput : public ::testing::TestWithParam<int> {};
} // namespace

TEST_P (PinnedOutput, MatchesThePinnedHash)
{
    const int preset = GetParam();
    const uint64_t h = hashPreset (preset);
    // PLUMO_PRINT_PINS=1 prints the table line, for pinning a deliberate change of sound.
    if (std::getenv ("PLUMO_PRINT_PINS") != nullptr)
        std::printf ("PIN %2d 0x%016" PRIx64 "ull,\n", preset, h);
    EXPECT_EQ (h, kPinned[preset]) << getPresets()[(size_t) preset].name;
}

INSTANTIATE_TEST_SUITE_P (AllPresets, PinnedOutput, ::testing::Range (0, 48));
