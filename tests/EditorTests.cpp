/*
 * Drives a PlumoEditor on a live processor with synthetic mouse events, clicks, hand-fed frame
 * times and parameter changes, then checks bounds, text, stored settings, log lines and pixels.
 * The fixture owns the processor but builds the window only in open(), so that a test can first
 * store a scale or set an environment variable. Clicks, and parameter changes from outside the
 * window, travel over the message loop, which has to run before their effect is checked. The
 * stored scale lives in a settings file that outlasts a test, so the fixture clears it before and
 * after.
 */
#include "LoopbackServer.h"
#include "ComponentTestSupport.h"
#include "EditorProbe.h"
#include "TestSupport.h"

#include "core/Presets.h"
#include "core/Settings.h"
#include "editor/PerfLog.h"
#include "editor/PlumoEditor.h"
#include "ui/Fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using plumo::upd::Updater;

namespace
{
// The tests run on the message thread themselves, so queued clicks and updates wait until this
// lets them through. Where one message leads to another, a test passes a longer time than the
// default.
void runMessageLoop (int milliseconds = 30)
{
    test::runMessages (milliseconds);
}

// A click as the framework delivers it: the button reacts on the message loop.
void click (juce::Button& b)
{
    b.triggerClick();
    runMessageLoop();
}

// A void value removes the key, which is how a test gets a window with nothing stored. The
// parameter is a var so that text can be stored where a number belongs.
void storeUiScale (const juce::var& value)
{
    if (value.isVoid())
        settingsFile().removeValue ("uiScale");
    else
        settingsFile().setValue ("uiScale", value);
}

// The parameter holds its index as a float, so it is rounded rather than cut off: 46.99999 has to
// read as 47.
int currentPreset (PlumoProcessor& p)
{
    return juce::roundToInt (test::parameterValue (p, "preset"));
}

// The processor and a real window on it, with an update check that never asks the network.
struct EditorFixture : testing::Test
{
    // An empty var is void, so this removes the key: a scale left behind by an interrupted run
    // cannot change the size the window opens at.
    void SetUp() override { storeUiScale ({}); }

    void open()
    {
        editor = std::make_unique<PlumoEditor> (processor, std::make_shared<Updater> (Updater::Settings { "", 10, 100 }));
    }

    // The window goes first, so that a scale stored while it was still open, or as it closes, is
    // cleared as well.
    void TearDown() override
    {
        editor.reset();
        storeUiScale ({});
    }

    // Declared before the editor, which works on it: members are destroyed in reverse order, so
    // the window goes before its processor even without TearDown().
    PlumoProcessor processor;
    std::unique_ptr<PlumoEditor> editor;
};
} // namespace

//==============================================================================
struct StoredScaleCase
{
    juce::var stored;
    int width, height;
    float scale;
};

// Two bases: the fixture already is a testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class EditorOpensAtTheStoredScale : public EditorFixture, public testing::WithParamInterface<StoredScaleCase>
{
};

TEST_P (EditorOpensAtTheStoredScale, withTheDesignScaledUniformly)
{
    storeUiScale (GetParam().stored);
    open();
    EXPECT_EQ (editor->getWidth(), GetParam().width);
    EXPECT_EQ (editor->getHeight(), GetParam().height);
    EXPECT_FLOAT_EQ (editor->getScale(), GetParam().scale);
    // The canvas keeps its layout in design units and is enlarged by its transform alone, so a
    // change of scale moves no child within it.
    EXPECT_EQ (EditorProbe::canvas (*editor).getTransform(), juce::AffineTransform::scale (editor->getScale()));
    EXPECT_FLOAT_EQ (EditorProbe::panel (*editor).shownScale, editor->getScale());
}

// The design is 760 x 512. Stored scales are held to 0.5 to 2: 3.0 opens as 2 and 0.2 as 0.5. With
// 1.3 the height is 512 x 1.3 = 665.6, rounded to 666. Text that is no number ends at the lower
// limit, not at the default of 1.
INSTANTIATE_TEST_SUITE_P (Sizes, EditorOpensAtTheStoredScale,
                          testing::Values (StoredScaleCase { juce::var(), 760, 512, 1.0f },
                                           StoredScaleCase { 3.0, 1520, 1024, 2.0f },
                                           StoredScaleCase { 0.2, 380, 256, 0.5f },
                                           StoredScaleCase { 1.3, 988, 666, 1.3f },
                                           StoredScaleCase { "big", 380, 256, 0.5f }));

TEST_F (EditorFixture, pickingAScaleStepResizesAndStoresIt)
{
    open();
    click (EditorProbe::gear (*editor));
    auto& panel = EditorProbe::panel (*editor);
    ASSERT_TRUE (panel.isVisible());
    // The panel acts on the press itself, so neither a release nor a run of the message loop is
    // needed before the checks. 760 x 1.25 = 950 and 512 x 1.25 = 640.
    panel.mouseDown (test::mouseAt (panel, panel.stepBounds (3).getCentre().toFloat())); // 125
    EXPECT_EQ (editor->getWidth(), 950);
    EXPECT_EQ (editor->getHeight(), 640);
    EXPECT_FLOAT_EQ (editor->getScale(), 1.25f);
    // The fallback 0.0 is no scale the window can have, so a missing key cannot pass for a stored
    // one.
    EXPECT_DOUBLE_EQ (settingsFile().getDoubleValue ("uiScale", 0.0), 1.25);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_FLOAT_EQ (panel.shownScale, 1.25f);
}

