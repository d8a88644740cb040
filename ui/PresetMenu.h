#pragma once

#include "ui/Accessibility.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace plumo::ui
{
// The pop-up list of every factory preset, one column per family. It lies over the whole
// window while open: a click on a name picks that preset and leaves the list open, so
// several can be tried in a row; a click outside the panel closes it. With the keyboard
// focus the arrow keys move the highlight through the columns and rows, Return picks the
// highlighted preset and Escape closes the list.
class PresetMenu : public juce::Component
{
public:
    PresetMenu();

    // Places the visible panel inside the component and lays out the columns.
    void setListArea (juce::Rectangle<int> area);

    // The preset whose name row holds `point` (left and top edges inside, right and bottom
    // outside), or -1.
    int presetAt (juce::Point<float> point) const;

    juce::Rectangle<int> getListArea() const { return listArea; }
    float getColumnWidth() const { return columnWidth; }
    float getTextSize() const { return textSize; } // the names' common font height
    const std::vector<juce::Rectangle<float>>& getItems() const { return items; }

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The preset beside `from` one column (dx) or one row (dy) away, or `from` itself at
    // an edge; from none, the current preset.
    int presetBeside (int from, int dx, int dy) const;

    int current = 0; // the marked preset, set by the editor when it opens the list
    int hover = -1;  // the preset under the mouse, -1 for none

    std::function<void (int)> onPick; // a preset index, on every click on a name
    std::function<void()> onClose;    // the list closed itself

private:
    void pick (int index);

    juce::Rectangle<int> listArea;
    float columnWidth = 80.0f;
    float textSize = 16.0f;
    std::vector<juce::Rectangle<float>> items; // one per preset, in table order
    std::vector<std::unique_ptr<AccessibleItem>> names; // each name for assistive technology

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenu)
};
} // namespace plumo::ui
