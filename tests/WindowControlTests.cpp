/*
 * Drives a plug-in editor in a real window through its peer with mouse, wheel and key events, then
 * compares the processor's parameters, the keyboard focus, the pop-ups and the accessibility tree
 * with expected results. WindowFixture owns the processor and the editor for one test, and its
 * helpers build clicks, drags and typed values out of single events on one rising clock.
 * Parameterised suites derive from the fixture and take their cases from tables. EditorProbe hands
 * out the window's inner controls, GestureCount listens as a host would, and runMessages lets
 * queued work finish before a check.
 */
#include "ComponentTestSupport.h"
#include "EditorProbe.h"
#include "TestSupport.h"

#include "core/PlumoProcessor.h"
#include "core/Presets.h"
#include "ui/Palette.h"
#include "core/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

using plumo::upd::Updater;

namespace
{
using Mods = juce::ModifierKeys;
// Each constant holds a single flag, and withFlags adds more: left.withFlags (Mods::shiftModifier)
// is a held left button with Shift down.
const Mods shift { Mods::shiftModifier };
const Mods left { Mods::leftButtonModifier };
const Mods right { Mods::rightButtonModifier };

// Counts the change gestures and value changes a parameter reports to its host.
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    // Counting starts here, so a test that prepares a value with set() creates the counter
    // afterwards, or that change would be counted too. The parameter is held by reference and must
    // outlive the counter, whose destructor unregisters it.
    explicit GestureCount (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCount() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    // The conditional picks the member itself, not a copy, so the += lands on begun or on ended. A
    // complete gesture adds one to each, and a begin without an end shows as unequal counts.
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
    // Xlib ignores what an error handler returns. Returning at all is what keeps the program
    // running.
    return 0;
}

void tolerateBareDisplay()
{
    // The static handle means one dlopen for the whole run, however many tests call this. It is
    // not closed, because the handler set below stays installed.
    static void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    // If the library or the symbol is not found, the handler is left as it was and the test
    // carries on. The setter works on the whole process, so letPass stays in force between tests
    // as well.
    if (x11 != nullptr)
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set (letPass);
}
#else
// The empty version lets SetUp make the call without a platform check of its own.
void tolerateBareDisplay() {}
#endif

// A real window on the screen (the test display), driven as the system drives it: mouse
// events and key presses enter through the window's peer, which finds the component under
// the mouse and the one with the keyboard focus.
struct WindowFixture : testing::Test
{
    // The order matters: the stored scale goes before the editor is built, and the error handler
    // is in place before addToDesktop creates the native window that can provoke the refusals.
    void SetUp() override
    {
        // A scale left in the settings by an earlier run would otherwise be there for this editor,
        // while several tests count on starting at 100%.
        settingsFile().removeValue ("uiScale");
        editor = std::make_unique<PlumoEditor> (processor, std::make_shared<Updater> (Updater::Settings { "", 10, 100 }));
        tolerateBareDisplay();
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        test::runMessages (30);
        // The helpers use the peer without a null check. A fatal failure in SetUp makes googletest
        // skip the test body, so none of them runs without a window; TearDown still does.
        ASSERT_NE (editor->getPeer(), nullptr);
    }

    void TearDown() override
    {
        // The modifier state is one static shared by the whole process. The wheel test, for one,
        // ends with Shift still set in it, which would leak into the next test.
        juce::ModifierKeys::currentModifiers = {};
        // The window goes first, while the processor it refers to is still alive. The setting is
        // removed after that, so a scale chosen during the test, such as 125%, does not reach the
        // next one.
        editor.reset();
        settingsFile().removeValue ("uiScale");
    }

    // One mouse event at a design point, with the keys and buttons in `mods` held. Events are
    // a second apart, so no two presses ever count as a double-click.
    void mouse (juce::Point<float> design, Mods mods)
    {
        // The modifiers go in twice: with the event itself, and in the static state for code that
        // asks for the current modifiers instead of reading the event.
        juce::ModifierKeys::currentModifiers = mods;
        time += 1000;
        // The peer wants window coordinates, so design points are multiplied by the scale. At
        // 125%, the point (210, 465) is sent as (262.5, 581.25).
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, design * editor->getScale(),
                                             mods, juce::MouseInputSource::defaultPressure, 0.0f, time);
    }

    // A press at `from`, a drag to `to` and the release, all with `keys` held.
    void drag (juce::Point<float> from, juce::Point<float> to, Mods keys = {})
    {
        // A move without a button comes first, so the component under the mouse is settled before
        // the press. The drag itself is a single jump to the end point, not a series of small
        // steps.
        mouse (from, keys);
        mouse (from, keys.withFlags (Mods::leftButtonModifier));
        mouse (to, keys.withFlags (Mods::leftButtonModifier));
        // The button is dropped but the keys stay held, so letting go of Shift cannot affect the
        // end of the drag.
        mouse (to, keys);
    }