TEST_F (EditorFixture, aGripDragResizesAndStoresTheScaleWhenItEnds)
{
    open();
    auto& grip = EditorProbe::grip (*editor, 2);
    EXPECT_EQ (grip.getBounds(), juce::Rectangle<int> (744, 496, 16, 16));
    const juce::Point<float> start (8.0f, 8.0f);
    grip.mouseDown (test::mouseAt (grip, start));
    // The drag goes 140 to the right and 0 down: 760 + 140 = 900. The height follows the design's
    // shape, 512 x 900 / 760 = 606.3, rounded to 606.
    grip.mouseDrag (test::mouseAt (grip, start + juce::Point<float> (140.0f, 0.0f), start)); // proposes 900
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 606);
    // The scale is the smaller of the two ratios: 900 / 760 = 1.18421 and 606 / 512 = 1.18359375.
    // Taking the larger would push the design's last row past the rounded height.
    EXPECT_FLOAT_EQ (editor->getScale(), 1.18359375f);
    EXPECT_DOUBLE_EQ (settingsFile().getDoubleValue ("uiScale", 0.0), 0.0); // not yet stored
    grip.mouseUp (test::mouseAt (grip, start + juce::Point<float> (140.0f, 0.0f), start));
    EXPECT_DOUBLE_EQ (settingsFile().getDoubleValue ("uiScale", 0.0), 1.18359375);

    // The grips stay in window pixels at every scale.
    EXPECT_EQ (EditorProbe::grip (*editor, 0).getBounds(), juce::Rectangle<int> (894, 0, 6, 590));
    // In the 900 x 606 window the bottom strip is 6 high, so it starts at 606 - 6 = 600, and it
    // stops at 900 - 16 = 884, where the corner grip begins. The strips and the corner therefore
    // do not overlap.
    EXPECT_EQ (EditorProbe::grip (*editor, 1).getBounds(), juce::Rectangle<int> (0, 600, 884, 6));
    EXPECT_EQ (grip.getBounds(), juce::Rectangle<int> (884, 590, 16, 16));
}

TEST_F (EditorFixture, aHostForcingAnotherShapeGetsTheSmallerScaleFromTheTopLeft)
{
    open();
    editor->setSize (1000, 700);
    const float s = editor->getScale();
    // 1000 / 760 = 1.316 is smaller than 700 / 512 = 1.367, so the width decides and the whole
    // design still fits.
    EXPECT_FLOAT_EQ (s, 1000.0f / 760.0f);
    EXPECT_EQ (EditorProbe::canvas (*editor).getTransform(), juce::AffineTransform::scale (s));

    // The design ends at 512 x s; the backdrop fills the rest of the window.
    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (shot.getHeight(), 700);
    // The design ends at 512 x 1.316 = 673.7, so row 695 lies below it and shows only what the
    // window itself paints.
    const auto below = shot.getPixelAt (500, 695);
    EXPECT_LT (std::abs ((int) below.getRed() - 0x11), 24);
    EXPECT_LT (std::abs ((int) below.getBlue() - 0x1a), 24);
    // The design's corner stays at the window's: no offset, only the scale.
    EXPECT_EQ (EditorProbe::canvas (*editor).getPosition(), juce::Point<int> (0, 0));
}

//==============================================================================
TEST_F (EditorFixture, placesEveryControlOnTheDesign)
{
    open();
    auto& e = *editor;
    // Bounds are relative to the parent: design units for what sits on the canvas, window pixels
    // for the canvas and the grips. At scale 1 the two are the same, so one table serves both.
    const std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> layout = {
        { &EditorProbe::canvas (e), { 0, 0, 760, 512 } },
        { &EditorProbe::presetButton (e), { 230, 14, 300, 36 } },
        { &EditorProbe::prev (e), { 192, 14, 34, 36 } },
        { &EditorProbe::next (e), { 534, 14, 34, 36 } },
        { &EditorProbe::gear (e), { 710, 19, 26, 26 } },
        { &EditorProbe::chip (e), { 592, 14, 110, 36 } },
        { &EditorProbe::field (e), { 24, 62, 712, 238 } },
        { &EditorProbe::knob (e, "air"), { 152, 316, 116, 116 } },
        { &EditorProbe::knob (e, "range"), { 345, 305, 46, 46 } },
        { &EditorProbe::knob (e, "crunch"), { 249, 397, 46, 46 } },
        { &EditorProbe::knob (e, "tone"), { 372, 316, 116, 116 } },
        { &EditorProbe::knob (e, "grain"), { 516, 316, 116, 116 } },
        { &EditorProbe::readout (e), { 24, 316, 110, 70 } },
        { &EditorProbe::listenKey (e), { 24, 406, 110, 26 } },
        { &EditorProbe::grainKey (e, 0), { 644, 316, 84, 26 } },
        { &EditorProbe::grainKey (e, 1), { 644, 346, 84, 26 } },
        { &EditorProbe::grainKey (e, 2), { 644, 376, 84, 26 } },
        { &EditorProbe::grainKey (e, 3), { 644, 406, 84, 26 } },
        { &EditorProbe::menu (e), { 0, 0, 760, 512 } },
        { &EditorProbe::panel (e), { 0, 0, 760, 512 } },
        { &EditorProbe::grip (e, 0), { 754, 0, 6, 496 } },
        { &EditorProbe::grip (e, 1), { 0, 506, 744, 6 } },
        { &EditorProbe::grip (e, 2), { 744, 496, 16, 16 } },
    };
    for (const auto& [component, bounds] : layout)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName() << " " << component->getBounds().toString();

    // The menu component covers the whole design although its list is smaller; that is how it
    // receives the click beside the list that closes it.
    EXPECT_EQ (EditorProbe::menu (e).getListArea(), juce::Rectangle<int> (24, 54, 712, 194));
    EXPECT_EQ (EditorProbe::panel (e).box, juce::Rectangle<int> (450, 54, 286, 96));
    EXPECT_FALSE (EditorProbe::menu (e).isVisible());
    EXPECT_FALSE (EditorProbe::panel (e).isVisible());
    EXPECT_FALSE (EditorProbe::chip (e).isVisible());
    // The parent decides what scales: the keys sit on the canvas and grow with its transform,
    // while the grip sits on the window and keeps its size in pixels.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (EditorProbe::grainKey (e, k).getParentComponent(), &EditorProbe::canvas (e));
    EXPECT_EQ (EditorProbe::grip (e, 2).getParentComponent(), editor.get());
}

