#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PlumoProcessor;

namespace plumo::ui
{
// The level of the added air in dB and the sub note that sub crunch locks to, read from
// the processor's published values without locks and refreshed at most every 80 ms.
class Readout : public juce::Component
{
public:
    explicit Readout (PlumoProcessor& processor);

    // Message thread, once per display frame taken; repaints only when a text changes.
    void tick (float dt);

    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // "-23.4 dB", or "--" when the layer is silent.
    static juce::String levelTextFor (float airLevel);
    // "A1  55 Hz", or empty when there is no sub note or it has no MIDI number.
    static juce::String noteTextFor (float subHz);

    const juce::String& getLevelText() const { return levelText; }
    const juce::String& getNoteText() const { return noteText; }

private:
    PlumoProcessor& processor;
    juce::String levelText { "--" };
    juce::String noteText;
    float sinceUpdate = 1.0f; // seconds since the texts were computed; the first tick computes at once

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Readout)
};
} // namespace plumo::ui
