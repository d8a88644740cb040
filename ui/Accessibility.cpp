/*
 * Lets a component carry an Accessible description and builds the JUCE accessibility handler that
 * reads it. describe() stores the description among the component's properties, and
 * describedHandler() finds it there and wraps it in a DescribedHandler. That handler picks its
 * actions and its value interface once, when it is built, from the callbacks set at that moment.
 * Titles, values and checked states are asked of the shared description at each query, so they
 * follow later changes.
 */
#include "ui/Accessibility.h"

namespace plumo::ui
{
namespace
{
const juce::Identifier kProperty { "accessible" };

// The value of a control with a number. It calls number() unchecked, because interfacesOf() builds
// it only when that callback is set.
class NumberValue : public juce::AccessibilityValueInterface
{
public:
    explicit NumberValue (Accessible::Ptr d) : description (std::move (d)) {}

    bool isReadOnly() const override { return ! description->setNumber; }
    double getCurrentValue() const override { return description->number(); }
    void setValue (double newValue) override
    {
        // Out-of-range requests are clipped, not refused: with a range of 0 to 100, a request for
        // 130 sets 100.
        if (description->setNumber)
            description->setNumber (description->range.clipValue (newValue));
    }
    juce::String getCurrentValueAsString() const override { return description->value ? description->value() : juce::String(); }
    void setValueAsString (const juce::String& text) override
    {
        if (description->setText)
            description->setText (text);
    }
    AccessibleValueRange getRange() const override
    {
        return { { description->range.getStart(), description->range.getEnd() }, description->step };
    }

private:
    Accessible::Ptr description;
};

class TextValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit TextValue (Accessible::Ptr d) : description (std::move (d)) {}

    bool isReadOnly() const override { return ! description->setText; }
    // value() needs no check here: interfacesOf() makes a TextValue only when it is set.
    juce::String getCurrentValueAsString() const override { return description->value(); }
    void setValueAsString (const juce::String& text) override
    {
        if (description->setText)
            description->setText (text);
    }

private:
    Accessible::Ptr description;
};

juce::AccessibilityActions actionsOf (const Accessible::Ptr& d)
{
    juce::AccessibilityActions actions;
    // The lambda holds its own counted reference, so the description lives as long as the action
    // that calls into it.
    if (d->press)
        actions.addAction (juce::AccessibilityActionType::press, [d] { d->press(); });
    if (d->showMenu)
        actions.addAction (juce::AccessibilityActionType::showMenu, [d] { d->showMenu(); });
    return actions;
}

juce::AccessibilityHandler::Interfaces interfacesOf (const Accessible::Ptr& d)
{
    // The number is tested first: a control with both callbacks becomes a NumberValue, which still
    // takes its text from value().
    if (d->number)
        return { std::make_unique<NumberValue> (d) };
    if (d->value)
        return { std::make_unique<TextValue> (d) };
    return {};
}

class DescribedHandler : public juce::AccessibilityHandler
{
public:
    // The base class is initialised before the members, so actionsOf() and interfacesOf() see d
    // before it is moved into the member.
    DescribedHandler (juce::Component& c, Accessible::Ptr d)
        : juce::AccessibilityHandler (c, d->role, actionsOf (d), interfacesOf (d)), component (c), description (std::move (d))
    {
    }

    juce::String getTitle() const override { return description->title; }
    juce::String getHelp() const override { return component.getProperties()["tip"].toString(); }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState();
        if (description->checked)
        {
            // Checkable is set even while the control is off, so that it is reported as unchecked
            // and not as something that cannot be checked.
            state = state.withCheckable();
            if (description->checked())
                state = state.withChecked();
        }
        return state;
    }

private:
    juce::Component& component;
    Accessible::Ptr description;
};
} // namespace

void describe (juce::Component& component, Accessible::Ptr description)
{
    // The var takes a counted reference, so the component's properties keep the description alive
    // after the caller's pointer is gone.
    component.getProperties().set (kProperty, juce::var (description.get()));
}

std::unique_ptr<juce::AccessibilityHandler> describedHandler (juce::Component& component,
                                                              juce::AccessibilityRole fallback)
{
    // A missing property gives a void var whose object is null; the cast passes the null on and
    // the fallback is used.
    auto* description = dynamic_cast<Accessible*> (component.getProperties()[kProperty].getObject());
    if (description == nullptr)
        return std::make_unique<juce::AccessibilityHandler> (component, fallback);
    return std::make_unique<DescribedHandler> (component, Accessible::Ptr (description));
}

AccessibleItem::AccessibleItem()
{
    setInterceptsMouseClicks (false, false);
}

std::unique_ptr<juce::AccessibilityHandler> AccessibleItem::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::ignored);
}
} // namespace plumo::ui