TEST_F (EditorFixture, setsTheKnobsUpAsTheirParametersWant)
{
    open();
    // reset is in the parameter's own units, not 0 to 1. left says that the caption stands to the
    // left of the knob.
    struct Knob { const char* name; double reset; bool bipolar, small, left; int sensitivity; };
    const Knob knobs[] = { { "air", 0.5, false, false, false, 220 },
                           { "tone", 0.0, true, false, false, 220 },
                           { "grain", 0.35, false, false, false, 220 },
                           { "range", 0.5, true, true, true, 180 },
                           { "crunch", 0.0, false, true, false, 180 } };
    for (const auto& k : knobs)
    {
        auto& knob = EditorProbe::knob (*editor, k.name);
        SCOPED_TRACE (k.name);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        // 1.25 pi to 2.75 pi, clockwise from the top: a sweep of 270 degrees with the gap at the
        // bottom.
        EXPECT_FLOAT_EQ (knob.getRotaryParameters().startAngleRadians, 3.9269907f);
        EXPECT_FLOAT_EQ (knob.getRotaryParameters().endAngleRadians, 8.6393795f);
        EXPECT_TRUE (knob.getRotaryParameters().stopAtEnd);
        EXPECT_EQ (knob.getMouseDragSensitivity(), k.sensitivity);
        EXPECT_TRUE (knob.isDoubleClickReturnEnabled());
        EXPECT_DOUBLE_EQ (knob.getDoubleClickReturnValue(), k.reset);
        // These properties work as flags: being present is what counts, so a knob without the
        // feature must not carry the property at all, not even as false.
        EXPECT_EQ (knob.getProperties().contains ("bipolar"), k.bipolar);
        EXPECT_EQ (knob.getProperties().contains ("small"), k.small);
        EXPECT_EQ (knob.getProperties().contains ("captionLeft"), k.left);
        // The reset value is the parameter's default.
        auto* param = processor.parameters.getParameter (k.name);
        // getDefaultValue() is normalised to 0 to 1, so it is converted to the parameter's units
        // before it is compared. The tolerance takes up float rounding.
        EXPECT_NEAR (param->convertFrom0to1 (param->getDefaultValue()), k.reset, 1e-6);
    }
}

TEST_F (EditorFixture, captionAreasSitUnderOrBesideTheirKnobs)
{
    open();
    // A large knob's caption starts 2 below it and is 20 wider on each side: air gives x = 152 -
    // 20 = 132 and y = 316 + 116 + 2 = 434. A small knob's caption stands 1 beside it, centred on
    // its height: range ends at 276 + 68 = 344, next to the knob at 345, and y = 305 + (46 - 38) /
    // 2 = 309.
    const std::vector<std::pair<const char*, juce::Rectangle<int>>> areas = {
        { "air", { 132, 434, 156, 40 } },   { "tone", { 352, 434, 156, 40 } },
        { "grain", { 496, 434, 156, 40 } }, { "range", { 276, 309, 68, 38 } },
        { "crunch", { 296, 401, 68, 38 } },
    };
    for (const auto& [name, area] : areas)
        EXPECT_EQ (PlumoEditor::captionArea (EditorProbe::knob (*editor, name)), area) << name;
}

//==============================================================================
TEST_F (EditorFixture, theChevronsWrapAtBothEnds)
{
    open();
    processor.selectPreset (0);
    click (EditorProbe::prev (*editor));
    // The presets are numbered 0 to 47, so one step back from 0 lands on the last, and the next
    // step forward returns to 0.
    EXPECT_EQ (currentPreset (processor), 47);
    click (EditorProbe::next (*editor));
    EXPECT_EQ (currentPreset (processor), 0);
    click (EditorProbe::next (*editor));
    EXPECT_EQ (currentPreset (processor), 1);
}

