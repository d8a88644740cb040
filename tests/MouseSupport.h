/*
 * Builds mouse events and passes them straight to a component's handlers, so a test can drive it
 * without moving a real pointer. A gesture is the caller's own sequence of down, drag and up.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace test
{
// A mouse event on `c` at `position` (local coordinates), as the framework would make it
// for the main mouse: left button held, pressed at `downPosition`.
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, int clicks = 1,
                                    juce::Point<float> downPosition = {}, bool dragged = false,
                                    juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    // One time serves as both event and press time, so the press has no length.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, downPosition, now, clicks, dragged);
}

inline void mouseDown (juce::Component& c, juce::Point<float> p) { c.mouseDown (mouseEvent (c, p, 1, p)); }
inline void mouseDrag (juce::Component& c, juce::Point<float> p, juce::Point<float> from) { c.mouseDrag (mouseEvent (c, p, 1, from, true)); }
// The drag flag is set only when the release point differs from the press point; equal points make
// a plain click. The event carries no held button.
inline void mouseUp (juce::Component& c, juce::Point<float> p, juce::Point<float> from) { c.mouseUp (mouseEvent (c, p, 1, from, p != from, {})); }
inline void mouseMove (juce::Component& c, juce::Point<float> p) { c.mouseMove (mouseEvent (c, p, 0, p, false, {})); }
} // namespace test
