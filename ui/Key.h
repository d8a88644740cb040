#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plumo::ui
{
// A labelled push key ("listen" and the four grain types). A lit key looks pressed in and
// carries the accent; it is lit when the editor sets `lit` or when its toggle state is on.
// A right-click never presses it: it asks for the key's menu instead.
class Key : public juce::Button
{
public:
    explicit Key (const juce::String& name) : juce::Button (name) {}

    bool isLit() const { return lit || getToggleState(); }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    bool lit = false;
    std::function<void (juce::Point<float>)> onMenu; // a right-click, where it was in the key

private:
    bool menuPress = false; // the press under way opened the menu

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Key)
};
} // namespace plumo::ui