TEST_F (EditorFixture, thePresetButtonTogglesTheMenuAndItsMark)
{
    open();
    auto& menu = EditorProbe::menu (*editor);
    auto& button = EditorProbe::presetButton (*editor);
    processor.selectPreset (9);
    click (button);
    EXPECT_TRUE (menu.isVisible());
    EXPECT_TRUE (button.open);
    // The menu learns the current preset by the time it opens, although the preset was chosen
    // while it was hidden. A hover of -1 means that no item is under the mouse.
    EXPECT_EQ (menu.current, 9);
    EXPECT_EQ (menu.hover, -1);
    click (button);
    EXPECT_FALSE (menu.isVisible());
    EXPECT_FALSE (button.open);
}

TEST_F (EditorFixture, atMostOnePopUpIsOpen)
{
    open();
    auto& menu = EditorProbe::menu (*editor);
    auto& panel = EditorProbe::panel (*editor);
    click (EditorProbe::presetButton (*editor));
    ASSERT_TRUE (menu.isVisible());

    // Opening one pop-up has to close the other and also clear the mark on its button; otherwise
    // the button would claim a menu that is gone.
    click (EditorProbe::gear (*editor));
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (EditorProbe::gear (*editor).active);
    EXPECT_FALSE (menu.isVisible());
    EXPECT_FALSE (EditorProbe::presetButton (*editor).open);

    click (EditorProbe::presetButton (*editor));
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (EditorProbe::gear (*editor).active);
    EXPECT_TRUE (menu.isVisible());

    click (EditorProbe::gear (*editor));
    // The second click closes the panel and must not bring back the menu that the panel had
    // replaced.
    click (EditorProbe::gear (*editor));
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (menu.isVisible());
    EXPECT_FALSE (EditorProbe::gear (*editor).active);
}

TEST_F (EditorFixture, aPickInTheMenuSelectsThePresetAndKeepsTheMenuOpen)
{
    open();
    auto& menu = EditorProbe::menu (*editor);
    click (EditorProbe::presetButton (*editor));
    const int pick = findPresetByName ("ghost choir");
    // Stops the test for a name that is not in the list, before the result is used as an index.
    ASSERT_GE (pick, 0);
    menu.mouseDown (test::mouseAt (menu, menu.getItems()[(size_t) pick].getCentre()));
    // No message loop ran since the press: the pick takes effect within mouseDown(), and the grain
    // type has changed along with the preset.
    EXPECT_EQ (currentPreset (processor), pick);
    EXPECT_EQ (processor.getGrainType(), getPresets()[(size_t) pick].grainType);
    EXPECT_TRUE (menu.isVisible());
    EXPECT_EQ (menu.current, pick);
    EXPECT_EQ (EditorProbe::presetButton (*editor).nameText, "ghost choir");

    // A click outside the panel closes it and clears the button's mark.
    menu.mouseDown (test::mouseAt (menu, { 5.0f, 505.0f }));
    EXPECT_FALSE (menu.isVisible());
    EXPECT_FALSE (EditorProbe::presetButton (*editor).open);
}

namespace
{
// Counts the gestures and values a host would see for one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction, so it has to go before the parameter does. In the
    // test it is a local, while the processor belongs to the fixture.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0, changes = 0;
};
} // namespace

TEST_F (EditorFixture, aGrainKeySetsTheGrainTypeInOneGestureAndLightsOnlyFromTheParameter)
{
    open();
    auto* grainType = processor.parameters.getParameter ("grainType");
    GestureCounter host (*grainType);
    click (EditorProbe::grainKey (*editor, 2));
    EXPECT_EQ (processor.getGrainType(), 2);
    // One begin and one end make the click a single step for the host. The number of value changes
    // is left open, because a listener may hear of the same click more than once.
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
    EXPECT_GE (host.changes, 1);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (EditorProbe::grainKey (*editor, k).lit, k == 2) << k;

    // A change from another thread lights its key once the message thread hears of it.
    std::thread ([grainType] { grainType->setValueNotifyingHost (grainType->convertTo0to1 (1.0f)); }).join();
    // The parameter has changed by now, since the thread was joined, but key 2 has to stay lit:
    // components belong to the message thread, which has not yet had its turn.
    EXPECT_TRUE (EditorProbe::grainKey (*editor, 2).lit);
    runMessageLoop();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (EditorProbe::grainKey (*editor, k).lit, k == 1) << k;
}

TEST_F (EditorFixture, hostAutomationOfThePresetUpdatesTheWindowWithoutAClick)
{
    open();
    const int target = findPresetByName ("spray"); // a cloud preset
    ASSERT_GE (target, 0);
    const auto& preset = getPresets()[(size_t) target];
    auto* param = processor.parameters.getParameter ("preset");
    // The change comes in as from a host, a normalised value inside a gesture, so the parameter is
    // the only way for the window to learn of it.
    param->beginChangeGesture();
    param->setValueNotifyingHost (param->convertTo0to1 ((float) target));
    param->endChangeGesture();
    runMessageLoop (200); // the processor's grain-type follow-up runs on the message loop
    EXPECT_EQ (EditorProbe::presetButton (*editor).familyText, juce::String (preset.family));
    EXPECT_EQ (EditorProbe::presetButton (*editor).nameText, juce::String (preset.name));
    EXPECT_EQ (EditorProbe::menu (*editor).current, target);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (EditorProbe::grainKey (*editor, k).lit, k == preset.grainType) << k;
}

