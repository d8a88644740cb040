#include "ui/SettingsPanel.h"

#include "ui/Accessibility.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Popup.h"

#include <cmath>

namespace plumo::ui
{
namespace
{
constexpr int inset = 12;     // the panel's inner margin
// Seven steps take 6 * 38 + 34 = 262, so with the inset on both sides they need a box 286 wide.
constexpr int stepPitch = 38; // a 34-wide step and a 4-pixel gap
constexpr int stepWidth = 34;
constexpr int stepHeight = 24;
} // namespace

SettingsPanel::SettingsPanel()
{
    // The painting is cached, so writing box, shownScale or hover from outside needs a repaint()
    // to show.
    setBufferedToImage (true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    for (int i = 0; i < numSteps; ++i)
    {
        Accessible::Ptr d = new Accessible();
        d->title = juce::String (juce::roundToInt (stepScale (i) * 100.0f)) + "%";
        d->role = juce::AccessibilityRole::radioButton;
        d->press = [this, i] {
            if (onPick)
                onPick (stepScale (i));
        };
        d->checked = [this, i] { return selectedStep() == i; };
        describe (steps[(size_t) i], d);
        steps[(size_t) i].setExplicitFocusOrder (i + 1);
        addAndMakeVisible (steps[(size_t) i]);
    }
    Accessible::Ptr panel = new Accessible();
    panel->title = "ui scale";
    panel->role = juce::AccessibilityRole::group;
    panel->value = [this] { return "ui scale: " + scaleText(); };
    describe (*this, panel);
}

void SettingsPanel::resized()
{
    for (int i = 0; i < numSteps; ++i)
        steps[(size_t) i].setBounds (stepBounds (i));
}

void SettingsPanel::visibilityChanged()
{
    resized();
}

juce::Rectangle<int> SettingsPanel::stepBounds (int step) const
{
    return { box.getX() + inset + stepPitch * step, box.getY() + 34, stepWidth, stepHeight };
}

// The two extra pixels lie below the button; the 4-pixel gaps beside it hit nothing.
juce::Rectangle<int> SettingsPanel::stepHitArea (int step) const
{
    return stepBounds (step).withHeight (stepHeight + 2);
}

int SettingsPanel::stepAt (juce::Point<float> point) const
{
    for (int i = 0; i < numSteps; ++i)
        if (stepHitArea (i).toFloat().contains (point))
            return i;
    return -1;
}

// Steps lie 0.25 apart and the tolerance is 0.01, so no two can match: 1.253 selects the 1.25 step
// and 1.3 gives -1.
int SettingsPanel::selectedStep() const
{
    // A scale the host imposed between two steps selects none.
    for (int i = 0; i < numSteps; ++i)
        if (std::abs (shownScale - stepScale (i)) < 0.01f)
            return i;
    return -1;
}

juce::String SettingsPanel::scaleText() const
{
    return juce::String (juce::roundToInt (shownScale * 100.0f)) + "%";
}

void SettingsPanel::paint (juce::Graphics& g)
{
    drawPanel (g, box.toFloat(), 4.0f);

    const int innerWidth = juce::jmax (0, box.getWidth() - 2 * inset);
    const juce::Rectangle<int> title (box.getX() + inset, box.getY() + 12, innerWidth, 16);
    g.setColour (Palette::textDim);
    g.setFont (narrowFont (15.0f));
    g.drawText ("ui scale", title, juce::Justification::centredLeft, false);
    g.setFont (monoFont (12.0f));
    g.drawText (scaleText(), title, juce::Justification::centredRight, false);

    // The step in use is drawn pressed in.
    const int selected = selectedStep();
    g.setFont (monoFont (12.0f));
    for (int i = 0; i < numSteps; ++i)
    {
        const auto r = stepBounds (i);
        drawFace (g, r.toFloat(), i == selected, 3.0f);
        // Selection wins over the highlight, so hovering the step in use does not change its
        // colour.
        g.setColour (i == selected ? accent() : i == hover ? Palette::text : Palette::textDim);
        g.drawText (juce::String (juce::roundToInt (stepScale (i) * 100.0f)), r, juce::Justification::centred, false);
    }

    const juce::Rectangle<int> footer (box.getX() + inset, box.getBottom() - 28, innerWidth, 16);
    g.setColour (Palette::textDim.withAlpha ((juce::uint8) 204));
    g.setFont (narrowFont (14.0f));
    g.drawText ("or drag the right or bottom edge", footer, juce::Justification::centredLeft, false);
    g.setFont (monoFont (11.0f));
    g.drawText (JucePlugin_VersionString, footer, juce::Justification::centredRight, false);
}

void SettingsPanel::mouseMove (const juce::MouseEvent& e)
{
    updateHover (*this, hover, stepAt (e.position));
}

void SettingsPanel::mouseExit (const juce::MouseEvent&)
{
    updateHover (*this, hover, -1);
}

void SettingsPanel::mouseDown (const juce::MouseEvent& e)
{
    // The panel stays open after a pick; the title, the gaps and the footer are dead space.
    const int step = stepAt (e.position);
    if (step < 0)
    {
        closeIfOutside (*this, box, e.position, onClose);
        return;
    }

    if (onPick)
        onPick (stepScale (step));
}

bool SettingsPanel::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    // Without a highlight the first arrow press only lights the step in use, or step 0 when the
    // scale lies between steps. At scale 1.0 the right arrow lights step 2, and a second press
    // step 3.
    const int from = hover >= 0 ? hover : juce::jmax (0, selectedStep());
    if (code == juce::KeyPress::leftKey)
        updateHover (*this, hover, hover < 0 ? from : juce::jmax (0, hover - 1));
    else if (code == juce::KeyPress::rightKey)
        updateHover (*this, hover, hover < 0 ? from : juce::jmin (numSteps - 1, hover + 1));
    else if (code == juce::KeyPress::returnKey && hover >= 0)
    {
        if (onPick)
            onPick (stepScale (hover));
    }
    else if (code == juce::KeyPress::escapeKey)
        closePopUp (*this, onClose);
    else
        return false;
    // An arrow at either end counts as handled although the highlight stays put. Return with
    // nothing highlighted does not, so it goes on to the parent.
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> SettingsPanel::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::group);
}
} // namespace plumo::ui
