// The engine's output is pinned: every preset under every grain setting, with and without
// crunch and listen, at three sample rates, over chords, drums with silences and a bass
// line, must hash to the values below, in the SSE2 and the AVX2 lanes and in the scalar
// reference. A change that moves any bit of the sound fails here. With the silence floor on (as the
// engine runs) the output may differ from the reference only where the floor cut a
// remainder off: by less than the floor itself.

#include "tests/EngineRenders.h"

#include "core/Presets.h"
#include "engine/Platform.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
// One hash per preset over all of its pinned renders, in the order of pinnedCases.
// The silence floor the engine runs with.
const float kFloor = std::make_unique<AirEngine>()->silenceFloor;

constexpr uint64_t kPinned[48] = {
#include "tests/PinnedOutput.inc"
};

bool sameBits (const test::Render& a, const test::Render& b)
{
    return test::hashRender (a, test::kHashStart) == test::hashRender (b, test::kHashStart);
}

// The largest difference between two renders of the same case, over the output and the
// published values.
double largestDifference (const test::Render& a, const test::Render& b)
{
    double m = 0.0;
    auto compare = [&m] (const std::vector<float>& x, const std::vector<float>& y)
    {
        if (x.size() != y.size())
        {
            m = HUGE_VAL;
            return;
        }
        for (size_t i = 0; i < x.size(); ++i)
            m = std::max (m, std::abs ((double) x[i] - (double) y[i]));
    };
    compare (a.out[0], b.out[0]);
    compare (a.out[1], b.out[1]);
    compare (a.published, b.published);
    return m;
}

class PinnedOutput : public ::testing::TestWithParam<int> {};
} // namespace

TEST_P (PinnedOutput, MatchesThePinnedHash)
{
    const int preset = GetParam();
    // The AVX2 form runs where the processor has it; elsewhere the test says so.
    const bool avx2 = hasAvx2Form() && processorHasAvx2();
    if (! avx2)
        std::printf ("The AVX2 form is not checked: %s\n", hasAvx2Form() ? "this processor has no AVX2" : "this build has no AVX2 form");
    uint64_t sse2Hash = test::kHashStart, avx2Hash = test::kHashStart, reference = test::kHashStart;
    int firstDifference = -1, firstAvx2Difference = -1, index = 0;
    double floorDifference = 0.0;
    for (const auto& c : test::pinnedCases (preset))
    {
        const auto sse2 = test::renderCase (c, AirEngine::Lanes::sse2, 0.0f);
        const auto scalar = test::renderCase (c, AirEngine::Lanes::scalar, 0.0f);
        const auto floored = test::renderCase (c, AirEngine::Lanes::simd, kFloor);
        sse2Hash = test::hashRender (sse2, sse2Hash);
        reference = test::hashRender (scalar, reference);
        if (firstDifference < 0 && ! sameBits (sse2, scalar))
            firstDifference = index;
        if (avx2)
        {
            const auto wide = test::renderCase (c, AirEngine::Lanes::avx2, 0.0f);
            avx2Hash = test::hashRender (wide, avx2Hash);
            if (firstAvx2Difference < 0 && ! sameBits (wide, scalar))
                firstAvx2Difference = index;
        }
        floorDifference = std::max (floorDifference, largestDifference (floored, scalar));
        ++index;
    }

    // PLUMO_PRINT_PINS=1 prints the table line, for pinning a deliberate change of sound.
    if (std::getenv ("PLUMO_PRINT_PINS") != nullptr)
        std::printf ("PIN %2d 0x%016" PRIx64 "ull, floor difference %g\n", preset, reference, floorDifference);
    EXPECT_EQ (firstDifference, -1) << "SSE2 lanes and scalar reference part at case " << firstDifference;
    EXPECT_EQ (reference, kPinned[preset]) << getPresets()[(size_t) preset].name << ": the scalar reference";
    EXPECT_EQ (sse2Hash, kPinned[preset]) << getPresets()[(size_t) preset].name << ": the SSE2 lanes";
    if (avx2)
    {
        EXPECT_EQ (firstAvx2Difference, -1) << "AVX2 lanes and scalar reference part at case " << firstAvx2Difference;
        EXPECT_EQ (avx2Hash, kPinned[preset]) << getPresets()[(size_t) preset].name << ": the AVX2 lanes";
    }
    EXPECT_LT (floorDifference, (double) kFloor) << getPresets()[(size_t) preset].name << ": with the silence floor";
}