TEST_F (EditorFixture, theListenKeyFollowsAndSetsItsParameter)
{
    open();
    auto& key = EditorProbe::listenKey (*editor);
    click (key);
    EXPECT_EQ (test::parameterValue (processor, "listen"), 1.0f);
    // The other direction: the parameter is changed from outside, and the key has to follow
    // without being clicked.
    test::setParameter (processor, "listen", 0.0f);
    runMessageLoop();
    EXPECT_FALSE (key.getToggleState());
}

//==============================================================================
TEST_F (EditorFixture, framesCloserThan13MsAreDroppedAndTheRestMeasureFromTheLastTaken)
{
    open();
    // The first frame has no predecessor to measure from; it is taken and sets the reference for
    // the next.
    editor->frameCallback (10.0);
    EXPECT_DOUBLE_EQ (EditorProbe::lastFrameTime (*editor), 10.0);

    // 144 Hz: every other frame is dropped, the others report two frame intervals.
    const double period = 1.0 / 144.0;
    int accepted = 0;
    double last = 10.0;
    // One interval is 6.9 ms, under the limit, so that frame is dropped and leaves lastFrameTime
    // alone. The next one is 13.9 ms from the last taken frame and gets in. If dropped frames
    // moved the reference, the gap would stay at 6.9 ms and no further frame would be taken.
    for (int i = 1; i <= 40; ++i)
    {
        const double t = 10.0 + i * period;
        editor->frameCallback (t);
        if (EditorProbe::lastFrameTime (*editor) != last)
        {
            ++accepted;
            EXPECT_NEAR (EditorProbe::lastFrameTime (*editor) - last, 2.0 * period, 1e-9);
            EXPECT_NEAR (2.0 * period, 0.0139, 0.0001);
            last = EditorProbe::lastFrameTime (*editor);
        }
    }
    EXPECT_EQ (accepted, 20);
}

TEST_F (EditorFixture, aPauseIsReportedWhole)
{
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    // Both variables are set before open(), so that the window finds logging switched on and the
    // log lands in this test's own folder.
    const test::ScopedEnvironment tmp ("TMPDIR", folder.getFile().getFullPathName().toRawUTF8());
    const test::ScopedEnvironment perf ("PLUMO_PERF", "1");
    open();
    editor->frameCallback (5.0);
    editor->frameCallback (5.5);
    // The frame-time log saw both frames: the first as 1/60 s, the second as the pause.
    for (int i = 1; i <= 100; ++i)
        editor->frameCallback (5.5 + i / 60.0);
    const auto lines = juce::StringArray::fromLines (PlumoEditor::perfLogFile().loadFileAsString().trimEnd());
    // The frames cover 1/60 + 0.5 + 100/60 s, about 2.18 s: enough for one line at two seconds and
    // too little for a second. A pause cut short to a normal frame would leave about 1.7 s and no
    // line.
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("worst gap 500.0 ms")) << lines[0];
    folder.getFile().deleteRecursively();
}

TEST_F (EditorFixture, anUpdateResultSetsTheChipAndItsHintOnTheNextFrame)
{
    juce::TemporaryFile folder;
    const auto home = folder.getFile();
    home.createDirectory();
    const test::ScopedEnvironment config ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8());
    test::LoopbackServer server ({ 200, "{\"version\": \"1.2.0\", \"url\": \"http://zintu.audio/plumo/1.2\", \"notes\": \"\"}" });
    auto updater = std::make_shared<Updater> (Updater::Settings { server.address(), 10, 2000 });
    editor = std::make_unique<PlumoEditor> (processor, updater);
    // The check runs in the background, and generation stays 0 until a result is there. The loop
    // waits at most 500 x 10 ms = 5 s, and the assertion below turns a timeout into a failure.
    for (int i = 0; i < 500 && updater->generation.load() == 0; ++i)
        juce::Thread::sleep (10);
    ASSERT_GT (updater->generation.load(), 0);
    // The window picks up the result in its frame tick. Calling that directly avoids
    // frameCallback() and its rule for dropping frames.
    editor->frameTick (1.0f / 60.0f);

    auto& chip = EditorProbe::chip (*editor);
    EXPECT_TRUE (chip.isVisible());
    EXPECT_EQ (chip.getButtonText(), "update 1.2.0");
    editor->mouseEnter (test::mouseAt (chip, { 5.0f, 5.0f }));
    EXPECT_EQ (editor->getHint(), "plumo 1.2.0 is out: click to download it");
    // A plain http address from the release goes to our own page instead.
    EXPECT_EQ (editor->downloadPageAddress(), PLUMO_PRODUCT_PAGE);
    // The editor belongs to the fixture and would outlive the server, the updater variable and the
    // folder, so it is closed here, before they go.
    editor.reset();
    home.deleteRecursively();
}

//==============================================================================
TEST (EditorCaptions, printTheKnobValuesAsTheWindowShowsThem)
{
    EXPECT_EQ (PlumoEditor::toneCaption (0.25), "+25");
    EXPECT_EQ (PlumoEditor::toneCaption (0.0), "0");
    EXPECT_EQ (PlumoEditor::toneCaption (-0.3), "-30");
    // The range runs from 0 to 1 but is shown around its middle: (0.2 - 0.5) x 200 = -60. Only
    // values above the middle get a plus sign.
    EXPECT_EQ (PlumoEditor::rangeCaption (0.5), "0");
    EXPECT_EQ (PlumoEditor::rangeCaption (1.0), "+100");
    EXPECT_EQ (PlumoEditor::rangeCaption (0.2), "-60");
    EXPECT_EQ (PlumoEditor::grainCaption (0.35, 2), "35  vinyl");
    // A grain type outside 0 to 3 is held to the nearest end: 9 gives the last name, cloud, and -1
    // below gives the first, tape.
    EXPECT_EQ (PlumoEditor::grainCaption (0.35, 9), "35  cloud");
    EXPECT_EQ (PlumoEditor::grainCaption (1.0, -1), "100  tape");
}

