#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plumo::ui
{
// The wide button at the top of the window: the current preset's family and name, and a
// click opens the preset list. The editor sets the texts and the open mark.
class PresetButton : public juce::Button
{
public:
    PresetButton() : juce::Button ("preset") {}

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String familyText;
    juce::String nameText;
    bool open = false; // the preset list is showing: the name stays lit

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButton)
};
} // namespace plumo::ui
