/*
 * Pins what a host sees of the parameters, from their order and ranges to the text shown for a
 * value. The tables hold values in each parameter's own units, while JUCE passes them to hosts
 * normalised to 0..1, so the tests convert between the two. Tests that need a processor build a
 * fresh one, which starts at the defaults.
 */
#include "TestSupport.h"

#include "core/Parameters.h"

#include <gtest/gtest.h>

namespace
{
struct ParameterRow
{
    const char* id;
    const char* name;
    int versionHint;
    float start, end, defaultValue;
};

// Row order is the host's order, matched by index. A choice ends at its last index: 47 for 48
// presets.
const ParameterRow kLayout[] = {
    { "air", "Air", 1, 0.0f, 1.0f, 0.5f },
    { "grain", "Grain", 1, 0.0f, 1.0f, 0.35f },
    { "tone", "Tone", 1, -1.0f, 1.0f, 0.0f },
    { "grainType", "Grain Type", 1, 0.0f, 3.0f, 0.0f },
    { "preset", "Preset", 1, 0.0f, 47.0f, 0.0f },
    { "listen", "Listen", 1, 0.0f, 1.0f, 0.0f },
    { "range", "Range", 2, 0.0f, 1.0f, 0.5f },
    { "crunch", "Sub Crunch", 2, 0.0f, 1.0f, 0.0f },
};
} // namespace

TEST (Parameters, aHostSeesEightInOrderWithTheirRangesDefaultsAndVersions)
{
    PlumoProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 8);

    for (int i = 0; i < 8; ++i)
    {
        const auto& row = kLayout[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getName (100), row.name);
        // JUCE sorts Audio Unit parameters by this hint first, so a parameter added later needs a
        // higher one to leave the earlier ones in place.
        EXPECT_EQ (param->getVersionHint(), row.versionHint);
        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        // The default comes normalised: tone's 0 in -1..1 arrives as 0.5 and converts back to 0.
        // The raw value checked next is already in the parameter's units.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (param->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (row.id)->load(), row.defaultValue);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_EQ (param->getLabel(), "");
    }

    // Ranges alone can't tell the kinds apart: listen and crunch both run 0..1 from 0, yet one is
    // a switch and the other continuous.
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (params[0]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (params[3]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (params[4]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[5]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (params[7]), nullptr);
}

TEST (Parameters, choicesAreTheGrainTypesAndThePresetsInTableOrder)
{
    PlumoProcessor p;
    auto* grainType = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("grainType"));
    auto* preset = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("preset"));
    ASSERT_NE (grainType, nullptr);
    ASSERT_NE (preset, nullptr);
    EXPECT_EQ (grainType->choices, (juce::StringArray { "tape", "vhs", "vinyl", "cloud" }));
    ASSERT_EQ (preset->choices.size(), 48);
    EXPECT_EQ (preset->choices[0], "air / air can");
    EXPECT_EQ (preset->choices[11], "breath / lung");
    EXPECT_EQ (preset->choices[47], "bloom / ghost choir");
}

struct TextRow
{
    const char* id;
    float value;
    const char* text;
};

class ValueText : public testing::TestWithParam<TextRow> {};

TEST_P (ValueText, asAHostShowsIt)
{
    const auto& row = GetParam();
    PlumoProcessor p;
    auto* param = p.parameters.getParameter (row.id);
    // getText takes a normalised value: tone's -0.35 goes in as 0.325 and must come out as "-35".
    EXPECT_EQ (param->getText (param->convertTo0to1 (row.value), 0), row.text);
}

// Ids repeat, so the row's index keeps each test name unique, as in tone_0 and air_7.
INSTANTIATE_TEST_SUITE_P (Parameters, ValueText, testing::Values (
    TextRow { "tone", -0.004f, "0" },
    TextRow { "tone", 0.005f, "0" },   // 0.5 rounds to the even 0
    TextRow { "tone", 0.006f, "+1" },
    TextRow { "tone", 0.125f, "+12" }, // 12.5 rounds to the even 12
    TextRow { "tone", 0.4f, "+40" },
    TextRow { "tone", -0.35f, "-35" },
    TextRow { "tone", 1.0f, "+100" },
    TextRow { "air", 0.35f, "35" },
    TextRow { "air", 0.5f, "50" },
    TextRow { "air", 1.0f, "100" },
    TextRow { "grain", 0.0f, "0" },
    TextRow { "range", 0.5f, "50" },
    TextRow { "crunch", 1.0f, "100" },
    TextRow { "grainType", 2.0f, "vinyl" },
    TextRow { "preset", 47.0f, "bloom / ghost choir" }),
    [] (const testing::TestParamInfo<TextRow>& param) { return std::string (param.param.id) + "_" + std::to_string (param.index); });

TEST (Parameters, textFunctionsRoundInSinglePrecisionHalvesToEven)
{
    // 0.125 times 100 is exactly 12.5, so rounding halves up would give 13. -0.4 rounds to zero
    // and must lose its sign.
    EXPECT_EQ (signedPercentText (0.005f, 0), "0");
    EXPECT_EQ (signedPercentText (0.125f, 0), "+12");
    EXPECT_EQ (signedPercentText (-0.004f, 0), "0");
    EXPECT_EQ (percentText (0.35f, 0), "35");
    EXPECT_EQ (percentText (0.0f, 0), "0");
}

TEST (Parameters, typedTextIsTakenInTheParametersOwnUnits)
{
    PlumoProcessor p;
    auto* air = p.parameters.getParameter ("air");
    EXPECT_FLOAT_EQ (air->convertFrom0to1 (air->getValueForText ("0.5")), 0.5f);
    // Typed text is not read as a percentage: "50" means 50 units, beyond the range's end, and
    // lands on 1.
    EXPECT_FLOAT_EQ (air->convertFrom0to1 (air->getValueForText ("50")), 1.0f);
}