    // Hover, press and release all happen at one point, so the click contains no movement that
    // could count as a drag. The last event carries no button, which is what makes it the release.
    void clickAt (juce::Point<float> design, Mods button = left)
    {
        mouse (design, {});
        mouse (design, button);
        mouse (design, {});
    }

    // The result tells whether something in the window used the key. False means the key is left
    // for the host, and several tests check exactly that.
    bool press (const juce::KeyPress& key) { return editor->getPeer()->handleKeyPress (key); }

    // Types `text` into the focused value field and presses `key` there.
    void type (const juce::String& text, int key)
    {
        // The window has one value field that serves the different parameters, so it has to be
        // open already, usually by a click on a printed value. These assertions only leave this
        // helper: after a failure the calling test goes on, already marked as failed.
        auto& field = EditorProbe::valueField (*editor);
        ASSERT_TRUE (field.isVisible());
        ASSERT_TRUE (field.hasKeyboardFocus (true));
        // The text is put in without a change notification, so whatever happens to the parameter
        // comes from the key pressed next.
        field.setText (text, false);
        press (juce::KeyPress (key));
        test::runMessages (10);
    }

    // The value is in the parameter's own units, not normalised: tone runs from -1 to 1, and
    // preset gives the index of the preset.
    float value (const char* id) { return test::parameterValue (processor, id); }
    void set (const char* id, float v) { test::setParameter (processor, id, v); }
    // getBounds is relative to the parent, so the result is a design point only for controls laid
    // out directly in design coordinates. Items inside a pop-up go through getLocalPoint instead.
    juce::Point<float> centreOf (const juce::Component& c) { return c.getBounds().getCentre().toFloat(); }

    // Declared before the editor so that it is destroyed after it, even if TearDown has not reset
    // the editor.
    PlumoProcessor processor;
    std::unique_ptr<PlumoEditor> editor;
    // Milliseconds, raised before each mouse or wheel event and not set back within a test.
    juce::int64 time = 100000;
};

//==============================================================================
struct FineDragCase
{
    // The control's name for EditorProbe and the parameter's identifier are separate fields,
    // although they are equal in the cases below.
    const char* knob;
    const char* parameter;
    float distance; // design pixels to the right
    bool shifted;
    float change;   // in the parameter's units
};

class KnobDrag : public WindowFixture, public testing::WithParamInterface<FineDragCase>
{
};

// The expected change is distance / sensitivity * range, and a tenth of that with Shift. Large
// knobs take 220 design pixels for their full range, small ones 180. The gesture counts show that
// the whole drag reaches the host as one begin and one end.
TEST_P (KnobDrag, movesByTheDistanceOverTheSensitivityAndShiftIsTenTimesFiner)
{
    const auto& c = GetParam();
    auto& knob = EditorProbe::knob (*editor, c.knob);
    // The start value is read, not assumed, so the cases hold whatever the parameter's default is,
    // as long as the drag does not run into an end of the range.
    const float before = value (c.parameter);
    GestureCount gestures (*processor.parameters.getParameter (c.parameter));
    const auto from = centreOf (knob);
    drag (from, from + juce::Point<float> (c.distance, 0.0f), c.shifted ? shift : Mods());
    EXPECT_NEAR (value (c.parameter) - before, c.change, 1e-4f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
}

// For air, 22 / 220 gives 0.1 without Shift, and 220 / 220 / 10 gives the same with it. For tone,
// -110 / 220 / 10 is -0.05 of the range, which is -0.1 in units over a range of 2. For range, a
// small knob, -90 / 180 / 10 gives -0.05.
INSTANTIATE_TEST_SUITE_P (Knobs, KnobDrag,
                          testing::Values (FineDragCase { "air", "air", 220.0f, true, 0.1f },
                                           FineDragCase { "air", "air", 22.0f, false, 0.1f },
                                           FineDragCase { "tone", "tone", -110.0f, true, -0.1f }, // a range of 2
                                           FineDragCase { "grain", "grain", 220.0f, true, 0.1f },
                                           FineDragCase { "crunch", "crunch", 180.0f, true, 0.1f }, // small: 180 px
                                           FineDragCase { "range", "range", -90.0f, true, -0.05f }));

// Starting from 0.5, 11 pixels at normal speed add 11 / 220 = 0.05, and the next 110 pixels with
// Shift add 110 / 220 / 10 = 0.05, which makes 0.6. If the finer rate were applied to the whole
// distance from the press, the result would be 0.5 + 121 / 2200 = 0.555.
TEST_F (WindowFixture, shiftPressedMidDragSlowsTheRestWithoutAJump)
{
    auto& knob = EditorProbe::knob (*editor, "air");
    const auto from = centreOf (knob);
    mouse (from, {});
    mouse (from, left);
    mouse (from + juce::Point<float> (11.0f, 0.0f), left); // +0.05
    // Shift goes down while the mouse stands still. This event must not change the value, since
    // only the movement after it counts at the finer rate.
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
    // The mouse is moved over the knob first, as it would be before a real wheel turn.
    mouse (centreOf (knob), {});

    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, time += 1000, wheel);
    const float coarse = value ("air") - 0.5f;
    // A wheel event has no modifier argument, so Shift can only reach the knob through the static
    // state.
    juce::ModifierKeys::currentModifiers = shift;
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, time += 1000, wheel);
    // The first turn's share is subtracted, leaving what the second turn added alone. Both turns
    // use the same deltaY, so the two numbers can be compared directly.
    const float fine = value ("air") - 0.5f - coarse;
    // Without this lower bound, a wheel that does nothing would pass the next check, because 0 is
    // a tenth of 0.
    EXPECT_GT (coarse, 0.01f);
    EXPECT_NEAR (fine, coarse * 0.1f, 1e-4f);
}

