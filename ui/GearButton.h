#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plumo::ui
{
// The gear icon that opens the settings panel; `active` marks it while the panel is open.
class GearButton : public juce::Button
{
public:
    GearButton() : juce::Button ("settings") {}

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    bool active = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GearButton)
};
} // namespace plumo::ui
