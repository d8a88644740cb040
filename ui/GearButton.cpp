/*
 * Draws a gear from one stroked ring and eight radial lines, all scaled from the button's shorter
 * side, in a colour that shows its state.
 */
#include "ui/GearButton.h"

#include "ui/Accessibility.h"
#include "ui/Palette.h"

#include <cmath>

namespace plumo::ui
{
void GearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour (active ? accent() : highlighted || down ? Palette::text : Palette::textDim);

    // A ring and eight teeth, drawn as lines; no face behind it.
    const float cx = (float) getWidth() / 2.0f, cy = (float) getHeight() / 2.0f;
    const float r = (float) juce::jmin (getWidth(), getHeight()) / 2.0f - 2.0f;
    // The stroke covers 0.41 r to 0.71 r, so the teeth, which start at 0.65 r, overlap it and
    // leave no gap.
    g.drawEllipse (cx - 0.56f * r, cy - 0.56f * r, 1.12f * r, 1.12f * r, 0.3f * r);
    for (int i = 0; i < 8; ++i)
    {
        const float a = (float) i * juce::MathConstants<float>::twoPi / 8.0f;
        const float s = std::sin (a), c = std::cos (a);
        g.drawLine (cx + 0.65f * r * s, cy + 0.65f * r * c, cx + r * s, cy + r * c, 0.34f * r);
    }
}

std::unique_ptr<juce::AccessibilityHandler> GearButton::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::button);
}
} // namespace plumo::ui