// A press on a large knob's ring where a small knob's square overlaps it belongs to the
// large knob; inside its own circle the small knob still takes it.
struct OverlapCase
{
    // The point where the press lands. The other two fields name the parameter that has to change
    // and the one that must keep its value.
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
    // Twenty pixels are enough for either size: 20 / 220 is about 0.09 and 20 / 180 about 0.11 of
    // the range, both above the 0.05 asked for below. The absolute value leaves the direction of
    // the movement open.
    drag (c.design, c.design + juce::Point<float> (0.0f, -20.0f));
    EXPECT_GT (std::abs (value (c.moves) - before), 0.05f);
    EXPECT_FLOAT_EQ (value (c.staysPut), other);
}

// Both overlaps are tried from both sides, so neither simple stacking order passes: a small knob
// that took its whole square would fail the first two cases, and a large knob lying on top would
// fail the last two.
INSTANTIATE_TEST_SUITE_P (Rings, OverlappingKnobs,
                          testing::Values (OverlapCase { { 252.0f, 400.0f }, "air", "crunch" },    // air's ring in crunch's square
                                           OverlapCase { { 390.0f, 350.0f }, "tone", "range" },    // tone's ring in range's square
                                           OverlapCase { { 272.0f, 420.0f }, "crunch", "air" },    // crunch's own centre
                                           OverlapCase { { 368.0f, 328.0f }, "range", "tone" }));

//==============================================================================
// The value printed under the air knob, the tone knob and beside the range knob.
const juce::Point<float> airValue { 210.0f, 465.0f };
const juce::Point<float> toneValue { 430.0f, 465.0f };

// The field opens with the number as printed, 50 for 0.5, and reads its input on the same scale,
// so 42 becomes 0.42. One change inside one gesture means the host sees a single step, with no
// intermediate values from the typing.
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
    // Entered exactly as a user would type it, signs and percent mark included.
    const char* typed;
    float expected;
};

class TypedValues : public WindowFixture, public testing::WithParamInterface<TypedCase>
{
};

// Input that is no number has to leave the default in place, which is 0.5 for air and 0 for tone.
// A number beyond the range is clamped instead of refused.
TEST_P (TypedValues, takeTheCaptionsNumbersClampAndIgnoreWhatIsNoNumber)
{
    const auto& c = GetParam();
    clickAt (c.at);
    type (c.typed, juce::KeyPress::returnKey);
    EXPECT_NEAR (value (c.parameter), c.expected, 1e-6f);
}

// 250 on air would be 2.5 and stops at 1, and +150 on tone stops at 1 as well. The text 1-2 is
// refused as a whole: reading just its leading 1 would give 0.01. On range, -60 has to give 0.2,
// so that field does not read plain percent as air's does.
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
    // A valid number is typed on purpose, so an unchanged 0.5 shows that Escape dropped it, not
    // that it could not be read.
    type ("42", juce::KeyPress::escapeKey);
    EXPECT_FALSE (field.isVisible());
    EXPECT_FLOAT_EQ (value ("air"), 0.5f);

    clickAt (toneValue);
    ASSERT_TRUE (field.isVisible());
    // The text is set directly, without a key press, so the click that follows is the only thing
    // that can close the field.
    field.setText ("+40", false);
    clickAt ({ 60.0f, 460.0f }); // empty canvas
    EXPECT_FALSE (field.isVisible());
    EXPECT_FLOAT_EQ (value ("tone"), 0.0f);
}

