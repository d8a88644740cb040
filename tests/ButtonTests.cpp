#include "ComponentTestSupport.h"

#include "core/PlumoProcessor.h"
#include "ui/Chevron.h"
#include "ui/GearButton.h"
#include "ui/Key.h"
#include "ui/Palette.h"
#include "ui/PresetButton.h"
#include "ui/UpdateChip.h"

#include <gtest/gtest.h>

using namespace plumo::ui;

// ---------------------------------------------------------------------------------------
// Buttons: which colour the label takes, and whether the face is pressed in

namespace
{
enum class Face { none, raised, pressed };

struct ButtonRow
{
    const char* name;
    std::function<std::unique_ptr<juce::Button>()> make;
    juce::Rectangle<int> bounds;
    juce::Button::ButtonState state;
    juce::Rectangle<int> labelArea; // where the label or icon is, in component pixels
    juce::Colour label;
    juce::Point<int> facePoint;     // a point of the face clear of the label
    Face face;
};

void PrintTo (const ButtonRow& row, std::ostream* os) { *os << row.name; }

// A raised face is lighter than the well colour; a pressed one is the well itself.
Face faceAt (const juce::Image& image, juce::Point<int> p)
{
    const auto c = image.getPixelAt (p.x, p.y);
    if (test::nearColour (c, Palette::well, 2))
        return Face::pressed;
    return c.getRed() > 18 ? Face::raised : Face::none;
}

std::string describe (juce::Colour c)
{
    return c.toDisplayString (true).toStdString();
}

class ButtonLook : public testing::TestWithParam<ButtonRow> {};
} // namespace

TEST_P (ButtonLook, labelColourAndFaceFollowTheState)
{
    const auto& row = GetParam();
    auto button = row.make();
    button->setBounds (row.bounds);
    button->setState (row.state);

    constexpr float scale = 3.0f;
    const auto image = test::render (*button, scale, test::windowBackdrop);
    const auto label = test::brightestPixel (image, row.labelArea * scale);
    EXPECT_TRUE (test::nearColour (label, row.label)) << describe (label) << " instead of " << describe (row.label);
    if (row.face != Face::none)
    {
        EXPECT_EQ (faceAt (image, row.facePoint * scale), row.face);
    }
}

namespace
{
std::unique_ptr<juce::Button> presetButton (bool open)
{
    auto b = std::make_unique<PresetButton>();
    b->familyText = "air";
    b->nameText = "pressurised";
    b->open = open;
    return b;
}

std::unique_ptr<juce::Button> chevron (bool previous)
{
    return std::make_unique<Chevron> (previous);
}

std::unique_ptr<juce::Button> key (bool lit, bool toggledOn)
{
    auto k = std::make_unique<Key> ("listen");
    k->lit = lit;
    k->setToggleState (toggledOn, juce::dontSendNotification);
    return k;
}

std::unique_ptr<juce::Button> gear (bool active)
{
    auto b = std::make_unique<GearButton>();
    b->active = active;
    return b;
}

std::unique_ptr<juce::Button> chip()
{
    auto b = std::make_unique<UpdateChip>();
    b->setButtonText ("update 1.2.0");
    return b;
}

const juce::Rectangle<int> presetBounds { 0, 0, 300, 36 };
const juce::Rectangle<int> keyBounds { 0, 0, 110, 26 };
const juce::Rectangle<int> keyLabel { 14, 2, 90, 20 }; // clear of the lit marker
const juce::Rectangle<int> gearBounds { 0, 0, 26, 26 };
const juce::Rectangle<int> chipBounds { 0, 0, 110, 36 };
const juce::Rectangle<int> chipLabel { 10, 8, 90, 20 };
const juce::Rectangle<int> chevronBounds { 0, 0, 34, 36 };
constexpr auto normal = juce::Button::buttonNormal;
constexpr auto over = juce::Button::buttonOver;
constexpr auto down = juce::Button::buttonDown;
} // namespace