INSTANTIATE_TEST_SUITE_P (AllPresets, PinnedOutput, ::testing::Range (0, 48));

// Three seconds of silence between a bass line and drums. Without the floor the level
// followers stall at flushed-denormal remainders and never reach 0, so the tracker and the
// followers keep running; with it they stand at 0 within 2 s, and the drums that follow
// come out as the reference gives them, to less than the floor.
class SilenceFloor : public ::testing::TestWithParam<int> {};

TEST_P (SilenceFloor, SettlesWithinTwoSecondsAndKeepsTheSound)
{
    for (float crunch : { 0.0f, 1.0f })
    {
        const test::RenderCase c { GetParam(), 2, 1.0f, crunch, false, 48000.0, test::Material::pause, 2 };
        const auto reference = test::renderCase (c, AirEngine::Lanes::scalar, 0.0f);
        const auto floored = test::renderCase (c, AirEngine::Lanes::simd, kFloor);
        EXPECT_LT (reference.settledAt, 0.0) << "the reference never settles";
        EXPECT_GT (floored.settledAt, 0.4);
        EXPECT_LT (floored.settledAt, 0.4 + 2.0) << "settled within 2 s of the sound stopping";
        EXPECT_LT (largestDifference (floored, reference), (double) kFloor);
    }
}

INSTANTIATE_TEST_SUITE_P (Presets, SilenceFloor, ::testing::Values (0, 17, 36, 41, 47));

// A preset chosen after a long silence fades out and in while the followers and the tracker
// stand at 0: the air is made through the fade, from the outputs they give at rest, and
// what follows the silence comes out as the reference gives it.
TEST (SilenceFloor, aPresetChosenInSettledSilenceFadesAsTheReferenceDoes)
{
    std::vector<float> pause[2], drums[2];
    test::makeMaterial (test::Material::pause, 48000.0, pause);
    test::makeMaterial (test::Material::drums, 48000.0, drums);

    auto render = [&] (AirEngine::Lanes lanes, float floor)
    {
        auto engine = std::make_unique<AirEngine>();
        engine->lanes = lanes;
        engine->silenceFloor = floor;
        engine->pendingPreset = &getPresets()[36]; // chimes, which read the ratio
        engine->crunch = 1.0f;
        engine->prepare (48000.0);
        std::vector<float> out[2];
        auto play = [&] (const std::vector<float> (&x)[2], size_t from, size_t to)
        {
            for (size_t i = from; i < to; i += 64)
            {
                const size_t n = std::min<size_t> (64, to - i);
                float l[64], r[64];
                std::copy (x[0].begin() + (long) i, x[0].begin() + (long) (i + n), l);
                std::copy (x[1].begin() + (long) i, x[1].begin() + (long) (i + n), r);
                float* p[2] = { l, r };
                engine->process (p, 2, (int) n);
                out[0].insert (out[0].end(), l, l + n);
                out[1].insert (out[1].end(), r, r + n);
            }
        };
        const size_t quiet = pause[0].size() - drums[0].size(); // the bass line and 3 s of silence
        play (pause, 0, quiet - 9600);
        engine->pendingPreset = &getPresets()[41];
        engine->presetChanged.exchange (true);
        play (pause, quiet - 9600, pause[0].size());
        return std::make_pair (std::move (out[0]), std::move (out[1]));
    };

    const auto floored = render (AirEngine::Lanes::simd, kFloor);
    const auto reference = render (AirEngine::Lanes::scalar, 0.0f);
    ASSERT_EQ (floored.first.size(), reference.first.size());
    double m = 0.0;
    for (size_t i = 0; i < floored.first.size(); ++i)
        m = std::max ({ m, std::abs ((double) floored.first[i] - reference.first[i]),
                        std::abs ((double) floored.second[i] - reference.second[i]) });
    EXPECT_LT (m, (double) kFloor);
}
