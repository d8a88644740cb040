/*
 * Defines the parameters and how their values read as text. The processor's constructor passes the
 * layout to its value tree, then looks up the same ID strings, so an ID changed here must change
 * there too.
 */
#include "core/Parameters.h"

#include "core/PlumoProcessor.h"
#include "core/Presets.h"

juce::String percentText (float value, int)
{
    return juce::String (juce::roundToInt (value * 100.0f));
}

juce::String signedPercentText (float value, int)
{
    // Rounding comes before the sign test, so 0.004 reads "0" without a plus, while 0.25 reads
    // "+25".
    const int n = juce::roundToInt (value * 100.0f);
    return n > 0 ? "+" + juce::String (n) : juce::String (n);
}

const juce::StringArray& grainTypeNames()
{
    // The order is the stored choice index, which processBlock hands to the engine as 0 to 3.
    static const juce::StringArray names { "tape", "vhs", "vinyl", "cloud" };
    return names;
}

juce::AudioProcessorValueTreeState::ParameterLayout PlumoProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    const juce::NormalisableRange<float> unit (0.0f, 1.0f);
    const juce::NormalisableRange<float> bipolar (-1.0f, 1.0f);
    const auto percent = juce::AudioParameterFloatAttributes().withStringFromValueFunction (percentText);
    const auto signedPercent = juce::AudioParameterFloatAttributes().withStringFromValueFunction (signedPercentText);

    // Choices follow the table's order, because the processor uses the chosen index directly to
    // pick from getPresets().
    juce::StringArray presetChoices;
    for (const auto& p : getPresets())
        presetChoices.add (juce::String (presetDisplayText (p)));

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<Float> (juce::ParameterID { "air", 1 }, "Air", unit, 0.5f, percent));
    layout.add (std::make_unique<Float> (juce::ParameterID { "grain", 1 }, "Grain", unit, 0.35f, percent));
    layout.add (std::make_unique<Float> (juce::ParameterID { "tone", 1 }, "Tone", bipolar, 0.0f, signedPercent));
    layout.add (std::make_unique<Choice> (juce::ParameterID { "grainType", 1 }, "Grain Type", grainTypeNames(), 0));
    layout.add (std::make_unique<Choice> (juce::ParameterID { "preset", 1 }, "Preset", presetChoices, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "listen", 1 }, "Listen", false));
    // The second ID argument is JUCE's version hint: Audio Units sort by it, so hint 2 places
    // these after the parameters with hint 1.
    layout.add (std::make_unique<Float> (juce::ParameterID { "range", 2 }, "Range", unit, 0.5f, percent));
    layout.add (std::make_unique<Float> (juce::ParameterID { "crunch", 2 }, "Sub Crunch", unit, 0.0f, percent));
    return layout;
}