//==============================================================================
TEST_F (WindowFixture, aRightClickWithoutAHostMenuShowsTheWindowsOwnAndResets)
{
    // The window's own menu is the fallback, so the test first makes sure that no host context is
    // set.
    ASSERT_EQ (editor->getHostContext(), nullptr);
    // A value away from the default makes the reset visible: 0.8 has to become 0.5 again.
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
    // The item's centre is in the menu's coordinates. getLocalPoint turns it into window
    // coordinates, and the division by the scale turns those into the design point that clickAt
    // multiplies again.
    clickAt (editor->getLocalPoint (&menu, menu.itemBounds (0).getCentre()).toFloat() / editor->getScale());
    EXPECT_FALSE (menu.isVisible());
    EXPECT_FLOAT_EQ (value ("air"), 0.5f);
    EXPECT_EQ (gestures.begun, 1);
}

// What a host that has menus for parameters hands the window: it records where its menu was
// asked for and for which parameter. (The framework's own hosting offers no such menus.)
struct MenuHost : juce::AudioProcessorEditorHostContext
{
    struct Menu : juce::HostProvidedContextMenu
    {
        // The menu keeps a reference to the host that made it, so the host has to outlive it.
        explicit Menu (const MenuHost& h) : host (h) {}
        juce::PopupMenu getEquivalentPopupMenu() const override { return {}; }
        void showNativeMenu (juce::Point<int> at) const override { host.shownAt.push_back (at); }
        const MenuHost& host;
    };

    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter* p) const override
    {
        asked.push_back (p);
        return std::make_unique<Menu> (*this);
    }

    // The interface declares these calls const, so the records have to be mutable to be filled
    // from them.
    mutable std::vector<const juce::AudioProcessorParameter*> asked;
    mutable std::vector<juce::Point<int>> shownAt;
};

TEST_F (WindowFixture, aRightClickShowsTheHostsMenuForTheParameterWhereTheHostHasOne)
{
    MenuHost host;
    editor->setHostContext (&host);
    const auto knob = centreOf (EditorProbe::knob (*editor, "tone"));
    clickAt (knob, right);
    // A grain key stands for one choice of a shared parameter, so its menu must be asked for with
    // grainType. The last check shows that the right click did not also choose that grain.
    clickAt (centreOf (EditorProbe::grainKey (*editor, 1)), right);
    // The host is a local variable and is gone before TearDown destroys the editor, so the editor
    // must let go of the pointer first.
    editor->setHostContext (nullptr);

    ASSERT_EQ (host.asked.size(), 2u);
    EXPECT_EQ (host.asked[0], processor.parameters.getParameter ("tone"));
    EXPECT_EQ (host.asked[1], processor.parameters.getParameter ("grainType"));
    ASSERT_EQ (host.shownAt.size(), 2u);
    EXPECT_EQ (host.shownAt[0], knob.roundToInt()); // where the click was, in the window
    EXPECT_FALSE (EditorProbe::parameterMenu (*editor).isVisible());
    EXPECT_EQ (processor.getGrainType(), 0);
}

// The menu is opened on the vinyl key, index 2, but the typed name decides: cloud gives 3. A name
// that matches no choice, such as vinylx, leaves the 3 alone, so beginning like a valid name is
// not enough.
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

// Works on the parser alone, without a window. Spaces around the number, a leading sign, a decimal
// comma and a trailing percent mark are accepted. A space inside, a second sign, an exponent or a
// sign without digits makes the whole text invalid, and the result is then empty instead of 0.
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

//==============================================================================
// The keyboard: Tab's order, the keys of a focused knob, key or list, Escape, and what
// the window leaves to the host.
std::vector<juce::Component*> expectedOrder (PlumoEditor& e)
{
    // This is the one place where the Tab order is written down for the tests, so a control added
    // to the window's order has to be added here too. The pointers are valid only as long as the
    // editor is.
    return { &EditorProbe::prev (e), &EditorProbe::presetButton (e), &EditorProbe::next (e), &EditorProbe::gear (e),
             &EditorProbe::listenKey (e), &EditorProbe::knob (e, "air"), &EditorProbe::knob (e, "crunch"),
             &EditorProbe::knob (e, "range"), &EditorProbe::knob (e, "tone"), &EditorProbe::knob (e, "grain"),
             &EditorProbe::grainKey (e, 0), &EditorProbe::grainKey (e, 1), &EditorProbe::grainKey (e, 2),
             &EditorProbe::grainKey (e, 3) };
}

juce::Component* focused()
{
    return juce::Component::getCurrentlyFocusedComponent();
}

TEST_F (WindowFixture, tabFollowsTheLayoutAndStaysInTheWindow)
{
    // Fourteen stops are walked twice. The second round shows that Tab on the last grain key
    // returns to the first button instead of leaving the window.
    const auto order = expectedOrder (*editor);
    for (size_t round = 0; round < 2; ++round)
        for (size_t i = 0; i < order.size(); ++i)
        {
            ASSERT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey)));
            EXPECT_EQ (focused(), order[i]) << "tab " << i + 1 << ", round " << round + 1;
        }
    // The walk starts on the last stop, where the second round ended. Stopping at i == 1 keeps i -
    // 1 valid, since size_t cannot go below zero.
    for (size_t i = order.size() - 1; i > 0; --i)
    {
        press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
        EXPECT_EQ (focused(), order[i - 1]) << "shift-tab back to " << i - 1;
    }
}

