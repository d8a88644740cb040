/*
 * Turns mouse, wheel and key input into slider movement. Mouse events pass through to
 * juce::Slider, with Shift shrinking the movement first and menu presses held back from press to
 * release. Keys bypass the slider's own handling: keyPressed picks a step, nudge turns it into a
 * value and moveTo sets it.
 */
#include "ui/Knob.h"

#include "ui/Accessibility.h"
#include "ui/Look.h"

namespace plumo::ui
{
namespace
{
constexpr double keyStep = 0.01; // of the range, per arrow press
constexpr double pageStep = 0.1;
} // namespace

Knob::Knob()
{
    setWantsKeyboardFocus (true);
    // Ctrl would switch the framework's drag to its velocity mode; Shift is the one fine mode.
    setVelocityModeParameters (1.0, 1, 0.0, false);
}

void Knob::moveTo (double value)
{
    // Opens a change gesture that closes when the scope ends; the synchronous notification makes
    // listeners hear the value inside it.
    const ScopedDragNotification gesture (*this);
    setValue (juce::jlimit (getMinimum(), getMaximum(), value), juce::sendNotificationSync);
}

void Knob::nudge (double share)
{
    // For a range of 0 to 200, a share of 0.01 moves the value by 2.
    moveTo (getValue() + share * (getMaximum() - getMinimum()));
}

bool Knob::hitTest (int x, int y)
{
    const auto circle = knobCircle (getLocalBounds().toFloat(), getProperties().contains ("small"));
    // Measured from the pixel's centre, on the same circle that Look draws.
    return circle.centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f }) <= circle.radius;
}

void Knob::mouseDown (const juce::MouseEvent& e)
{
    menuPress = e.mods.isPopupMenu();
    if (menuPress)
    {
        if (onMenu)
            onMenu (e.position);
        return;
    }
    // Both positions start at the press, so the first drag step is measured from there.
    lastMouse = dragMouse = e.position;
    juce::Slider::mouseDown (e);
}

void Knob::mouseDrag (const juce::MouseEvent& e)
{
    if (menuPress)
        return;
    // The drag is handed on from a position that moves a tenth as far while Shift is held,
    // so pressing or releasing Shift mid-drag never makes the value jump.
    const auto step = e.position - lastMouse;
    lastMouse = e.position;
    // Only the increment is scaled: 50 pixels with Shift held add 5, and what was gathered before
    // stays.
    dragMouse += e.mods.isShiftDown() ? step * (float) fineFactor : step;
    juce::Slider::mouseDrag (e.withNewPosition (dragMouse));
}

void Knob::mouseUp (const juce::MouseEvent& e)
{
    if (std::exchange (menuPress, false))
        return;
    juce::Slider::mouseUp (e);
}

void Knob::mouseDoubleClick (const juce::MouseEvent& e)
{
    // A double right-click must not trigger the slider's double-click action.
    if (! e.mods.isPopupMenu())
        juce::Slider::mouseDoubleClick (e);
}

void Knob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! e.mods.isShiftDown())
    {
        juce::Slider::mouseWheelMove (e, wheel);
        return;
    }
    auto fine = wheel;
    fine.deltaX *= (float) fineFactor;
    fine.deltaY *= (float) fineFactor;
    juce::Slider::mouseWheelMove (e, fine);
}

bool Knob::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown())
        return false; // the host's shortcuts

    const int code = key.getKeyCode();
    // Shift makes this 0.001 of the range; the page steps ignore it.
    const double arrow = mods.isShiftDown() ? keyStep * fineFactor : keyStep;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        nudge (arrow);
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        nudge (-arrow);
    else if (code == juce::KeyPress::pageUpKey)
        nudge (pageStep);
    else if (code == juce::KeyPress::pageDownKey)
        nudge (-pageStep);
    else if (code == juce::KeyPress::homeKey)
        moveTo (getMinimum());
    else if (code == juce::KeyPress::endKey)
        moveTo (getMaximum());
    else
        return false;
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> Knob::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::slider);
}
} // namespace plumo::ui