INSTANTIATE_TEST_SUITE_P (Controls, ButtonLook, testing::Values (
    // The name is the brightest text: plain, or mint while hovered or while the list is open.
    ButtonRow { "presetButtonName", [] { return presetButton (false); }, presetBounds, normal, { 0, 3, 300, 30 }, Palette::text, {}, Face::none },
    ButtonRow { "presetButtonHovered", [] { return presetButton (false); }, presetBounds, over, { 0, 3, 300, 30 }, Palette::mint, {}, Face::none },
    ButtonRow { "presetButtonOpen", [] { return presetButton (true); }, presetBounds, normal, { 0, 3, 300, 30 }, Palette::mint, {}, Face::none },
    ButtonRow { "chevronIdle", [] { return chevron (true); }, chevronBounds, normal, { 8, 10, 18, 16 }, Palette::textDim, { 6, 28 }, Face::raised },
    ButtonRow { "chevronHovered", [] { return chevron (false); }, chevronBounds, over, { 8, 10, 18, 16 }, Palette::text, { 6, 28 }, Face::raised },
    ButtonRow { "chevronPressed", [] { return chevron (true); }, chevronBounds, down, { 8, 10, 18, 16 }, Palette::text, { 6, 28 }, Face::pressed },
    // A lit key looks pressed in and keeps the accent whatever the mouse does.
    ButtonRow { "keyIdle", [] { return key (false, false); }, keyBounds, normal, keyLabel, Palette::textDim, { 4, 20 }, Face::raised },
    ButtonRow { "keyHovered", [] { return key (false, false); }, keyBounds, over, keyLabel, Palette::text, { 4, 20 }, Face::raised },
    ButtonRow { "keyPressed", [] { return key (false, false); }, keyBounds, down, keyLabel, Palette::text, { 4, 20 }, Face::pressed },
    ButtonRow { "keyLit", [] { return key (true, false); }, keyBounds, normal, keyLabel, accent(), { 4, 20 }, Face::pressed },
    ButtonRow { "keyLitHovered", [] { return key (true, false); }, keyBounds, over, keyLabel, accent(), { 4, 20 }, Face::pressed },
    ButtonRow { "keyToggledOn", [] { return key (false, true); }, keyBounds, normal, keyLabel, accent(), { 4, 20 }, Face::pressed },
    ButtonRow { "gearIdle", [] { return gear (false); }, gearBounds, normal, gearBounds, Palette::textDim, {}, Face::none },
    ButtonRow { "gearHovered", [] { return gear (false); }, gearBounds, over, gearBounds, Palette::text, {}, Face::none },
    ButtonRow { "gearActive", [] { return gear (true); }, gearBounds, over, gearBounds, accent(), {}, Face::none },
    ButtonRow { "chipIdle", [] { return chip(); }, chipBounds, normal, chipLabel, accent(), { 4, 28 }, Face::raised },
    ButtonRow { "chipHovered", [] { return chip(); }, chipBounds, over, chipLabel, Palette::text, { 4, 28 }, Face::raised },
    ButtonRow { "chipPressed", [] { return chip(); }, chipBounds, down, chipLabel, Palette::text, { 4, 28 }, Face::pressed }),
    [] (const testing::TestParamInfo<ButtonRow>& row) { return std::string (row.param.name); });

TEST (Chevron, pointsTheWayItSteps)
{
    for (const bool previous : { true, false })
    {
        Chevron c (previous);
        c.setBounds (chevronBounds);
        const auto image = test::render (c, 3.0f, test::windowBackdrop);
        // Centre (17, 18): the tip lies 2.25 to the pointing side, the open end 2.25 to the other.
        const int tipX = previous ? 44 : 58, openX = previous ? 58 : 44;
        EXPECT_GT (test::brightestPixel (image, { tipX - 2, 52, 5, 5 }).getRed(), 100) << (previous ? "previous" : "next");
        EXPECT_LT (test::brightestPixel (image, { openX - 2, 52, 5, 5 }).getRed(), 60) << (previous ? "previous" : "next");
        EXPECT_EQ (c.getName(), previous ? "previous" : "next");
    }
}

// ---------------------------------------------------------------------------------------
// Keys

namespace
{
// The 2 x 8 accent marker at a lit key's left end.
bool showsLitMarker (Key& k)
{
    const auto image = test::render (k);
    return image.getPixelAt (8, 10) == accent() && image.getPixelAt (9, 15) == accent();
}
} // namespace

TEST (Key, theListenKeyLightsWhenItsParameterIsSwitchedFromTheHost)
{
    // Wired as the window wires it: the key flips its toggle state on a click and an
    // attachment carries that state to and from "listen".
    PlumoProcessor processor;
    Key listen ("listen");
    listen.setBounds (keyBounds);
    listen.setClickingTogglesState (true);
    auto* parameter = processor.parameters.getParameter ("listen");
    ASSERT_NE (parameter, nullptr);
    juce::ButtonParameterAttachment attachment (*parameter, listen, processor.parameters.undoManager);
    EXPECT_FALSE (showsLitMarker (listen));

    // The host's edit arrives on the message thread, as a host's edit controller sends it.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (1.0f);
    parameter->endChangeGesture();
    EXPECT_TRUE (listen.isLit());
    EXPECT_TRUE (showsLitMarker (listen));
    EXPECT_FALSE (listen.lit);

    parameter->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (listen.isLit());
    EXPECT_FALSE (showsLitMarker (listen));
}
