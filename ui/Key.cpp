/*
 * Paints a push key and divides its presses: an ordinary one goes to the button, while a
 * popup-menu press only calls `onMenu`.
 */
#include "ui/Key.h"

#include "ui/Accessibility.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace plumo::ui
{
void Key::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = isLit();
    const int innerHeight = juce::jmax (0, getHeight() - 2);
    const juce::Rectangle<float> face (1.0f, 0.0f, (float) juce::jmax (0, getWidth() - 2), (float) innerHeight);
    drawFace (g, face, on || down, 3.0f);

    g.setColour (on ? accent() : highlighted ? Palette::text : Palette::textDim);
    g.setFont (narrowFont (15.0f));
    g.drawText (getButtonText(), face, juce::Justification::centred, false);

    if (on)
        g.fillRect (8, innerHeight / 2 - 4, 2, 8);
}

void Key::mouseDown (const juce::MouseEvent& e)
{
    // Remembered until the release, since the button must see neither half of a menu press.
    menuPress = e.mods.isPopupMenu();
    if (! menuPress)
        juce::Button::mouseDown (e);
    else if (onMenu)
        onMenu (e.position);
}

void Key::mouseUp (const juce::MouseEvent& e)
{
    // Reading and clearing in one step swallows just the release that belongs to the menu press;
    // the next press starts afresh.
    if (! std::exchange (menuPress, false))
        juce::Button::mouseUp (e);
}

std::unique_ptr<juce::AccessibilityHandler> Key::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::button);
}
} // namespace plumo::ui
