#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plumo::ui
{
// A rotary knob of the window. It takes the mouse only inside its drawn circle, so a small
// knob beside a large one never steals the large one's ring. Shift makes dragging and the
// wheel ten times finer; a focused knob moves with the arrows (1 % of its range, Shift
// 0.1 %), Page Up and Down (10 %), Home and End (the ends), each step one change gesture.
// Every other key is left to the window and the host.
class Knob : public juce::Slider
{
public:
    static constexpr double fineFactor = 0.1; // Shift's share of the normal speed

    Knob();

    // Moves the value by `share` of the range as one change gesture, clamped to the range.
    void nudge (double share);

    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<void (juce::Point<float>)> onMenu; // a right-click, where it was in the knob

private:
    void moveTo (double value);

    bool menuPress = false;        // the press under way opened the menu and drags nothing
    juce::Point<float> lastMouse;  // where the last drag event was
    juce::Point<float> dragMouse;  // the position the drag is given: Shift moves it a tenth as far

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
} // namespace plumo::ui
