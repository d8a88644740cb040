#include "ui/EdgeGrip.h"

#include "ui/Palette.h"

namespace plumo::ui
{
namespace
{
juce::MouseCursor::StandardCursorType cursorFor (int kind)
{
    switch (kind)
    {
        case EdgeGrip::rightEdge: return juce::MouseCursor::LeftRightResizeCursor;
        case EdgeGrip::bottomEdge: return juce::MouseCursor::UpDownResizeCursor;
        default: return juce::MouseCursor::BottomRightCornerResizeCursor;
    }
}
} // namespace

EdgeGrip::EdgeGrip (juce::Component& window, int gripKind)
    : editor (window), kind (juce::jlimit ((int) rightEdge, (int) corner, gripKind))
{
    setMouseCursor (cursorFor (kind));
}

void EdgeGrip::drawCornerDots (juce::Graphics& g, int width, int height, bool hot)
{
    // A triangle of 2 x 2 dots on a 4-pixel pitch, pointing into the corner.
    g.setColour (Palette::textDim.withAlpha (hot ? 0.9f : 0.45f));
    for (int row = 0; row < 3; ++row)
        for (int j = 0; j <= row; ++j)
            g.fillRect (width - 5 - 4 * j, height - 5 - 4 * (row - j), 2, 2);
}

void EdgeGrip::paint (juce::Graphics& g)
{
    // The edges are invisible; only the corner shows that the window can be resized.
    if (kind == corner)
        drawCornerDots (g, getWidth(), getHeight(), isMouseOverOrDragging (true));
}

void EdgeGrip::mouseEnter (const juce::MouseEvent&)
{
    repaint();
}

void EdgeGrip::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void EdgeGrip::mouseDown (const juce::MouseEvent& e)
{
    startWidth = editor.getWidth();
    startHeight = editor.getHeight();
    pressPos = e.getScreenPosition();
}

void EdgeGrip::mouseDrag (const juce::MouseEvent& e)
{
    if (startHeight < 1 || ! onResize)
        return;

    const auto p = e.getScreenPosition();
    const float fromX = (float) (startWidth + (p.x - pressPos.x));
    if (kind == rightEdge)
    {
        onResize (fromX);
        return;
    }

    // The width that keeps the window's shape for the dragged height.
    const float fromY = (float) (startHeight + (p.y - pressPos.y)) * ((float) startWidth / (float) startHeight);
    onResize (kind == bottomEdge ? fromY : juce::jmax (fromX, fromY));
}

void EdgeGrip::mouseUp (const juce::MouseEvent&)
{
    if (onResizeEnd)
        onResizeEnd();
}
} // namespace plumo::ui
