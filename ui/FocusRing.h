#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plumo::ui
{
// The keyboard focus's mark: a thin ring in the accent colour around the focused control,
// a circle around knobs and the gear, a rounded frame around everything else. It takes no
// mouse and is shown only while the focus came from the keyboard.
class FocusRing : public juce::Component
{
public:
    FocusRing();

    // Puts the ring around `target` (a sibling), or hides it for nullptr.
    void showAround (juce::Component* target);
    juce::Component* getTarget() const { return target.getComponent(); }

    void paint (juce::Graphics& g) override;

private:
    juce::Component::SafePointer<juce::Component> target;
    bool round = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusRing)
};

// A fixed focus order, for Tab and for assistive technology: the components `order`
// returns, those hidden or disabled left out, wrapping around at both ends so the focus
// never leaves the window.
class FixedFocusOrder : public juce::ComponentTraverser
{
public:
    explicit FixedFocusOrder (std::function<std::vector<juce::Component*>()> components) : order (std::move (components)) {}

    juce::Component* getDefaultComponent (juce::Component* parent) override;
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;

private:
    juce::Component* step (juce::Component* current, int direction);

    std::function<std::vector<juce::Component*>()> order;
};
} // namespace plumo::ui
