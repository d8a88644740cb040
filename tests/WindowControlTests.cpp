#include "ComponentTestSupport.h"
#include "EditorProbe.h"
#include "TestSupport.h"

#include "core/PlumoProcessor.h"
#include "core/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

using plumo::upd::Updater;

namespace
{
using Mods = juce::ModifierKeys;
const Mods shift { Mods::shiftModifier };
const Mods left { Mods::leftButtonModifier };
const Mods right { Mods::rightButtonModifier };

// Counts the change gestures and value changes a parameter reports to its host.
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    explicit GestureCount (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCount() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }

    juce::AudioProcessorParameter& param;
    int begun = 0, ended = 0, changes = 0;
};

#if JUCE_LINUX
// A bare test display has no window manager, so some of the property names the framework
// gives a new window do not exist there and the display refuses them; Xlib's default
// answer to that ends the program. The window works without those properties, so such
// refusals are let pass while the tests run.
int letPass (void*, void*)
{
    return 0;
}

void tolerateBareDisplay()
{
    static void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (x11 != nullptr)
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set (letPass);
}
#else
void tolerateBareDisplay() {}
#endif

// A real window on the screen (the test display), driven as the system drives it: mouse
// events and key presses enter through the window's peer, which finds the component under
// the mouse and the one with the keyboard focus.
struct WindowFixture : testing::Test
{
    void SetUp() override
    {
        settingsFile().removeValue ("uiScale");
        editor = std::make_unique<PlumoEditor> (processor, std::make_shared<Updater> (Updater::Settings { "", 10, 100 }));
        tolerateBareDisplay();
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        test::runMessages (30);
        ASSERT_NE (editor->getPeer(), nullptr);
    }

    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = {};
        editor.reset();
        settingsFile().removeValue ("uiScale");
    }

    // One mouse event at a design point, with the keys and buttons in `mods` held. Events are
    // a second apart, so no two presses ever count as a double-click.
    void mouse (juce::Point<float> design, Mods mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        time += 1000;
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, design * editor->getScale(),
                                             mods, juce::MouseInputSource::defaultPressure, 0.0f, time);
    }

    // A press at `from`, a drag to `to` and the release, all with `keys` held.
    void drag (juce::Point<float> from, juce::Point<float> to, Mods keys = {})
    {
        mouse (from, keys);
        mouse (from, keys.withFlags (Mods::leftButtonModifier));
        mouse (to, keys.withFlags (Mods::leftButtonModifier));
        mouse (to, keys);
    }

    void clickAt (juce::Point<float> design, Mods button = left)
    {
        mouse (design, {});
        mouse (design, button);
        mouse (design, {});
    }

    bool press (const juce::KeyPress& key) { return editor->getPeer()->handleKeyPress (key); }

    // Types `text` into the focused value field and presses `key` there.
    void type (const juce::String& text, int key)
    {
        auto& field = EditorProbe::valueField (*editor);
        ASSERT_TRUE (field.isVisible());
        ASSERT_TRUE (field.hasKeyboardFocus (true));
        field.setText (text, false);
        press (juce::KeyPress (key));
        test::runMessages (10);
    }

    float value (const char* id) { return test::parameterValue (processor, id); }
    void set (const char* id, float v) { test::setParameter (processor, id, v); }
    juce::Point<float> centreOf (const juce::Component& c) { return c.getBounds().getCentre().toFloat(); }

    PlumoProcessor processor;
    std::unique_ptr<PlumoEditor> editor;
    juce::int64 time = 100000;
};

//==============================================================================
struct FineDragCase
{
    const char* knob;
    const char* parameter;
    float distance; // design pixels to the right
    bool shifted;
    float change;   // in the parameter's units
};

class KnobDrag : public WindowFixture, public testing::WithParamInterface<FineDragCase>
{
};

