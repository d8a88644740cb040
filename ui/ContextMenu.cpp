/*
 * Runs a small pop-up menu that draws its own items inside a larger, transparent component. open()
 * sets the items and the panel's box, and itemBounds() derives each row from that box for painting
 * and hit testing alike, so the two cannot disagree. Mouse and arrow keys share one highlight,
 * hover, and a press or Return ends in pick().
 */
#include "ui/ContextMenu.h"

#include "ui/Accessibility.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Popup.h"

namespace plumo::ui
{
namespace
{
constexpr int inset = 5;        // between the panel's edge and the items
constexpr int textPadding = 10; // before an item's text
} // namespace

ContextMenu::ContextMenu()
{
    setWantsKeyboardFocus (true);
}

void ContextMenu::open (const juce::StringArray& newItems, juce::Point<int> at)
{
    items = newItems;
    hover = -1;
    // Three items make a panel of 2 * 5 + 24 * 3 = 82 pixels high.
    const juce::Rectangle<int> wanted (at.x, at.y, width, 2 * inset + itemHeight * items.size());
    box = wanted.constrainedWithin (getLocalBounds());
    setVisible (true);
    // Raises the menu without asking for the keyboard focus, which keyPressed() depends on.
    toFront (false);
    repaint();
}

juce::Rectangle<int> ContextMenu::itemBounds (int item) const
{
    return { box.getX() + inset, box.getY() + inset + itemHeight * item, box.getWidth() - 2 * inset, itemHeight };
}

int ContextMenu::itemAt (juce::Point<float> point) const
{
    // The rows touch without gaps, so only the border of 5 pixels around them belongs to the panel
    // but to no item.
    for (int i = 0; i < items.size(); ++i)
        if (itemBounds (i).toFloat().contains (point))
            return i;
    return -1;
}

void ContextMenu::paint (juce::Graphics& g)
{
    drawPanel (g, box.toFloat(), 4.0f);
    g.setFont (narrowFont (15.0f));
    for (int i = 0; i < items.size(); ++i)
    {
        const auto r = itemBounds (i);
        if (i == hover)
        {
            g.setColour (Palette::light.withAlpha ((juce::uint8) 15));
            g.fillRoundedRectangle (r.toFloat().reduced (0.0f, 1.0f), 3.0f);
        }
        g.setColour (i == hover ? Palette::text : Palette::text.withAlpha ((juce::uint8) 184));
        g.drawText (items[i], r.withTrimmedLeft (textPadding), juce::Justification::centredLeft, false);
    }
}

void ContextMenu::mouseMove (const juce::MouseEvent& e)
{
    updateHover (*this, hover, itemAt (e.position));
}

void ContextMenu::mouseExit (const juce::MouseEvent&)
{
    updateHover (*this, hover, -1);
}

void ContextMenu::mouseDown (const juce::MouseEvent& e)
{
    const int item = itemAt (e.position);
    // An item is picked on the press, not on the release. A press on the panel's border gives -1
    // and takes the same path as one outside.
    if (item >= 0)
        pick (item);
    else
        closeIfOutside (*this, box, e.position, onClose);
}

void ContextMenu::pick (int item)
{
    // Hidden before the callback runs, so onPick may open this menu again without having it closed
    // afterwards.
    setVisible (false);
    if (onPick)
        onPick (item);
}

bool ContextMenu::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const int count = items.size();
    // Also keeps the modulo below from dividing by zero.
    if (count == 0)
        return false;
    // From no highlight (-1) Down goes to item 0 and Up to the last one; both wrap round at the
    // ends. Return without a highlight falls through to false, which leaves the key to the parent.
    if (code == juce::KeyPress::downKey)
        updateHover (*this, hover, (hover + 1) % count);
    else if (code == juce::KeyPress::upKey)
        updateHover (*this, hover, hover <= 0 ? count - 1 : hover - 1);
    else if (code == juce::KeyPress::returnKey && hover >= 0)
        pick (hover);
    else if (code == juce::KeyPress::escapeKey)
        closePopUp (*this, onClose);
    else
        return false;
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> ContextMenu::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::popupMenu);
}
} // namespace plumo::ui
