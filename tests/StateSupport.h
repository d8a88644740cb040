#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace test
{
// The eight parameter IDs in the order a host lists them.
constexpr const char* parameterIds[] = { "air", "grain", "tone", "grainType", "preset", "listen", "range", "crunch" };

// One plain value per parameter, in the order of parameterIds.
using Values = std::array<float, 8>;

// Two settings away from the defaults that differ from each other in every parameter.
constexpr Values someValues { 0.8f, 0.1f, -0.2f, 2.0f, 5.0f, 1.0f, 0.25f, 0.6f };
constexpr Values otherValues { 0.3f, 0.9f, 0.7f, 1.0f, 20.0f, 0.0f, 0.85f, 0.35f };

inline Values allValues (PlumoProcessor& p)
{
    Values v {};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = parameterValue (p, parameterIds[i]);
    return v;
}

// Plain values as the parameters hold them: set values come back within a float's rounding.
inline testing::AssertionResult valuesNear (const Values& actual, const Values& expected)
{
    for (size_t i = 0; i < actual.size(); ++i)
        if (std::abs (actual[i] - expected[i]) > 1.0e-6f)
            return testing::AssertionFailure() << parameterIds[i] << " is " << actual[i] << ", expected " << expected[i];
    return testing::AssertionSuccess();
}

// Names the rows of a test table after their labels.
struct ByLabel
{
    template <typename Row>
    std::string operator() (const testing::TestParamInfo<Row>& row) const { return row.param.label; }
};

// Runs the grain-type follow-up that a "preset" change posted, as the message loop would.
inline void dispatchPendingUpdate (PlumoProcessor& p)
{
    p.handleUpdateNowIfNeeded();
}

// Sets every parameter; the preset goes first and its follow-up is run, so the grain type
// given here is the one that stays.
inline void setAll (PlumoProcessor& p, const Values& v)
{
    setParameter (p, "preset", v[4]);
    dispatchPendingUpdate (p);
    for (size_t i = 0; i < v.size(); ++i)
        if (i != 4)
            setParameter (p, parameterIds[i], v[i]);
}

inline juce::MemoryBlock saveState (PlumoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline void loadState (PlumoProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A state block written by hand as the framework writes one: "VC2!", the little-endian
// length of the text (without its terminating zero), the text, the zero.
inline juce::MemoryBlock wrapXml (const std::string& text)
{
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto length = (uint32_t) text.size();
    const uint8_t lengthBytes[4] = { (uint8_t) length, (uint8_t) (length >> 8), (uint8_t) (length >> 16), (uint8_t) (length >> 24) };
    block.append (lengthBytes, 4);
    block.append (text.c_str(), text.size() + 1);
    return block;
}
} // namespace test
