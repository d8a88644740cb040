#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Value texts of the parameters: whole percent without a unit; tone carries a plus for
// positive values. The product is rounded in single precision, halves to even.
juce::String percentText (float value, int maximumLength);
juce::String signedPercentText (float value, int maximumLength);

// The grain type names, by index.
const juce::StringArray& grainTypeNames();
