#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plumo::ui
{
// What a control of the window tells assistive technology: a title from its caption, a
// role, its value as the host shows it ("air: 50"), and what can be done with it. The
// editor, which knows the parameters, describes each control; the control's handler reads
// the description.
struct Accessible : juce::ReferenceCountedObject
{
    using Ptr = juce::ReferenceCountedObjectPtr<Accessible>;

    juce::String title;
    juce::AccessibilityRole role = juce::AccessibilityRole::button;
    std::function<juce::String()> value; // empty: the control has no value
    std::function<void()> press;
    std::function<void()> showMenu;
    std::function<bool()> checked; // a toggle or one of a group of keys

    // A control with a number, in its parameter's own units.
    juce::Range<double> range;
    double step = 0.0;
    std::function<double()> number;
    std::function<void (double)> setNumber;
    std::function<void (const juce::String&)> setText; // typed as the value field takes it
};

// Gives `component` its description; done before the window first shows.
void describe (juce::Component& component, Accessible::Ptr description);

// The handler for a described component; one without a description gets a plain handler
// of `fallback`'s role.
std::unique_ptr<juce::AccessibilityHandler> describedHandler (juce::Component& component,
                                                              juce::AccessibilityRole fallback);

// An invisible stand-in for one entry that a component draws itself (a preset's name in the
// list, a scale step), so that each is reachable on its own. It takes no mouse: the clicks
// go to the component that draws it.
class AccessibleItem : public juce::Component
{
public:
    AccessibleItem();
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};
} // namespace plumo::ui
