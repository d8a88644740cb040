/*
 * Draws the chip as a face that follows the pressed state, with the button's text centred on it,
 * and gives assistive technology a handler with the button role.
 */
#include "ui/UpdateChip.h"

#include "ui/Accessibility.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace plumo::ui
{
void UpdateChip::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The limits at 0 keep the face from a negative size when the chip is narrower than 2 or lower
    // than 6.
    const auto face = juce::Rectangle<float> (1.0f, 3.0f, (float) juce::jmax (0, getWidth() - 2), (float) juce::jmax (0, getHeight() - 6));
    drawFace (g, face, down, 3.0f);
    g.setColour (highlighted || down ? Palette::text : accent());
    g.setFont (narrowFont (15.0f));
    g.drawText (getButtonText(), face, juce::Justification::centred, false);
}

std::unique_ptr<juce::AccessibilityHandler> UpdateChip::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::button);
}
} // namespace plumo::ui
