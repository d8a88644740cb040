/*
 * Draws a keyboard-focus outline over one control at a time and steps focus through a fixed list
 * of controls. showAround stores the control, picks the outline's shape and places the ring; paint
 * later draws from that stored state. The focus order is filtered afresh on every query, so
 * controls that are hidden or disabled drop out and the two ends of the list join up.
 */
#include "ui/FocusRing.h"

#include "ui/Look.h"
#include "ui/Palette.h"

#include <algorithm>

namespace plumo::ui
{
namespace
{
constexpr float margin = 3.0f;    // between a control's edge and the ring
constexpr float thickness = 1.5f;
} // namespace

FocusRing::FocusRing()
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
}

void FocusRing::showAround (juce::Component* newTarget)
{
    target = newTarget;
    if (newTarget == nullptr)
    {
        setVisible (false);
        return;
    }
    round = dynamic_cast<juce::Slider*> (newTarget) != nullptr || newTarget->getName() == "settings";
    // The bounds are copied once, in the coordinates of the target's parent, so the ring must
    // share that parent and be shown again after the target moves. The 5 pixels each side are the
    // margin plus the 2 that paint takes off.
    setBounds (newTarget->getBounds().expanded ((int) margin + 2));
    setVisible (true);
    repaint();
}

void FocusRing::paint (juce::Graphics& g)
{
    if (target == nullptr)
        return;
    const auto inner = getLocalBounds().toFloat().reduced (2.0f);
    g.setColour (accent());
    if (! round)
    {
        g.drawRoundedRectangle (inner.reduced (0.5f * thickness), 4.0f, thickness);
        return;
    }
    // A knob's ring sits just outside its drawn circle; the gear's around its teeth.
    const auto* knob = dynamic_cast<juce::Slider*> (target.getComponent());
    // Undoes the rest of the expansion, giving back the control's own size for the circle.
    const auto area = inner.reduced (margin);
    const auto circle = knob != nullptr ? knobCircle (area, knob->getProperties().contains ("small"))
                                        : KnobCircle { area.getCentre(), 0.5f * juce::jmin (area.getWidth(), area.getHeight()) };
    const float r = circle.radius + 0.5f * margin + 1.0f;
    g.drawEllipse (circle.centre.x - r, circle.centre.y - r, 2.0f * r, 2.0f * r, thickness);
}

//==============================================================================
std::vector<juce::Component*> FixedFocusOrder::getAllComponents (juce::Component*)
{
    auto all = order();
    all.erase (std::remove_if (all.begin(), all.end(),
                               [] (juce::Component* c) { return c == nullptr || ! c->isVisible() || ! c->isEnabled(); }),
               all.end());
    return all;
}

juce::Component* FixedFocusOrder::getDefaultComponent (juce::Component* parent)
{
    const auto all = getAllComponents (parent);
    return all.empty() ? nullptr : all.front();
}

juce::Component* FixedFocusOrder::step (juce::Component* current, int direction)
{
    const auto all = getAllComponents (nullptr);
    if (all.empty())
        return nullptr;
    const auto found = std::find (all.begin(), all.end(), current);
    // A component outside the list enters at the first entry going forward, at the last going
    // back.
    if (found == all.end())
        return direction > 0 ? all.front() : all.back();
    const auto n = (long) all.size();
    // Adding n keeps the remainder from going negative: with 4 entries, back from 0 gives (0 - 1 +
    // 4) % 4 = 3.
    const auto index = ((found - all.begin()) + direction + n) % n;
    return all[(size_t) index];
}

juce::Component* FixedFocusOrder::getNextComponent (juce::Component* current)
{
    return step (current, 1);
}

juce::Component* FixedFocusOrder::getPreviousComponent (juce::Component* current)
{
    return step (current, -1);
}
} // namespace plumo::ui