TEST_P (KnobDrag, movesByTheDistanceOverTheSensitivityAndShiftIsTenTimesFiner)
{
    const auto& c = GetParam();
    auto& knob = EditorProbe::knob (*editor, c.knob);
    const float before = value (c.parameter);
    GestureCount gestures (*processor.parameters.getParameter (c.parameter));
    const auto from = centreOf (knob);
    drag (from, from + juce::Point<float> (c.distance, 0.0f), c.shifted ? shift : Mods());
    EXPECT_NEAR (value (c.parameter) - before, c.change, 1e-4f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
}

INSTANTIATE_TEST_SUITE_P (Knobs, KnobDrag,
                          testing::Values (FineDragCase { "air", "air", 220.0f, true, 0.1f },
                                           FineDragCase { "air", "air", 22.0f, false, 0.1f },
                                           FineDragCase { "tone", "tone", -110.0f, true, -0.1f }, // a range of 2
                                           FineDragCase { "grain", "grain", 220.0f, true, 0.1f },
                                           FineDragCase { "crunch", "crunch", 180.0f, true, 0.1f }, // small: 180 px
                                           FineDragCase { "range", "range", -90.0f, true, -0.05f }));

TEST_F (WindowFixture, shiftPressedMidDragSlowsTheRestWithoutAJump)
{
    auto& knob = EditorProbe::knob (*editor, "air");
    const auto from = centreOf (knob);
    mouse (from, {});
    mouse (from, left);
    mouse (from + juce::Point<float> (11.0f, 0.0f), left); // +0.05
    mouse (from + juce::Point<float> (11.0f, 0.0f), left.withFlags (Mods::shiftModifier));
    mouse (from + juce::Point<float> (121.0f, 0.0f), left.withFlags (Mods::shiftModifier)); // +0.05
    mouse (from + juce::Point<float> (121.0f, 0.0f), {});
    EXPECT_NEAR (value ("air"), 0.6f, 1e-4f);
}

TEST_F (WindowFixture, theWheelWithShiftIsTenTimesFiner)
{
    auto& knob = EditorProbe::knob (*editor, "air");
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.2f;
    const auto at = centreOf (knob) * editor->getScale();
    auto* peer = editor->getPeer();
    mouse (centreOf (knob), {});

    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, time += 1000, wheel);
    const float coarse = value ("air") - 0.5f;
    juce::ModifierKeys::currentModifiers = shift;
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, time += 1000, wheel);
    const float fine = value ("air") - 0.5f - coarse;
    EXPECT_GT (coarse, 0.01f);
    EXPECT_NEAR (fine, coarse * 0.1f, 1e-4f);
}

// A press on a large knob's ring where a small knob's square overlaps it belongs to the
// large knob; inside its own circle the small knob still takes it.
struct OverlapCase
{
    juce::Point<float> design;
    const char* moves;
    const char* staysPut;
};

class OverlappingKnobs : public WindowFixture, public testing::WithParamInterface<OverlapCase>
{
};

TEST_P (OverlappingKnobs, aPressGoesToTheKnobWhoseCircleHoldsIt)
{
    const auto& c = GetParam();
    const float other = value (c.staysPut);
    const float before = value (c.moves);
    drag (c.design, c.design + juce::Point<float> (0.0f, -20.0f));
    EXPECT_GT (std::abs (value (c.moves) - before), 0.05f);
    EXPECT_FLOAT_EQ (value (c.staysPut), other);
}

INSTANTIATE_TEST_SUITE_P (Rings, OverlappingKnobs,
                          testing::Values (OverlapCase { { 252.0f, 400.0f }, "air", "crunch" },    // air's ring in crunch's square
                                           OverlapCase { { 390.0f, 350.0f }, "tone", "range" },    // tone's ring in range's square
                                           OverlapCase { { 272.0f, 420.0f }, "crunch", "air" },    // crunch's own centre
                                           OverlapCase { { 368.0f, 328.0f }, "range", "tone" }));

//==============================================================================
// The value printed under the air knob, the tone knob and beside the range knob.
const juce::Point<float> airValue { 210.0f, 465.0f };
const juce::Point<float> toneValue { 430.0f, 465.0f };

