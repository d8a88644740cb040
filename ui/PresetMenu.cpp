/*
 * Keeps one rectangle per preset name and uses it for drawing, for the mouse and for the arrow
 * keys, so what is seen and what is hit agree. setListArea() fills these rectangles and has to run
 * before a name can be drawn or hit. Mouse movement and arrow keys only move the highlight; a
 * click, Return and an item's press action all go through pick(), which moves the mark and reports
 * the index.
 */
#include "ui/PresetMenu.h"

#include "ui/Accessibility.h"

#include "core/Presets.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Popup.h"

namespace plumo::ui
{
namespace
{
constexpr float margin = 10.0f;     // between the panel's edge and the first and last column
constexpr float headerSpace = 40.0f; // family name and its rule above the first name
constexpr float rowHeight = 24.0f;
constexpr float namePadding = 9.0f; // each side of the widest name in its column
constexpr float largestName = 16.0f;
} // namespace

PresetMenu::PresetMenu()
{
    // The painted list is kept as an image, so a new value in current or hover shows only after a
    // repaint().
    setBufferedToImage (true);
    setWantsKeyboardFocus (true);
    // The names are reachable one by one, in the order of the table.
    setFocusContainerType (FocusContainerType::focusContainer);
    const auto& presets = getPresets();
    for (size_t p = 0; p < presets.size(); ++p)
    {
        auto name = std::make_unique<AccessibleItem>();
        Accessible::Ptr d = new Accessible();
        d->title = juce::String (presetDisplayText (presets[p]));
        d->role = juce::AccessibilityRole::listItem;
        // The index is captured by value, so each item keeps its own after the loop has moved on.
        d->press = [this, p] { pick ((int) p); };
        d->checked = [this, p] { return current == (int) p; };
        describe (*name, d);
        // Counting starts at 1 because JUCE reads 0 as no explicit order.
        name->setExplicitFocusOrder ((int) p + 1);
        addAndMakeVisible (*name);
        names.push_back (std::move (name));
    }
    Accessible::Ptr list = new Accessible();
    list->title = "presets";
    list->role = juce::AccessibilityRole::list;
    describe (*this, list);
}

void PresetMenu::setListArea (juce::Rectangle<int> area)
{
    listArea = area;
    const auto& families = getPresetFamilies();
    const auto& presets = getPresets();
    columnWidth = ((float) area.getWidth() - 2.0f * margin) / (float) families.size();

    // A preset whose family is not listed keeps an empty row that can never be hit.
    items.assign (presets.size(), {});
    // Names are measured at the largest size and scaled in proportion at the end. A column 80 wide
    // leaves 80 - 18 = 62 for a name; if the widest measures 80, the size becomes 62 * 16 / 80 =
    // 12.4.
    const auto nameFont = narrowFont (largestName);
    // Starts at 1 so the division below stays defined when no name is measured.
    float widest = 1.0f;
    for (size_t family = 0; family < families.size(); ++family)
    {
        // Restarts for each family, so a column has no gaps even if the table mixes families: its
        // third preset sits 2 * 24 = 48 below its first.
        float offset = 0.0f;
        for (size_t p = 0; p < presets.size(); ++p)
        {
            if (presets[p].family != families[family])
                continue;
            items[p] = { (float) area.getX() + margin + (float) family * columnWidth,
                         (float) area.getY() + headerSpace + offset, columnWidth, rowHeight };
            offset += rowHeight;
            widest = juce::jmax (widest, textWidth (nameFont, juce::String (presets[p].name)));
        }
    }
    for (size_t p = 0; p < names.size() && p < items.size(); ++p)
        names[p]->setBounds (items[p].toNearestInt());

    // One size for every name, shrunk until the widest fits its column.
    textSize = juce::jmin (largestName, (columnWidth - 2.0f * namePadding) * largestName / widest);
    repaint();
}

int PresetMenu::presetAt (juce::Point<float> point) const
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].contains (point))
            return (int) i;
    return -1;
}

