#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plumo::ui
{
// What the window's two pop-ups (the preset list and the settings panel) share: each
// covers the whole window, shows a panel inside it and tracks the row or step under the
// mouse.

// Sets `hover` to `under`, repainting the pop-up only when it changed.
inline void updateHover (juce::Component& popup, int& hover, int under)
{
    if (under == hover)
        return;
    hover = under;
    popup.repaint();
}

// Hides a shown pop-up and reports its closing, once.
inline void closePopUp (juce::Component& popup, const std::function<void()>& onClose)
{
    if (! popup.isVisible())
        return;
    popup.setVisible (false);
    if (onClose)
        onClose();
}

// A click that missed every row: inside the panel it is dead space, beyond it the pop-up
// hides and reports closing, once.
inline void closeIfOutside (juce::Component& popup, juce::Rectangle<int> panel, juce::Point<float> click,
                            const std::function<void()>& onClose)
{
    if (! panel.toFloat().contains (click))
        closePopUp (popup, onClose);
}
} // namespace plumo::ui
