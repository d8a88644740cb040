// Everything here counts heap allocations through a replacement of the C allocator, which
// the sanitizer builds cannot have: they leave this file out.

#include "AllocationCounter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
// Heap allocations made by one block of the first n samples of `in` on both channels.
size_t allocationsOfBlock (PlumoProcessor& p, juce::AudioBuffer<float>& buffer, const Signal& in, int n)
{
    buffer.setSize (2, n, false, false, true);
    for (int ch = 0; ch < 2; ++ch)
        std::copy (in.begin(), in.begin() + n, buffer.getWritePointer (ch));
    juce::MidiBuffer midi;
    AllocationCounter counter;
    p.processBlock (buffer, midi);
    return counter.count();
}
} // namespace

TEST (Allocation, processBlockAllocatesNothingForAnyBlockSize)
{
    auto p = makeProcessor (48000.0, 2, 4096);
    juce::AudioBuffer<float> buffer (2, 4096);
    const auto in = noise (4096, 0.4f);

    for (int n = 1; n <= 4096; ++n)
    {
        // Move every control now and then so every path of the engine runs.
        if (n % 97 == 0)
            moveEveryControl (*p, n / 97);
        ASSERT_EQ (allocationsOfBlock (*p, buffer, in, n), 0u) << "block of " << n;
    }
}

TEST (Allocation, theDemoInStandaloneAllocatesNothingEither)
{
    ScopedWrapperType standalone (juce::AudioProcessor::wrapperType_Standalone);
    ScopedEnvironment demo ("PLUMO_DEMO", "1");
    auto p = makeProcessor (44100.0, 2, 1024);
    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;
    for (int n : { 1, 17, 64, 333, 1024 })
    {
        buffer.setSize (2, n, false, false, true);
        AllocationCounter counter;
        p->processBlock (buffer, midi);
        ASSERT_EQ (counter.count(), 0u) << "block of " << n;
    }
}

TEST (Allocation, theCounterSeesAllocations)
{
    AllocationCounter counter;
    auto* v = new std::vector<float> (100);
    delete v;
    EXPECT_GE (counter.count(), 2u);
}

class AllocationAtRate : public testing::TestWithParam<double> {};

// Blocks of 1 to 16384 samples, changing from call to call and larger than announced, at
// the ends of the rate range and with every control moving.
TEST_P (AllocationAtRate, noBlockOfAnySizeAllocates)
{
    const double rate = GetParam();
    auto p = makeProcessor (rate, 2, 512);
    juce::AudioBuffer<float> buffer (2, 16384);
    const auto in = noise (16384, 0.4f);
    int block = 0;
    for (int round = 0; round < 2; ++round)
        for (int n : hostileBlockSizes())
        {
            moveEveryControl (*p, block++);
            ASSERT_EQ (allocationsOfBlock (*p, buffer, in, n), 0u) << "block of " << n;
        }
}

INSTANTIATE_TEST_SUITE_P (Allocation, AllocationAtRate, testing::Values (8000.0, 44100.0, 384000.0, 0.0),
                          [] (const testing::TestParamInfo<double>& param) { return std::to_string ((int) param.param) + "Hz"; });
