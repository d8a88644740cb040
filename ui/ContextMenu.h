#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plumo::ui
{
// The window's own small menu for a control, shown where the host offers none of its own.
// It lies over the whole window while open, like the other pop-ups: a click on an item or
// Return on the highlighted one picks it and closes the menu; a click outside, or Escape,
// closes it. The arrow keys move the highlight.
class ContextMenu : public juce::Component
{
public:
    static constexpr int itemHeight = 24;
    static constexpr int width = 132;

    ContextMenu();

    // Shows `items` in a panel whose top-left corner is at `at`, moved inside the component.
    void open (const juce::StringArray& items, juce::Point<int> at);

    const juce::StringArray& getItems() const { return items; }
    juce::Rectangle<int> getBox() const { return box; }
    juce::Rectangle<int> itemBounds (int item) const;
    int itemAt (juce::Point<float> point) const; // -1 outside every item

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    int hover = -1; // the highlighted item, -1 for none

    std::function<void (int)> onPick; // an item's index; the menu has closed already
    std::function<void()> onClose;    // the menu closed without a pick

private:
    void pick (int item);

    juce::StringArray items;
    juce::Rectangle<int> box;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContextMenu)
};
} // namespace plumo::ui
