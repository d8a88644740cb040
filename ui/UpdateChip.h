#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plumo::ui
{
// The notice that a newer version is out; the window sets its text, shows it and opens
// the download page when it is clicked.
class UpdateChip : public juce::Button
{
public:
    UpdateChip() : juce::Button ("update") {}

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChip)
};
} // namespace plumo::ui
