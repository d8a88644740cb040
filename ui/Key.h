#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plumo::ui
{
// A labelled push key ("listen" and the four grain types). A lit key looks pressed in and
// carries the accent; it is lit when the editor sets `lit` or when its toggle state is on.
class Key : public juce::Button
{
public:
    explicit Key (const juce::String& name) : juce::Button (name) {}

    bool isLit() const { return lit || getToggleState(); }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    bool lit = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Key)
};
} // namespace plumo::ui