// Tabs forward from the start of the order until `target` has the focus.
void tabTo (WindowFixture& w, juce::Component& target)
{
    // The order has 14 stops and wraps round, so 20 presses reach any of them from any other. The
    // limit ends the loop when the target cannot take the focus, and the assertion then reports
    // it.
    for (int i = 0; i < 20 && focused() != &target; ++i)
        w.press (juce::KeyPress (juce::KeyPress::tabKey));
    ASSERT_EQ (focused(), &target);
}

struct KnobKeyCase
{
    const char* knob;
    int key;
    Mods mods;
    float start, expected;
};

class KnobKeys : public WindowFixture, public testing::WithParamInterface<KnobKeyCase>
{
};

// An arrow moves the knob by 1% of its range, an arrow with Shift by 0.1% and a page key by 10%,
// while Home and End go to the two ends. The counter is created after set() and the tabbing, so it
// sees the key press alone.
TEST_P (KnobKeys, moveTheFocusedKnobByShareOfItsRangeAsOneGesture)
{
    const auto& c = GetParam();
    set (c.knob, c.start);
    tabTo (*this, EditorProbe::knob (*editor, c.knob));
    GestureCount gestures (*processor.parameters.getParameter (c.knob));
    EXPECT_TRUE (press (juce::KeyPress (c.key, c.mods, 0)));
    EXPECT_NEAR (value (c.knob), c.expected, 1e-5f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
}

// For tone, 1% of a range of 2 is 0.02. Page Down on air from 0.05 would reach -0.05 and has to
// stop at 0, still as one complete gesture.
INSTANTIATE_TEST_SUITE_P (Keys, KnobKeys,
                          testing::Values (KnobKeyCase { "air", juce::KeyPress::upKey, {}, 0.5f, 0.51f },
                                           KnobKeyCase { "air", juce::KeyPress::rightKey, {}, 0.5f, 0.51f },
                                           KnobKeyCase { "air", juce::KeyPress::downKey, {}, 0.5f, 0.49f },
                                           KnobKeyCase { "air", juce::KeyPress::leftKey, shift, 0.5f, 0.499f },
                                           KnobKeyCase { "air", juce::KeyPress::upKey, shift, 0.5f, 0.501f },
                                           KnobKeyCase { "air", juce::KeyPress::pageUpKey, {}, 0.5f, 0.6f },
                                           KnobKeyCase { "air", juce::KeyPress::pageDownKey, {}, 0.05f, 0.0f },
                                           KnobKeyCase { "air", juce::KeyPress::homeKey, {}, 0.5f, 0.0f },
                                           KnobKeyCase { "air", juce::KeyPress::endKey, {}, 0.5f, 1.0f },
                                           KnobKeyCase { "tone", juce::KeyPress::upKey, {}, 0.0f, 0.02f }, // range of 2
                                           KnobKeyCase { "tone", juce::KeyPress::homeKey, {}, 0.0f, -1.0f },
                                           KnobKeyCase { "crunch", juce::KeyPress::pageUpKey, {}, 0.0f, 0.1f }));

TEST_F (WindowFixture, returnPressesTheFocusedKeyAndButton)
{
    tabTo (*this, EditorProbe::grainKey (*editor, 2));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::returnKey)));
    test::runMessages (30);
    EXPECT_EQ (processor.getGrainType(), 2);

    // The listen key lies before the grain keys in the order, so tabTo gets there by wrapping
    // round the end.
    tabTo (*this, EditorProbe::listenKey (*editor));
    press (juce::KeyPress (juce::KeyPress::returnKey));
    test::runMessages (30);
    EXPECT_FLOAT_EQ (value ("listen"), 1.0f);

    tabTo (*this, EditorProbe::next (*editor));
    press (juce::KeyPress (juce::KeyPress::returnKey));
    test::runMessages (30);
    EXPECT_EQ (juce::roundToInt (value ("preset")), 1);
}