TEST_F (WindowFixture, aTypedValueIsAppliedAsOneGesture)
{
    GestureCount gestures (*processor.parameters.getParameter ("air"));
    clickAt (airValue);
    auto& field = EditorProbe::valueField (*editor);
    ASSERT_TRUE (field.isVisible());
    EXPECT_EQ (field.getText(), "50");
    type ("42", juce::KeyPress::returnKey);
    EXPECT_FLOAT_EQ (value ("air"), 0.42f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    EXPECT_EQ (gestures.changes, 1);
    EXPECT_FALSE (field.isVisible());
}

struct TypedCase
{
    juce::Point<float> at;
    const char* parameter;
    const char* typed;
    float expected;
};

class TypedValues : public WindowFixture, public testing::WithParamInterface<TypedCase>
{
};

TEST_P (TypedValues, takeTheCaptionsNumbersClampAndIgnoreWhatIsNoNumber)
{
    const auto& c = GetParam();
    clickAt (c.at);
    type (c.typed, juce::KeyPress::returnKey);
    EXPECT_NEAR (value (c.parameter), c.expected, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (Texts, TypedValues,
                          testing::Values (TypedCase { airValue, "air", "abc", 0.5f },
                                           TypedCase { airValue, "air", "", 0.5f },
                                           TypedCase { airValue, "air", "12.5%", 0.125f },
                                           TypedCase { airValue, "air", "250", 1.0f },
                                           TypedCase { toneValue, "tone", "+25", 0.25f },
                                           TypedCase { toneValue, "tone", "-30", -0.3f },
                                           TypedCase { toneValue, "tone", "+150", 1.0f },
                                           TypedCase { toneValue, "tone", "1-2", 0.0f },
                                           TypedCase { { 330.0f, 338.0f }, "range", "-60", 0.2f },
                                           TypedCase { { 320.0f, 430.0f }, "crunch", "7", 0.07f }));

TEST_F (WindowFixture, escapeOrAClickElsewhereCancelsTheField)
{
    auto& field = EditorProbe::valueField (*editor);
    clickAt (airValue);
    type ("42", juce::KeyPress::escapeKey);
    EXPECT_FALSE (field.isVisible());
    EXPECT_FLOAT_EQ (value ("air"), 0.5f);

    clickAt (toneValue);
    ASSERT_TRUE (field.isVisible());
    field.setText ("+40", false);
    clickAt ({ 60.0f, 460.0f }); // empty canvas
    EXPECT_FALSE (field.isVisible());
    EXPECT_FLOAT_EQ (value ("tone"), 0.0f);
}

//==============================================================================
TEST_F (WindowFixture, aRightClickWithoutAHostMenuShowsTheWindowsOwnAndResets)
{
    ASSERT_EQ (editor->getHostContext(), nullptr);
    set ("air", 0.8f);
    auto& menu = EditorProbe::parameterMenu (*editor);
    const auto knob = centreOf (EditorProbe::knob (*editor, "air"));
    clickAt (knob, right);
    ASSERT_TRUE (menu.isVisible());
    EXPECT_FLOAT_EQ (value ("air"), 0.8f); // the right button drags nothing
    ASSERT_EQ (menu.getItems().size(), 2);
    EXPECT_EQ (menu.getItems()[0], "reset to default");
    EXPECT_EQ (menu.getItems()[1], juce::String (juce::CharPointer_UTF8 ("enter value\xe2\x80\xa6")));

    GestureCount gestures (*processor.parameters.getParameter ("air"));
    clickAt (editor->getLocalPoint (&menu, menu.itemBounds (0).getCentre()).toFloat() / editor->getScale());
    EXPECT_FALSE (menu.isVisible());
    EXPECT_FLOAT_EQ (value ("air"), 0.5f);
    EXPECT_EQ (gestures.begun, 1);
}

TEST_F (WindowFixture, aKeysOwnMenuEntersAValueByItsName)
{
    auto& vinyl = EditorProbe::grainKey (*editor, 2);
    auto& menu = EditorProbe::parameterMenu (*editor);
    clickAt (centreOf (vinyl), right);
    ASSERT_TRUE (menu.isVisible());
    EXPECT_EQ (processor.getGrainType(), 0); // the right button presses no key
    clickAt (editor->getLocalPoint (&menu, menu.itemBounds (1).getCentre()).toFloat() / editor->getScale());
    auto& field = EditorProbe::valueField (*editor);
    ASSERT_TRUE (field.isVisible());
    EXPECT_EQ (field.getText(), "tape");
    type ("cloud", juce::KeyPress::returnKey);
    EXPECT_EQ (processor.getGrainType(), 3);

    clickAt (centreOf (vinyl), right);
    clickAt (editor->getLocalPoint (&menu, menu.itemBounds (1).getCentre()).toFloat() / editor->getScale());
    type ("vinylx", juce::KeyPress::returnKey);
    EXPECT_EQ (processor.getGrainType(), 3);
}

TEST (ValueFieldNumbers, acceptOnlyWhatReadsAsANumber)
{
    using plumo::ui::ValueField;
    EXPECT_EQ (ValueField::parseNumber ("42"), 42.0);
    EXPECT_EQ (ValueField::parseNumber (" +25 "), 25.0);
    EXPECT_EQ (ValueField::parseNumber ("-30"), -30.0);
    EXPECT_EQ (ValueField::parseNumber ("12,5 %"), 12.5);
    EXPECT_EQ (ValueField::parseNumber (".5"), 0.5);
    for (const char* bad : { "", "abc", "+", "-", ".", "4 2", "1-2", "1e3", "--3", "%" })
        EXPECT_FALSE (ValueField::parseNumber (bad).has_value()) << bad;
}
} // namespace
