/*
 * Draws a well with the preset's family and name centred in it as one line, and describes the
 * button to assistive technology. The texts and the open mark are plain fields read at paint time,
 * so changing one needs a repaint() to show.
 */
#include "ui/PresetButton.h"

#include "ui/Accessibility.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace plumo::ui
{
void PresetButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const float w = (float) getWidth();
    const float innerHeight = (float) juce::jmax (0, getHeight() - 6);
    drawWell (g, { 0.0f, 3.0f, w, innerHeight }, 3.0f);

    // Family and name are centred together, the family dim and smaller.
    const auto familyFont = narrowFont (16.0f);
    const auto nameFont = narrowFont (19.0f);
    const auto family = familyText + "   ";
    const float familyWidth = textWidth (familyFont, family);
    const float nameWidth = textWidth (nameFont, nameText);
    // With w 300, a family 60 wide and a name 80 wide, x0 is 150 - 70 = 80, which leaves 80 free
    // on both sides.
    const float x0 = w / 2.0f - (familyWidth + nameWidth) / 2.0f;

    g.setFont (familyFont);
    g.setColour (Palette::textDim);
    g.drawText (family, juce::Rectangle<float> (x0, 3.0f, familyWidth + 1.0f, innerHeight),
                juce::Justification::centredLeft, false);

    g.setFont (nameFont);
    g.setColour (highlighted || open ? Palette::mint : Palette::text);
    g.drawText (nameText, juce::Rectangle<float> (x0 + familyWidth, 3.0f, nameWidth + 1.0f, innerHeight),
                juce::Justification::centredLeft, false);
}

std::unique_ptr<juce::AccessibilityHandler> PresetButton::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::button);
}
} // namespace plumo::ui
