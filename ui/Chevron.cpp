/*
 * Paints a small button face with an arrow on it and supplies the button's accessibility handler.
 */
#include "ui/Chevron.h"

#include "ui/Accessibility.h"
#include "ui/Drawing.h"
#include "ui/Palette.h"

namespace plumo::ui
{
void Chevron::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float innerWidth = (float) juce::jmax (0, getWidth() - 4);
    const float innerHeight = (float) juce::jmax (0, getHeight() - 6);
    drawFace (g, { 2.0f, 3.0f, innerWidth, innerHeight }, down, 3.0f);

    // An angle 4.5 wide and 9 high whose tip points the way the button steps.
    const float cx = 2.0f + innerWidth / 2.0f;
    const float cy = 3.0f + ((float) getHeight() - 6.0f) / 2.0f;
    // The sign of g0 turns the arrow: when previous is set, both ends lie 2.25 right of the centre
    // and the tip 2.25 left of it, so it points left.
    const float g0 = previous ? 2.25f : -2.25f;

    juce::Path angle;
    angle.startNewSubPath (cx + g0, cy - 4.5f);
    angle.lineTo (cx - g0, cy);
    angle.lineTo (cx + g0, cy + 4.5f);

    g.setColour (highlighted || down ? Palette::text : Palette::textDim);
    g.strokePath (angle, juce::PathStrokeType (1.5f));
}

std::unique_ptr<juce::AccessibilityHandler> Chevron::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::button);
}
} // namespace plumo::ui
