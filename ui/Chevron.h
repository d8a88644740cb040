#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plumo::ui
{
// One of the small buttons beside the preset button that step to the previous or the
// next preset; its click is wired by the editor.
class Chevron : public juce::Button
{
public:
    explicit Chevron (bool pointsBack) : juce::Button (pointsBack ? "previous" : "next"), previous (pointsBack) {}

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    const bool previous; // points left and steps back

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Chevron)
};
} // namespace plumo::ui