void PresetMenu::paint (juce::Graphics& g)
{
    drawPanel (g, listArea.toFloat(), 4.0f);

    const auto& families = getPresetFamilies();
    const float top = (float) listArea.getY();
    g.setFont (narrowFont (14.0f));
    for (size_t i = 0; i < families.size(); ++i)
    {
        const float x = (float) listArea.getX() + margin + (float) i * columnWidth + namePadding;
        const float width = columnWidth - 2.0f * namePadding;
        g.setColour (Palette::textDim);
        g.drawText (juce::String (families[i]), juce::Rectangle<float> (x, top + 10.0f, width, 22.0f),
                    juce::Justification::centredLeft, false);
        g.setColour (Palette::edge);
        g.fillRect (juce::Rectangle<float> (x, top + 34.0f, width, 1.0f));
    }

    const auto& presets = getPresets();
    g.setFont (narrowFont (textSize));
    // Both sizes are checked because items is empty until setListArea() has run.
    for (size_t p = 0; p < items.size() && p < presets.size(); ++p)
    {
        const auto item = items[p];
        const bool hovered = (int) p == hover;
        if (hovered)
        {
            g.setColour (Palette::light.withAlpha ((juce::uint8) 15));
            g.fillRoundedRectangle (item.getX() + 3.0f, item.getY() + 1.0f, juce::jmax (0.0f, item.getWidth() - 6.0f),
                                    juce::jmax (0.0f, item.getHeight() - 2.0f), 3.0f);
        }

        // The accent colour set for the bar stays in force for the name, so the current preset
        // keeps it even while highlighted.
        if ((int) p == current)
        {
            g.setColour (accent());
            g.fillRect (juce::Rectangle<float> (item.getX() + 3.0f, item.getY() + item.getHeight() / 2.0f - 4.0f, 2.0f, 8.0f));
        }
        else
        {
            g.setColour (hovered ? Palette::text : Palette::text.withAlpha ((juce::uint8) 184));
        }

        g.drawText (juce::String (presets[p].name),
                    juce::Rectangle<float> (item.getX() + namePadding, item.getY(),
                                            juce::jmax (0.0f, item.getWidth() - namePadding - 4.0f), item.getHeight()),
                    juce::Justification::centredLeft, false);
    }
}

void PresetMenu::mouseMove (const juce::MouseEvent& e)
{
    updateHover (*this, hover, presetAt (e.position));
}

void PresetMenu::mouseExit (const juce::MouseEvent&)
{
    updateHover (*this, hover, -1);
}

void PresetMenu::mouseDown (const juce::MouseEvent& e)
{
    // The list stays open after a pick, so several presets can be tried in a row.
    const int picked = presetAt (e.position);
    if (picked < 0)
        closeIfOutside (*this, listArea, e.position, onClose);
    else
        pick (picked);
}

// A pick of the preset already marked is reported too, but without a repaint. current changes
// before onPick runs, so the callback already sees the new mark.
void PresetMenu::pick (int index)
{
    if (index != current)
    {
        current = index;
        repaint();
    }
    if (onPick)
        onPick (index);
}

// Steps a whole column or row from the centre of the starting row and asks presetAt() what lies
// there. Going right from a third row finds nothing if the next column holds two names, so the
// result is the starting preset. Aiming at centres leaves half a row of slack against rounding.
int PresetMenu::presetBeside (int from, int dx, int dy) const
{
    // The clamp keeps current within the rows and gives 0 for an empty list.
    if (from < 0 || from >= (int) items.size())
        return juce::jlimit (0, juce::jmax (0, (int) items.size() - 1), current);
    // The neighbour is found where it is drawn, so the keys follow the columns as laid out.
    const auto centre = items[(size_t) from].getCentre() + juce::Point<float> ((float) dx * columnWidth, (float) dy * rowHeight);
    const int beside = presetAt (centre);
    return beside >= 0 ? beside : from;
}

// With nothing highlighted, the first arrow press only lights the current preset; the next one
// moves. An arrow at an edge still counts as handled, while Return with no highlight does not, so
// JUCE can offer it to the parent.
bool PresetMenu::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const int dx = code == juce::KeyPress::leftKey ? -1 : code == juce::KeyPress::rightKey ? 1 : 0;
    const int dy = code == juce::KeyPress::upKey ? -1 : code == juce::KeyPress::downKey ? 1 : 0;
    if (dx != 0 || dy != 0)
        updateHover (*this, hover, hover < 0 ? presetBeside (-1, 0, 0) : presetBeside (hover, dx, dy));
    else if (code == juce::KeyPress::returnKey && hover >= 0)
        pick (hover);
    else if (code == juce::KeyPress::escapeKey)
        closePopUp (*this, onClose);
    else
        return false;
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> PresetMenu::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::list);
}
} // namespace plumo::ui