TEST (EditorCaptions, describeEveryFamily)
{
    const auto& families = getPresetFamilies();
    ASSERT_EQ (families.size(), 8u);
    EXPECT_STREQ (PlumoEditor::familyDescription ("air"), "air: bright pressurised hiss, straight onto the sound");
    EXPECT_STREQ (PlumoEditor::familyDescription ("bloom"), "bloom: the sound's own harmonics, blurred into air");
    EXPECT_STREQ (PlumoEditor::familyDescription ("chimes"),
                  "chimes: glitter above 5 kHz, at random places, so it never becomes a note");
    // A family added to the list without a description fails here, since its text would not start
    // with its own name.
    for (const auto& family : families)
        EXPECT_TRUE (juce::String (PlumoEditor::familyDescription (family)).startsWith (family + ": ")) << family;
    // The lookup is case-sensitive, and an unknown name gives an empty string rather than null, so
    // callers can build a juce::String from it directly.
    EXPECT_STREQ (PlumoEditor::familyDescription ("Air"), "");
    EXPECT_STREQ (PlumoEditor::familyDescription (""), "");
}

TEST_F (EditorFixture, hoveringShowsAHintAndTheEmptyCanvasTheFamily)
{
    open();
    auto& tone = EditorProbe::knob (*editor, "tone");
    // The event goes to the editor itself with the knob as its component: the window hears its
    // children's mouse events and finds the hint from the component they name.
    editor->mouseEnter (test::mouseAt (tone, { 50.0f, 50.0f }));
    EXPECT_EQ (editor->getHint(), "tone: moves the air down or up the spectrum, an octave each way. double-click to reset");
    editor->mouseExit (test::mouseAt (tone, { 200.0f, 50.0f }));
    EXPECT_EQ (editor->getHint(), "");
    // Over the empty canvas the mouse is over the window itself, which carries no hint.
    editor->mouseEnter (test::mouseAt (*editor, { 300.0f, 470.0f }));
    EXPECT_EQ (editor->getHint(), "");

    // The corner grip's hint reaches the line too.
    auto& corner = EditorProbe::grip (*editor, 2);
    editor->mouseEnter (test::mouseAt (corner, { 8.0f, 8.0f }));
    EXPECT_EQ (editor->getHint(), "drag to resize");
    editor->mouseExit (test::mouseAt (corner, { 8.0f, 8.0f }));

    const struct { juce::Component* c; const char* tip; } tips[] = {
        { &EditorProbe::field (*editor), "the sound (matte) and the air on it (light). drag left or right to move the air. double-click to reset" },
        { &EditorProbe::readout (*editor), "level of the added layer, and the sub note that sub crunch locks to" },
        { &EditorProbe::grainKey (*editor, 3), "cloud: granular. the air is cut into grains and replayed with gaps: lower, higher, backwards" },
        { &EditorProbe::listenKey (*editor), "listen: hear only what plumo adds" },
        { &EditorProbe::gear (*editor), "settings: the size of this window" },
        { &EditorProbe::prev (*editor), "previous preset" },
        { &EditorProbe::presetButton (*editor), "presets: click for the list" },
        { &EditorProbe::knob (*editor, "crunch"), "sub crunch: the air chopped by every cycle of the sub note under it. bass only: chords are left alone" },
    };
    for (const auto& t : tips)
    {
        editor->mouseEnter (test::mouseAt (*t.c, { 2.0f, 2.0f }));
        EXPECT_EQ (editor->getHint(), t.tip);
        // Leaving clears the hint, so the next check cannot be met by text left from this control.
        editor->mouseExit (test::mouseAt (*t.c, { 2.0f, 2.0f }));
    }
}

namespace
{
// The hint strip of the window as drawn now, at scale 1.
juce::Image hintStrip (PlumoEditor& editor)
{
    // Full width, so an x in this picture is also an x in the design.
    return editor.createComponentSnapshot ({ 0, 478, 760, 24 }, true, 1.0f);
}

// Compares full columns from fromX up to but not including toX, and stops at the first difference.
// Both pictures need the same size, since only the first one's height is used.
bool stripsDiffer (const juce::Image& a, const juce::Image& b, int fromX, int toX)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = fromX; x < toX; ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return true;
    return false;
}
} // namespace

TEST_F (EditorFixture, theHintLineShowsTheFamilyAndFollowsThePreset)
{
    open();
    processor.selectPreset (0); // air
    // The first picture is taken after the loop has run, so that it already shows this preset;
    // otherwise a late update could pass for the change under test.
    runMessageLoop();
    const auto air = hintStrip (*editor);
    processor.selectPreset (findPresetByName ("ghost choir")); // bloom
    runMessageLoop();
    const auto bloom = hintStrip (*editor);
    EXPECT_TRUE (stripsDiffer (air, bloom, 24, 676));
    EXPECT_FALSE (stripsDiffer (air, bloom, 676, 760)); // the maker's name stays
}

