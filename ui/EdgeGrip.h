#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plumo::ui
{
// A hot zone along the window's right or bottom edge, or the dotted grip in its corner.
// Dragging it proposes a new window width (the height follows from the window's fixed
// aspect ratio); the window applies it and stores the scale when the drag ends.
class EdgeGrip : public juce::Component
{
public:
    enum Kind
    {
        rightEdge = 0,
        bottomEdge = 1,
        corner = 2
    };

    // `window` is the component being resized: only its size is read, when a drag starts.
    EdgeGrip (juce::Component& window, int kind);

    // The corner's six dots, brighter while the mouse is over the grip or dragging it.
    static void drawCornerDots (juce::Graphics& g, int width, int height, bool hot);

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    std::function<void (float)> onResize; // the proposed window width in pixels, during a drag
    std::function<void()> onResizeEnd;    // the mouse was released

private:
    juce::Component& editor;
    const int kind;
    int startWidth = 0, startHeight = 0; // the window's size when the drag began
    juce::Point<int> pressPos;           // the mouse on the screen when the drag began

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EdgeGrip)
};
} // namespace plumo::ui