// The highlight is an index into the preset list, so it can be checked against both the preset's
// family, which is the column, and the item's y position, which is the row.
TEST_F (WindowFixture, theListsArrowsMoveThroughColumnsAndRowsAndReturnPicks)
{
    tabTo (*this, EditorProbe::presetButton (*editor));
    press (juce::KeyPress (juce::KeyPress::returnKey));
    test::runMessages (30);
    auto& menu = EditorProbe::menu (*editor);
    ASSERT_TRUE (menu.isVisible());
    ASSERT_EQ (focused(), &menu);

    const auto& presets = getPresets();
    press (juce::KeyPress (juce::KeyPress::downKey)); // the highlight starts on the current preset
    EXPECT_EQ (menu.hover, 0);
    press (juce::KeyPress (juce::KeyPress::downKey));
    press (juce::KeyPress (juce::KeyPress::rightKey));
    press (juce::KeyPress (juce::KeyPress::rightKey));
    // From index 1, the second row of the first column, two steps to the right have to keep the
    // row and reach the third family.
    const int hovered = menu.hover;
    ASSERT_GE (hovered, 0);
    EXPECT_EQ (presets[(size_t) hovered].family, getPresetFamilies()[2]); // the third column
    EXPECT_EQ (menu.getItems()[(size_t) hovered].getY(), menu.getItems()[1].getY()); // the second row
    press (juce::KeyPress (juce::KeyPress::upKey));
    press (juce::KeyPress (juce::KeyPress::upKey)); // stays in the first row
    press (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_EQ (menu.getItems()[(size_t) menu.hover].getY(), menu.getItems()[0].getY());
    EXPECT_EQ (presets[(size_t) menu.hover].family, getPresetFamilies()[1]);

    // Remembered before Return, so the parameter is compared with the item that was highlighted
    // when the key went down.
    const int pick = menu.hover;
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (juce::roundToInt (value ("preset")), pick);
    EXPECT_TRUE (menu.isVisible()); // several can be tried in a row
}

// Escape has to undo the whole opening: the pop-up is hidden, its button no longer shows as open
// or active, and for the list the focus is back on the button that opened it.
TEST_F (WindowFixture, escapeClosesEitherPopUpAndGivesTheFocusBack)
{
    auto& menu = EditorProbe::menu (*editor);
    auto& panel = EditorProbe::panel (*editor);
    tabTo (*this, EditorProbe::presetButton (*editor));
    press (juce::KeyPress (juce::KeyPress::returnKey));
    test::runMessages (30);
    ASSERT_TRUE (menu.isVisible());
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (menu.isVisible());
    EXPECT_FALSE (EditorProbe::presetButton (*editor).open);
    EXPECT_EQ (focused(), &EditorProbe::presetButton (*editor));

    tabTo (*this, EditorProbe::gear (*editor));
    press (juce::KeyPress (juce::KeyPress::returnKey));
    test::runMessages (30);
    ASSERT_TRUE (panel.isVisible());
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (EditorProbe::gear (*editor).active);

    // Opened with the mouse, the list closes with Escape too.
    clickAt (centreOf (EditorProbe::presetButton (*editor)));
    ASSERT_TRUE (menu.isVisible());
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (menu.isVisible());

    // With nothing open, Escape is the host's.
    EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::escapeKey)));
}

