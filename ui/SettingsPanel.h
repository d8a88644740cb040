#pragma once

#include "ui/Accessibility.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace plumo::ui
{
// The small pop-up with the window's seven scale steps. It lies over the whole window
// while open: a step reports its scale and leaves the panel open, a click outside the box
// closes it. The editor applies and stores the scale. With the keyboard focus the left and
// right arrows move the highlight, Return picks the highlighted step and Escape closes it.
class SettingsPanel : public juce::Component
{
public:
    static constexpr int numSteps = 7;

    SettingsPanel();

    static float stepScale (int step) { return 0.5f + 0.25f * (float) step; } // 0.5 .. 2.0

    juce::Rectangle<int> stepBounds (int step) const;  // the drawn button
    juce::Rectangle<int> stepHitArea (int step) const; // two pixels taller than the button
    int stepAt (juce::Point<float> point) const;        // -1 between and around the steps
    int selectedStep() const;                           // the step of shownScale, or -1
    juce::String scaleText() const;                     // shownScale as a whole percentage

    // Both place the stand-ins for assistive technology on the steps, wherever `box` is now.
    void resized() override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::Rectangle<int> box;  // the visible panel inside the component
    float shownScale = 1.0f;   // the window's scale now, set by the editor after each resize
    int hover = -1;            // the step under the mouse, -1 for none

    std::function<void (float)> onPick; // the chosen scale
    std::function<void()> onClose;      // the panel closed itself

private:
    std::array<AccessibleItem, numSteps> steps; // each step for assistive technology

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
} // namespace plumo::ui
