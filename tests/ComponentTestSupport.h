#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Helpers for driving real components with synthetic mouse events and reading what they
// paint.
namespace test
{
#if JUCE_LINUX
// A host has its own X error handler; without one, Xlib ends the process on the first
// error, and a bare X server without a window manager lacks atoms that the framework's
// windows ask for. The framework installs one only in its own applications.
class HostLikeXErrors
{
public:
    HostLikeXErrors()
    {
        if (library.open ("libX11.so.6"))
            if (auto* set = reinterpret_cast<SetHandler> (library.getFunction ("XSetErrorHandler")))
                previous = set (&ignore);
    }

    ~HostLikeXErrors()
    {
        if (auto* set = reinterpret_cast<SetHandler> (library.getFunction ("XSetErrorHandler")))
            set (previous);
    }

private:
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    static int ignore (void*, void*) { return 0; }

    juce::DynamicLibrary library;
    Handler previous = nullptr;
};
#else
struct HostLikeXErrors {};
#endif

// A mouse event at `position` in `component`'s own coordinates, pressed at `downPosition`.
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition);
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position);
// The same with keys and buttons held, e.g. Shift, or the right button for a menu.
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition,
                          juce::ModifierKeys mods);

void click (juce::Component& component, juce::Point<float> position);

// Delivers the messages posted to the message thread for about `milliseconds`: button
// clicks, parameter watches hearing of changes from other threads, async follow-ups.
void runMessages (int milliseconds);

// Paints the component (and its children) at `scale` into a fresh image filled with
// `backdrop`.
juce::Image render (juce::Component& component, float scale = 1.0f,
                    juce::Colour backdrop = juce::Colours::transparentBlack);

// The window's backdrop colour, for reading colours as they show in the window.
inline const juce::Colour windowBackdrop { 0xff11131a };

// The pixel of highest brightness in `area` of an opaque image: where a text or an icon
// covers whole pixels, its own colour.
juce::Colour brightestPixel (const juce::Image& image, juce::Rectangle<int> area);

// Whether two colours agree in every channel to within `tolerance` steps.
bool nearColour (juce::Colour a, juce::Colour b, int tolerance = 3);

// Counts the repaints a component asks for: takes over the component's image cache, whose
// invalidation is the first thing every repaint does. The component still paints.
class RepaintCounter
{
public:
    explicit RepaintCounter (juce::Component& component);
    int count() const { return *counter; }

private:
    std::shared_ptr<int> counter;
};
} // namespace test
