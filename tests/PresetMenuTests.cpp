#include "ComponentTestSupport.h"

#include "core/Presets.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PresetMenu.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace plumo::ui;

namespace
{
const juce::Rectangle<int> designListArea { 24, 54, 712, 194 };

// The presets of family `family`, in table order.
std::vector<int> presetsOf (const std::string& family)
{
    std::vector<int> indices;
    const auto& presets = getPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].family == family)
            indices.push_back ((int) i);
    return indices;
}

// The menu as the editor holds it: over the whole 760 x 512 design, open.
struct OpenMenu
{
    OpenMenu()
    {
        menu.setBounds (0, 0, 760, 512);
        menu.setListArea (designListArea);
        menu.setVisible (true);
        menu.onPick = [this] (int i) { picks.push_back (i); };
        menu.onClose = [this] { ++closes; };
    }

    PresetMenu menu;
    std::vector<int> picks;
    int closes = 0;
};
} // namespace

// ---------------------------------------------------------------------------------------
// Menu layout

TEST (PresetMenu, eightColumnsOfSixNamesFillTheDesignListArea)
{
    OpenMenu m;
    const auto& families = getPresetFamilies();
    ASSERT_EQ (families.size(), 8u);
    EXPECT_FLOAT_EQ (m.menu.getColumnWidth(), 86.5f);

    const auto& items = m.menu.getItems();
    ASSERT_EQ (items.size(), getPresets().size());
    for (size_t f = 0; f < families.size(); ++f)
    {
        const auto column = presetsOf (families[f]);
        ASSERT_EQ (column.size(), 6u) << families[f];
        for (size_t row = 0; row < column.size(); ++row)
        {
            const auto item = items[(size_t) column[row]];
            EXPECT_FLOAT_EQ (item.getX(), 24.0f + 10.0f + 86.5f * (float) f);
            EXPECT_FLOAT_EQ (item.getWidth(), 86.5f);
            EXPECT_FLOAT_EQ (item.getY() - 54.0f, 40.0f + 24.0f * (float) row) << families[f] << " row " << row;
            EXPECT_FLOAT_EQ (item.getHeight(), 24.0f);
        }
        EXPECT_FLOAT_EQ (items[(size_t) column.back()].getBottom() - 54.0f, 184.0f);
    }
}

TEST (PresetMenu, aNameTooWideForItsColumnShrinksEveryName)
{
    PresetMenu menu;
    float widestAt16 = 0.0f;
    for (const auto& p : getPresets())
        widestAt16 = std::max (widestAt16, textWidth (narrowFont (16.0f), juce::String (p.name)));

    // Columns far too narrow for 16-pixel names: the widest one fits with 9 pixels a side.
    menu.setListArea ({ 0, 0, 400, 194 });
    ASSERT_LT (menu.getColumnWidth() - 18.0f, widestAt16);
    EXPECT_LT (menu.getTextSize(), 16.0f);
    float widest = 0.0f;
    for (const auto& p : getPresets())
        widest = std::max (widest, textWidth (narrowFont (menu.getTextSize()), juce::String (p.name)));
    EXPECT_NEAR (widest, menu.getColumnWidth() - 18.0f, 0.5f);

    // Wide columns never grow the names beyond 16.
    menu.setListArea ({ 0, 0, 2400, 194 });
    EXPECT_FLOAT_EQ (menu.getTextSize(), 16.0f);
}

TEST (PresetMenu, hitTestTakesLeftAndTopEdgesButNotRightAndBottom)
{
    OpenMenu m;
    const auto& families = getPresetFamilies();
    const auto first = presetsOf (families[0]);
    const auto second = presetsOf (families[1]);
    const auto last = presetsOf (families.back());
    const auto item = m.menu.getItems()[(size_t) first[0]];

    EXPECT_EQ (m.menu.presetAt (item.getTopLeft()), first[0]);
    EXPECT_EQ (m.menu.presetAt ({ item.getRight(), item.getY() }), second[0]);   // the next column's left edge
    EXPECT_EQ (m.menu.presetAt ({ item.getX(), item.getBottom() }), first[1]);   // the next row's top edge
    EXPECT_EQ (m.menu.presetAt ({ item.getX() - 0.01f, item.getY() }), -1);       // in the panel's margin
    EXPECT_EQ (m.menu.presetAt ({ item.getX(), item.getY() - 0.01f }), -1);       // under the headers

    const auto corner = m.menu.getItems()[(size_t) last.back()];
    EXPECT_EQ (m.menu.presetAt ({ corner.getRight() - 0.01f, corner.getBottom() - 0.01f }), last.back());
    EXPECT_EQ (m.menu.presetAt (corner.getBottomRight()), -1);
    EXPECT_EQ (m.menu.presetAt ({ corner.getX(), corner.getBottom() }), -1);
}