TEST_F (EditorFixture, aLongHintEndsBeforeTheMakersName)
{
    open();
    const auto quiet = hintStrip (*editor);
    // Set directly, because no control has a hint this long: 33 characters x 8 = 264.
    EditorProbe::setHint (*editor, juce::String::repeatedString ("a hint far too long for its line ", 8));
    const auto longHint = hintStrip (*editor);
    EXPECT_TRUE (stripsDiffer (quiet, longHint, 600, 676)); // it reaches the end of its area
    EXPECT_FALSE (stripsDiffer (quiet, longHint, 677, 760)); // and never crosses into the name's
    // The hint's area is 676 - 24 = 652 wide. This confirms that the text really is wider than
    // that, without which the checks above would not show that it was cut.
    EXPECT_GT (plumo::ui::textWidth (plumo::ui::narrowFont (15.0f), editor->getHint()), 652.0f);
}

TEST_F (EditorFixture, aKnobMoveRepaintsItsCaption)
{
    open();
    auto& air = EditorProbe::knob (*editor, "air");
    const auto area = PlumoEditor::captionArea (air);
    const auto before = editor->createComponentSnapshot (area, true, 1.0f);
    // With a synchronous notification the listeners have run by the time setValue() returns, so
    // the next picture can be taken at once.
    air.setValue (0.9, juce::sendNotificationSync);
    const auto after = editor->createComponentSnapshot (area, true, 1.0f);
    EXPECT_TRUE (stripsDiffer (before, after, 0, area.getWidth()));
}

//==============================================================================
namespace
{
struct PerfFixture : EditorFixture
{
    void SetUp() override
    {
        EditorFixture::SetUp();
        folder.getFile().createDirectory();
    }
    // The base closes the window first; only then is the folder that holds its log deleted.
    void TearDown() override
    {
        EditorFixture::TearDown();
        folder.getFile().deleteRecursively();
    }
    void runFrames (int count, double rate)
    {
        // The frame count carries on from one call to the next, so a second run follows the first
        // without a gap or a jump back. Each time is worked out from the count rather than summed
        // up, which keeps rounding from building up.
        for (int i = 0; i < count; ++i, ++frames)
            editor->frameCallback (100.0 + frames / rate);
    }
    int frames = 0;
    juce::File log() const { return folder.getFile().getChildFile ("plumo_perf.txt"); }

    juce::TemporaryFile folder;
    // Has to stay below folder, whose path it uses: members are initialised in the order of their
    // declaration.
    test::ScopedEnvironment tmp { "TMPDIR", folder.getFile().getFullPathName().toRawUTF8() };
};
} // namespace

TEST (FrameTimeLog, isOnOnlyForExactlyOne)
{
    EXPECT_TRUE (perfLoggingRequested ("1"));
    // Null stands for a variable that is not set. The cast gives the list a single element type,
    // which a bare nullptr among strings would prevent.
    for (const char* value : { (const char*) nullptr, "", "0", "true", "01", "1 ", " 1" })
        EXPECT_FALSE (perfLoggingRequested (value)) << (value == nullptr ? "unset" : value);
}

TEST (FrameTimeLog, writesItsLineInTheStatedForm)
{
    // The rate is frames over seconds, 120 / 2.0 = 60.0. The gap comes in seconds and is printed
    // in milliseconds, 0.0184 as 18.4; the paint time already is in milliseconds.
    EXPECT_EQ (PlumoEditor::perfLine (120, 2.0f, 0.0184f, 0.731, 120, 1.25f),
               "60.0 fps, worst gap 18.4 ms, field paint 0.731 ms x 120, scale 1.25\n");
    // 3 / 2.1 = 1.43, printed as 1.4. A stretch in which the field was not painted still gives a
    // full line.
    EXPECT_EQ (PlumoEditor::perfLine (3, 2.1f, 0.5f, 0.0, 0, 1.0f),
               "1.4 fps, worst gap 500.0 ms, field paint 0.000 ms x 0, scale 1.00\n");
}

TEST_F (PerfFixture, writesNothingUnlessAskedFor)
{
    for (const char* value : { (const char*) nullptr, "0", "true" })
    {
        // Held by a pointer so that the setting made in either branch lasts until the end of this
        // pass, beyond the window that reads it. The null case sets an empty value, which also
        // hides one from the surrounding environment.
        std::unique_ptr<test::ScopedEnvironment> perf;
        if (value != nullptr)
            perf = std::make_unique<test::ScopedEnvironment> ("PLUMO_PERF", value);
        else
            perf = std::make_unique<test::ScopedEnvironment> ("PLUMO_PERF", "");
        open();
        frames = 0;
        // 300 frames are five seconds, time for two lines if logging were on.
        runFrames (300, 60.0);
        editor.reset();
        EXPECT_FALSE (log().exists()) << (value == nullptr ? "unset" : value);
    }
}

