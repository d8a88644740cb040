// The SIMD form the engine runs is chosen at run time from what the processor has: AVX2
// where it is there, SSE2 (the baseline) elsewhere. Each form, taken through that choice,
// gives the pinned bits, and a form the processor cannot run falls back to the baseline.

#include "tests/EngineRenders.h"

#include "engine/Platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace
{
constexpr uint64_t kPinned[48] = {
#include "tests/PinnedOutput.inc"
};

using Lanes = AirEngine::Lanes;

// Whether the processor of the choice is this one or one we only pretend to have.
struct Choice
{
    bool processorHasAvx2;
    Lanes expected;
    const char* name;
};

void PrintTo (const Choice& c, std::ostream* os)
{
    *os << c.name;
}

class LaneForm : public ::testing::TestWithParam<Choice> {};
} // namespace

TEST_P (LaneForm, chosenAtRunTimeGivesThePinnedBits)
{
    const Choice choice = GetParam();
    const Lanes form = AirEngine::simdFormFor (choice.processorHasAvx2);
    EXPECT_EQ (form, choice.expected);
    if (form == Lanes::avx2 && ! processorHasAvx2())
        GTEST_SKIP() << "This processor has no AVX2: the AVX2 form is chosen but not run here.";

    // The form runs as chosen, and every case of two presets gives their pinned hashes.
    EXPECT_EQ (AirEngine::formToRun (form), form);
    for (int preset : { 0, 23 })
    {
        uint64_t hash = test::kHashStart;
        for (const auto& c : test::pinnedCases (preset))
            hash = test::hashRender (test::renderCase (c, form, 0.0f), hash);
        EXPECT_EQ (hash, kPinned[preset]) << choice.name << ", preset " << preset;
    }
}

INSTANTIATE_TEST_SUITE_P (Processors, LaneForm,
                          ::testing::Values (Choice { false, Lanes::sse2, "without AVX2" },
                                             Choice { true, hasAvx2Form() ? Lanes::avx2 : Lanes::sse2, "with AVX2" }),
                          [] (const auto& row) { return std::string (row.param.processorHasAvx2 ? "withAvx2" : "withoutAvx2"); });

TEST (LaneForm, theFastestFormIsTheOneThisProcessorGetsAndAvx2FallsBackWhereItCannotRun)
{
    const bool avx2 = processorHasAvx2();
    std::printf ("This processor %s AVX2; the build %s an AVX2 form.\n", avx2 ? "has" : "has no",
                 hasAvx2Form() ? "holds" : "holds no");
    EXPECT_EQ (AirEngine::formToRun (Lanes::simd), AirEngine::simdFormFor (avx2));
    EXPECT_EQ (AirEngine::formToRun (Lanes::avx2), avx2 && hasAvx2Form() ? Lanes::avx2 : Lanes::sse2);
    EXPECT_EQ (AirEngine::formToRun (Lanes::sse2), Lanes::sse2);
    EXPECT_EQ (AirEngine::formToRun (Lanes::scalar), Lanes::scalar);
    EXPECT_EQ (AirEngine().lanes, Lanes::simd); // a new engine runs the fastest form
}