// ---------------------------------------------------------------------------------------
// Menu mouse

TEST (PresetMenu, clickingTheCurrentPresetPicksItWithoutARepaint)
{
    OpenMenu m;
    m.menu.current = 7;
    test::RepaintCounter repaints (m.menu);

    test::click (m.menu, m.menu.getItems()[7].getCentre());
    EXPECT_EQ (m.picks, std::vector<int> { 7 });
    EXPECT_EQ (repaints.count(), 0);

    // Another preset moves the mark, repaints and stays open for the next try.
    test::click (m.menu, m.menu.getItems()[12].getCentre());
    EXPECT_EQ (m.picks, (std::vector<int> { 7, 12 }));
    EXPECT_EQ (m.menu.current, 12);
    EXPECT_EQ (repaints.count(), 1);
    EXPECT_TRUE (m.menu.isVisible());
    EXPECT_EQ (m.closes, 0);
}

TEST (PresetMenu, clicksOnTheMarginOrAHeaderDoNothing)
{
    OpenMenu m;
    const float columnLeft = 24.0f + 10.0f;
    const juce::Point<float> deadSpots[] = {
        { 26.0f, 60.0f },                         // the panel's left margin
        { columnLeft + 20.0f, 54.0f + 20.0f },    // the first family's name
        { columnLeft + 86.5f * 3.0f + 30.0f, 54.0f + 34.5f }, // a header's rule
        { 730.0f, 150.0f },                       // the right margin
        { 200.0f, 54.0f + 190.0f },               // below the last row
    };
    for (auto spot : deadSpots)
        test::click (m.menu, spot);

    EXPECT_TRUE (m.picks.empty());
    EXPECT_EQ (m.closes, 0);
    EXPECT_TRUE (m.menu.isVisible());
}

TEST (PresetMenu, aClickOutsideThePanelClosesItOnce)
{
    OpenMenu m;
    test::click (m.menu, { 300.0f, 400.0f });
    EXPECT_FALSE (m.menu.isVisible());
    EXPECT_EQ (m.closes, 1);
    EXPECT_TRUE (m.picks.empty());

    // A closed menu does not report closing again.
    test::click (m.menu, { 5.0f, 5.0f });
    EXPECT_EQ (m.closes, 1);
}

TEST (PresetMenu, hoverFollowsTheMouseAndRepaintsOnlyOnAChange)
{
    OpenMenu m;
    test::RepaintCounter repaints (m.menu);
    const auto item = m.menu.getItems()[3];

    m.menu.mouseMove (test::mouseAt (m.menu, item.getCentre()));
    m.menu.mouseMove (test::mouseAt (m.menu, item.getCentre().translated (5.0f, 2.0f)));
    EXPECT_EQ (m.menu.hover, 3);
    EXPECT_EQ (repaints.count(), 1);

    m.menu.mouseExit (test::mouseAt (m.menu, { 0.0f, 0.0f }));
    m.menu.mouseExit (test::mouseAt (m.menu, { 0.0f, 0.0f }));
    EXPECT_EQ (m.menu.hover, -1);
    EXPECT_EQ (repaints.count(), 2);
}

TEST (PresetMenu, theCurrentPresetCarriesTheAccentMarker)
{
    OpenMenu m;
    const auto column = presetsOf (getPresetFamilies()[0]);
    m.menu.current = column[2];
    const auto image = test::render (m.menu);

    // The marker: 2 x 8 at the row's left, halfway down. The first column sits on whole pixels.
    const auto item = m.menu.getItems()[(size_t) column[2]].toNearestInt();
    EXPECT_EQ (image.getPixelAt (item.getX() + 3, item.getY() + 9), accent());
    EXPECT_NE (image.getPixelAt (item.getX() + 3, item.getY() + 24 + 9), accent());
    // The current name is in the accent, the others in dimmed text.
    EXPECT_TRUE (test::nearColour (test::brightestPixel (test::render (m.menu, 3.0f, test::windowBackdrop),
                                                         (item.withTrimmedLeft (9) * 3)), accent()));
}