// The first arrow press only brings up the highlight on step 2, the 100% in use. The second moves
// it to step 3, and Return applies that as 125%. The rest of the test then runs at this scale, so
// it also covers clicks at a scale other than 1.
TEST_F (WindowFixture, theScaleStepsAndTheOwnMenuWorkFromTheKeyboard)
{
    tabTo (*this, EditorProbe::gear (*editor));
    press (juce::KeyPress (juce::KeyPress::returnKey));
    test::runMessages (30);
    auto& panel = EditorProbe::panel (*editor);
    ASSERT_TRUE (panel.isVisible());
    press (juce::KeyPress (juce::KeyPress::rightKey)); // the highlight starts on the scale in use
    EXPECT_EQ (panel.hover, 2);
    press (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FLOAT_EQ (editor->getScale(), 1.25f);
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (panel.isVisible());

    // The own menu takes the focus; Down twice and Return choose "enter value".
    auto& menu = EditorProbe::parameterMenu (*editor);
    clickAt (centreOf (EditorProbe::knob (*editor, "grain")), right);
    ASSERT_TRUE (menu.isVisible());
    ASSERT_EQ (focused(), &menu);
    // Here too the first press only brings up the highlight, on item 0, and the second moves it to
    // item 1.
    press (juce::KeyPress (juce::KeyPress::downKey));
    press (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (menu.hover, 1);
    press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (menu.isVisible());
    ASSERT_TRUE (EditorProbe::valueField (*editor).isVisible());
    type ("80", juce::KeyPress::returnKey);
    EXPECT_FLOAT_EQ (value ("grain"), 0.8f);
    EXPECT_EQ (focused(), &EditorProbe::knob (*editor, "grain")); // back where the menu came from
}

TEST_F (WindowFixture, spaceAndOtherUnusedKeysGoOnToTheHost)
{
    const auto order = expectedOrder (*editor);
    // Tried once before anything has been tabbed to, and then on each control in the order. Hosts
    // commonly use Space for play and stop, so no control may take it.
    EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
    for (auto* control : order)
    {
        tabTo (*this, *control);
        EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '))) << control->getName();
        EXPECT_FALSE (press (juce::KeyPress ('z', {}, 'z'))) << control->getName();
    }
    // A key could report false and still have acted. The unchanged listen and grain type rule that
    // out for the two kinds of key that Space might have pressed.
    EXPECT_FLOAT_EQ (value ("listen"), 0.0f);
    EXPECT_EQ (processor.getGrainType(), 0);

    clickAt (airValue); // even while a value is being typed
    EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ')));
}

// Pixels of the accent colour in the ring's place around the listen key.
int ringPixels (PlumoEditor& e)
{
    const auto shot = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    const auto key = EditorProbe::listenKey (e).getBounds();
    int count = 0;
    // Looks at the four pixel rows from 5 to 2 above the key's top edge and leaves out 8 pixels at
    // either end, which keeps the corners out of the count. The tolerance of 40 allows for blended
    // edges.
    for (int y = key.getY() - 5; y < key.getY() - 1; ++y)
        for (int x = key.getX() + 8; x < key.getRight() - 8; ++x)
            count += test::nearColour (shot.getPixelAt (x, y), plumo::ui::accent(), 40) ? 1 : 0;
    return count;
}

TEST_F (WindowFixture, theFocusRingShowsAfterTabAndNotAfterAClick)
{
    auto& listen = EditorProbe::listenKey (*editor);
    // The zero before tabbing shows that nothing else of this colour lies in the strip, so the
    // pixels counted afterwards belong to the ring.
    EXPECT_EQ (ringPixels (*editor), 0);
    tabTo (*this, listen);
    EXPECT_GT (ringPixels (*editor), 60);

    clickAt (centreOf (listen)); // the click focuses the key too, but shows no ring
    test::runMessages (30);
    EXPECT_EQ (focused(), &listen);
    EXPECT_EQ (ringPixels (*editor), 0);
}

//==============================================================================
// Assistive technology: the window's handler tree, walked as a screen reader walks it.
void collect (juce::AccessibilityHandler& handler, std::map<juce::String, juce::AccessibilityHandler*>& byTitle, int depth = 0)
{
    // Goes four levels below the root, depth 0 to 3. The map keeps one handler per title, and a
    // later one replaces an earlier one, so a title that is used twice cannot be looked up
    // reliably.
    for (auto* child : handler.getChildren())
    {
        byTitle[child->getTitle()] = child;
        if (depth < 3)
            collect (*child, byTitle, depth + 1);
    }
}

std::map<juce::String, juce::AccessibilityHandler*> handlersOf (PlumoEditor& e)
{
    // The pointers belong to the components. After a pop-up has opened, the map has to be built
    // again, because its items were not there to be found before.
    std::map<juce::String, juce::AccessibilityHandler*> byTitle;
    if (auto* root = e.getAccessibilityHandler())
        collect (*root, byTitle);
    return byTitle;
}

struct ReadCase
{
    // The title is the key into the map. The value is the full text that a screen reader gets,
    // parameter name included.
    const char* title;
    juce::AccessibilityRole role;
    const char* value;
};

TEST_F (WindowFixture, everyControlHasItsTitleRoleAndValueAsTheHostShowsIt)
{
    // Values away from the defaults show that the texts follow the parameters. Tone has to appear
    // in two places, at its own knob and at the air band, and each of the four grain keys has to
    // name vhs.
    set ("tone", 0.25f);
    set ("grainType", 1.0f);
    test::runMessages (30);
    using Role = juce::AccessibilityRole;
    const ReadCase cases[] = {
        { "previous preset", Role::button, "preset: air / air can" },
        { "preset", Role::button, "preset: air / air can" },
        { "next preset", Role::button, "preset: air / air can" },
        { "settings", Role::button, "ui scale: 100%" },
        { "air band", Role::slider, "tone: +25" },
        { "added", Role::staticText, "added: --, sub: none" },
        { "listen", Role::toggleButton, "listen: Off" },
        { "air", Role::slider, "air: 50" },
        { "sub crunch", Role::slider, "sub crunch: 0" },
        { "range", Role::slider, "range: 50" },
        { "tone", Role::slider, "tone: +25" },
        { "grain", Role::slider, "grain: 35" },
        { "tape", Role::radioButton, "grain type: vhs" },
        { "vhs", Role::radioButton, "grain type: vhs" },
        { "vinyl", Role::radioButton, "grain type: vhs" },
        { "cloud", Role::radioButton, "grain type: vhs" },
    };
    auto handlers = handlersOf (*editor);
    for (const auto& c : cases)
    {
        // Looking up a title that does not exist inserts a null pointer, so it has to be checked
        // before use.
        auto* h = handlers[c.title];
        ASSERT_NE (h, nullptr) << c.title;
        EXPECT_EQ (h->getRole(), c.role) << c.title;
        ASSERT_NE (h->getValueInterface(), nullptr) << c.title;
        EXPECT_EQ (h->getValueInterface()->getCurrentValueAsString(), c.value) << c.title;
        const bool isKnob = c.role == Role::slider;
        // The comparison works both ways: each control except the static text has to offer press,
        // and the static text must not.
        EXPECT_EQ (h->getActions().contains (juce::AccessibilityActionType::press), c.role != Role::staticText) << c.title;
        if (isKnob || juce::String (c.title) == "listen" || juce::String (c.title) == "vinyl")
            EXPECT_TRUE (h->getActions().contains (juce::AccessibilityActionType::showMenu)) << c.title;
    }
    // The four keys read out the same text, so the checked state is what tells which one is
    // chosen.
    EXPECT_TRUE (handlers["vhs"]->getCurrentState().isChecked());
    EXPECT_FALSE (handlers["tape"]->getCurrentState().isChecked());
}

TEST_F (WindowFixture, theHandlersActionsChangeTheParameters)
{
    auto handlers = handlersOf (*editor);
    GestureCount gestures (*processor.parameters.getParameter ("air"));
    handlers["air"]->getValueInterface()->setValue (0.7);
    EXPECT_FLOAT_EQ (value ("air"), 0.7f);
    // Checked straight away, because the next call on air adds a gesture of its own.
    EXPECT_EQ (gestures.begun, 1);
    handlers["air"]->getValueInterface()->setValueAsString ("42");
    EXPECT_FLOAT_EQ (value ("air"), 0.42f);
    handlers["tone"]->getValueInterface()->setValue (-3.0); // clamped
    EXPECT_FLOAT_EQ (value ("tone"), -1.0f);

    // The preset goes first and gets time to load. Since it sets a grain type itself, pressing
    // cloud before it would lose the choice checked below.
    handlers["next preset"]->getActions().invoke (juce::AccessibilityActionType::press);
    test::runMessages (30);
    EXPECT_EQ (juce::roundToInt (value ("preset")), 1); // which brings its own grain type
    EXPECT_TRUE (handlers["cloud"]->getActions().invoke (juce::AccessibilityActionType::press));
    handlers["listen"]->getActions().invoke (juce::AccessibilityActionType::press);
    test::runMessages (30);
    EXPECT_EQ (processor.getGrainType(), 3);
    EXPECT_FLOAT_EQ (value ("listen"), 1.0f);

    handlers["air"]->getActions().invoke (juce::AccessibilityActionType::showMenu);
    EXPECT_TRUE (EditorProbe::parameterMenu (*editor).isVisible());
    press (juce::KeyPress (juce::KeyPress::escapeKey));
}

TEST_F (WindowFixture, thePresetListAndTheScaleStepsAreReachable)
{
    auto handlers = handlersOf (*editor);
    handlers["preset"]->getActions().invoke (juce::AccessibilityActionType::showMenu);
    ASSERT_TRUE (EditorProbe::menu (*editor).isVisible());
    // The first map was made while the list was closed, so it is replaced before the items are
    // looked up.
    handlers = handlersOf (*editor);
    const auto& presets = getPresets();
    ASSERT_NE (handlers["presets"], nullptr);
    // Equal counts mean that the list's direct children are the presets alone, with no extra entry
    // for a family heading.
    EXPECT_EQ (handlers["presets"]->getChildren().size(), presets.size());
    for (const auto& p : presets)
    {
        auto* item = handlers[juce::String (presetDisplayText (p))];
        ASSERT_NE (item, nullptr) << presetDisplayText (p);
        EXPECT_EQ (item->getRole(), juce::AccessibilityRole::listItem);
    }
    EXPECT_TRUE (handlers["air / air can"]->getCurrentState().isChecked());
    // Pressing an item through its handler has to choose it just as a click does: item 9 of the
    // list sets the preset parameter to 9.
    handlers[juce::String (presetDisplayText (presets[9]))]->getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_EQ (juce::roundToInt (value ("preset")), 9);
    // Picking a preset leaves the list open, so it is closed here before the settings are opened.
    press (juce::KeyPress (juce::KeyPress::escapeKey));

    handlers["settings"]->getActions().invoke (juce::AccessibilityActionType::press);
    test::runMessages (30);
    ASSERT_TRUE (EditorProbe::panel (*editor).isVisible());
    handlers = handlersOf (*editor);
    ASSERT_NE (handlers["ui scale"], nullptr);
    // One child for each scale step. The step in use is marked as checked, and pressing another
    // one applies it at once.
    EXPECT_EQ (handlers["ui scale"]->getChildren().size(), 7u);
    EXPECT_TRUE (handlers["100%"]->getCurrentState().isChecked());
    handlers["125%"]->getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_FLOAT_EQ (editor->getScale(), 1.25f);
}
} // namespace