TEST_F (PerfFixture, appendsALineAboutEveryTwoSeconds)
{
    const test::ScopedEnvironment perf ("PLUMO_PERF", "1");
    open();
    runFrames (60 * 7, 60.0); // seven seconds at 60 Hz
    const auto lines = juce::StringArray::fromLines (log().loadFileAsString().trimEnd());
    // Seven seconds give lines at about 2, 4 and 6 s; the last second stays pending for the next
    // line.
    ASSERT_EQ (lines.size(), 3);
    for (const auto& line : lines)
    {
        EXPECT_TRUE (line.startsWith ("60.0 fps, worst gap 16.7 ms, field paint ")) << line;
        EXPECT_TRUE (line.endsWith (", scale 1.00")) << line;
    }
    EXPECT_FALSE (log().loadFileAsString().containsChar ('\r'));
    EXPECT_TRUE (log().loadFileAsString().endsWithChar ('\n'));

    // The scale field follows the window.
    editor->setScale (1.5f);
    // The fourth line covers the pending second at scale 1 and about one more at 1.5. It reports
    // 1.50, so the scale is that of the moment of writing, not of the start of the stretch.
    runFrames (60 * 3, 60.0);
    EXPECT_TRUE (juce::StringArray::fromLines (log().loadFileAsString().trimEnd())[3].endsWith ("scale 1.50"));
}

TEST_F (PerfFixture, neverFollowsALinkPlantedAtTheLogsPath)
{
    const auto victim = folder.getFile().getChildFile ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("precious\n", false, false, "\n"));
    // Asserted, because without the link in place the checks below would pass without testing
    // anything.
    ASSERT_TRUE (victim.createSymbolicLink (log(), true));
    const test::ScopedEnvironment perf ("PLUMO_PERF", "1");
    open();
    runFrames (60 * 5, 60.0);
    EXPECT_EQ (victim.loadFileAsString(), "precious\n");
    // The link itself is left alone too: the log neither writes through it nor replaces it with a
    // file of its own.
    EXPECT_TRUE (log().isSymbolicLink());
    // Called directly, the writer reports the refusal as false. An ordinary path with no file yet
    // succeeds, so it is the link that makes the difference.
    EXPECT_FALSE (appendPerfLine (log(), "x\n"));
    EXPECT_TRUE (appendPerfLine (folder.getFile().getChildFile ("plain.txt"), "x\n"));
}

//==============================================================================
TEST (EditorLifetime, opensAndClosesCleanlyManyTimes)
{
    PlumoProcessor processor;
    for (int i = 0; i < 5; ++i)
    {
        // createEditor() hands over ownership, so the unique_ptr closes the window at the end of
        // each pass, while the processor lives on for the next one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (dynamic_cast<PlumoEditor*> (editor.get()), nullptr);
        dynamic_cast<PlumoEditor*> (editor.get())->frameTick (1.0f / 60.0f);
    }
}

//==============================================================================
namespace
{
// Pixels that differ between two pictures of the window, outside the field (which moves
// on its own).
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> field)
{
    // The field's rectangle has to be in the pictures' own pixels, not in design units, and both
    // pictures need the same size.
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! field.contains (x, y) && a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;
    return count;
}
} // namespace

class EditorRedrawsOnlyWhatChanged : public EditorFixture, public testing::WithParamInterface<float>
{
};

// The window keeps its design as a picture and redraws the parts that changed; at every
// scale, whole or fractional, that must give exactly the pixels a full redraw gives.
TEST_P (EditorRedrawsOnlyWhatChanged, andThePictureEqualsAFullRedraw)
{
    open();
    editor->setScale (GetParam());
    // Drawing once here gives the window its stored picture, so that the changes below go through
    // the partial redraw. Without it the next snapshot would be a first full drawing and prove
    // nothing.
    const auto first = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    EditorProbe::knob (*editor, "air").setValue (0.9, juce::sendNotificationSync);
    processor.selectPreset (findPresetByName ("spray"));
    // The click also runs the message loop, which delivers the preset change to the window before
    // the next snapshot.
    click (EditorProbe::gear (*editor));
    const auto partial = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    // A second window on the same processor, drawn once from scratch.
    PlumoEditor fresh (processor, std::make_shared<Updater> (Updater::Settings { "", 10, 100 }));
    fresh.setScale (GetParam());
    // The knob and preset come from the shared processor, but an open panel is a state of the
    // window, so it has to be opened here again.
    click (EditorProbe::gear (fresh));
    const auto full = fresh.createComponentSnapshot (fresh.getLocalBounds(), true, 1.0f);

    // Converted from the canvas to window pixels, because the pictures are scaled. The extra 2 on
    // each side cover edges that fall between pixels at fractional scales.
    const auto field = editor->getLocalArea (&EditorProbe::canvas (*editor), EditorProbe::field (*editor).getBounds()).expanded (2);
    // Guards the comparison below: had nothing been redrawn, two equal pictures would say nothing
    // about partial redraws.
    EXPECT_GT (differingPixels (first, partial, field), 1000); // the knob, the keys, the panel moved
    EXPECT_EQ (differingPixels (partial, full, field), 0);
    // Between the title and the chevrons the window's own backdrop shows.
    const auto empty = full.getPixelAt (juce::roundToInt (175.0f * GetParam()), juce::roundToInt (30.0f * GetParam()));
    // The point 175, 30 in the design lies 17 left of the first chevron, which starts at 192; it
    // is scaled along with the window.
    EXPECT_TRUE (test::nearColour (empty, test::windowBackdrop, 24)) << empty.toDisplayString (false);
}

// 1.18359375 is 606 / 512, the scale a corner drag to 900 pixels produces, so the design's edges
// fall between pixels as they do after a real resize.
INSTANTIATE_TEST_SUITE_P (Scales, EditorRedrawsOnlyWhatChanged, testing::Values (1.0f, 1.18359375f, 0.75f, 2.0f));
