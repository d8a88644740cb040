/*
 * Sends synthetic mouse events to a settings panel and to the window's resize grips, then checks
 * the callbacks, the exposed state and the drawn pixels. OpenPanel and GripOnWindow build a new
 * component for each case and record its callbacks in vectors and counters. Parameter rows cover
 * how a scale is shown and which width a drag proposes; single tests cover hit areas, clicks,
 * hover and drawing. The coordinates are worked out by hand from the 760 x 512 design, so a new
 * layout needs new numbers here.
 */
#include "ComponentTestSupport.h"

#include "ui/EdgeGrip.h"
#include "ui/Palette.h"
#include "ui/SettingsPanel.h"

#include <gtest/gtest.h>

#include <optional>

using namespace plumo::ui;

namespace
{
// Spans x 450 to 736 and y 54 to 150. Positions in the tests follow from it: the first step starts
// at 450 + 12 = 462, 54 + 34 = 88.
const juce::Rectangle<int> designBox { 450, 54, 286, 96 };

// The panel as the editor holds it: over the whole 760 x 512 design, open.
struct OpenPanel
{
    explicit OpenPanel (float scale = 1.0f)
    {
        panel.setBounds (0, 0, 760, 512);
        panel.box = designBox;
        panel.shownScale = scale;
        panel.setVisible (true);
        // Both callbacks capture this, so an OpenPanel has to stay where it was built; a copy
        // would go on recording into the old object.
        panel.onPick = [this] (float s) { picks.push_back (s); };
        panel.onClose = [this] { ++closes; };
    }

    SettingsPanel panel;
    std::vector<float> picks;
    int closes = 0;
};

// A step's face below its label: the well colour when pressed in, lighter when raised.
bool stepLooksPressed (const juce::Image& image, int step)
{
    const auto c = image.getPixelAt (designBox.getX() + 12 + 38 * step + 3, designBox.getY() + 34 + 20);
    return test::nearColour (c, Palette::well, 2);
}
} // namespace

// ---------------------------------------------------------------------------------------
// Settings panel

struct ScaleRow
{
    const char* name;
    float shownScale;
    const char* title;
    int pressedStep; // -1: none
};

void PrintTo (const ScaleRow& row, std::ostream* os) { *os << row.name; }

class ShownScale : public testing::TestWithParam<ScaleRow> {};

TEST_P (ShownScale, titleReadsThePercentageAndItsStepIsPressedIn)
{
    OpenPanel p (GetParam().shownScale);
    EXPECT_EQ (p.panel.scaleText(), GetParam().title);
    EXPECT_EQ (p.panel.selectedStep(), GetParam().pressedStep);

    const auto image = test::render (p.panel);
    // Checking all steps also catches a second one drawn as pressed. With pressedStep -1 the
    // comparison is false throughout, so none may look pressed.
    for (int step = 0; step < SettingsPanel::numSteps; ++step)
        EXPECT_EQ (stepLooksPressed (image, step), step == GetParam().pressedStep) << "step " << step;
}

// 1.18359375 is 606 / 512, the scale of a window 606 pixels high. It must not snap to a
// neighbouring step: the title reads 118% and nothing is pressed.
INSTANTIATE_TEST_SUITE_P (SettingsPanel, ShownScale, testing::Values (
    ScaleRow { "aStep", 1.25f, "125%", 3 },
    ScaleRow { "theSmallest", 0.5f, "50%", 0 },
    ScaleRow { "theLargest", 2.0f, "200%", 6 },
    ScaleRow { "aHostScaleBetweenSteps", 1.1f, "110%", -1 },
    ScaleRow { "aGripScaleJustOffAStep", 1.18359375f, "118%", -1 }),
    [] (const testing::TestParamInfo<ScaleRow>& row) { return std::string (row.param.name); });

TEST (SettingsPanel, stepsSitOnA38PixelPitchWithHitAreasTwoPixelsTaller)
{
    OpenPanel p;
    for (int i = 0; i < SettingsPanel::numSteps; ++i)
    {
        // Step 1 covers x 500 to 534 and y 88 to 112, but its hit area reaches down to 114. The
        // right and bottom limits are exclusive: 533.9, 113.9 still hits, while x 534 or y 114
        // misses.
        EXPECT_EQ (p.panel.stepBounds (i), juce::Rectangle<int> (462 + 38 * i, 88, 34, 24));
        EXPECT_EQ (p.panel.stepAt ({ 462.0f + 38.0f * (float) i, 88.0f }), i);
        EXPECT_EQ (p.panel.stepAt ({ 462.0f + 38.0f * (float) i + 33.9f, 113.9f }), i);
        EXPECT_EQ (p.panel.stepAt ({ 462.0f + 38.0f * (float) i + 34.0f, 100.0f }), -1);
        EXPECT_EQ (p.panel.stepAt ({ 462.0f + 38.0f * (float) i, 114.0f }), -1);
    }
}

TEST (SettingsPanel, pickingAStepReportsItsScaleAndKeepsThePanelOpen)
{
    OpenPanel p;
    test::click (p.panel, { 462.0f + 38.0f * 3.0f + 17.0f, 100.0f });
    test::click (p.panel, { 462.0f + 38.0f * 6.0f + 1.0f, 113.0f }); // in the two extra pixels
    test::click (p.panel, { 463.0f, 89.0f });
    EXPECT_EQ (p.picks, (std::vector<float> { 1.25f, 2.0f, 0.5f }));
    EXPECT_TRUE (p.panel.isVisible());
    EXPECT_EQ (p.closes, 0);
}

TEST (SettingsPanel, clicksInTheGapsOrOnTheTitleDoNothing)
{
    OpenPanel p;
    // Steps 34 wide on a pitch of 38 leave gaps of 4 pixels; the offsets probe the start, middle
    // and end of each. After the last step comes margin, not a gap.
    for (int gap = 0; gap < SettingsPanel::numSteps - 1; ++gap)
        for (float dx : { 34.0f, 36.0f, 37.9f })
            test::click (p.panel, { 462.0f + 38.0f * (float) gap + dx, 100.0f });
    test::click (p.panel, { 470.0f, 74.0f });   // "ui scale"
    test::click (p.panel, { 720.0f, 74.0f });   // the percentage
    test::click (p.panel, { 455.0f, 100.0f });  // the left margin
    test::click (p.panel, { 600.0f, 140.0f });  // the footer

    EXPECT_TRUE (p.picks.empty());
    EXPECT_EQ (p.closes, 0);
    EXPECT_TRUE (p.panel.isVisible());
}

TEST (SettingsPanel, aClickOutsideTheBoxClosesItOnce)
{
    OpenPanel p;
    // One pixel left of the box, yet inside the panel, which covers the whole design.
    test::click (p.panel, { 449.0f, 100.0f });
    EXPECT_FALSE (p.panel.isVisible());
    EXPECT_EQ (p.closes, 1);

    // The panel is hidden by now, so this must not report a second close.
    test::click (p.panel, { 100.0f, 300.0f });
    EXPECT_EQ (p.closes, 1);
    EXPECT_TRUE (p.picks.empty());
}

TEST (SettingsPanel, hoverLightsAStepAndRepaintsOnlyOnAChange)
{
    OpenPanel p;
    test::RepaintCounter repaints (p.panel);
    // x 505 and 520 both lie in step 1 (500 to 534), so only the first move changes the hover and
    // repaints.
    p.panel.mouseMove (test::mouseAt (p.panel, { 462.0f + 38.0f + 5.0f, 95.0f }));
    p.panel.mouseMove (test::mouseAt (p.panel, { 462.0f + 38.0f + 20.0f, 110.0f }));
    EXPECT_EQ (p.panel.hover, 1);
    EXPECT_EQ (repaints.count(), 1);

    // The hovered label is in full text colour, the others dim.
    const auto image = test::render (p.panel, 3.0f, test::windowBackdrop);
    // The image is three times the panel's size, hence the factor 3. Taking 4 pixels off each side
    // first keeps the step's edge out of the search, so the brightest pixel belongs to the label.
    auto label = [&] (int step) { return test::brightestPixel (image, p.panel.stepBounds (step).reduced (4) * 3); };
    EXPECT_TRUE (test::nearColour (label (1), Palette::text));
    EXPECT_TRUE (test::nearColour (label (0), Palette::textDim));
    EXPECT_TRUE (test::nearColour (label (2), accent())); // the step in use, 1.0

    // x 535 is in the gap after step 1, so this move clears the hover with the second repaint; the
    // exit finds it cleared and must not add a third.
    p.panel.mouseMove (test::mouseAt (p.panel, { 462.0f + 38.0f + 35.0f, 95.0f }));
    p.panel.mouseExit (test::mouseAt (p.panel, { 0.0f, 0.0f }));
    EXPECT_EQ (p.panel.hover, -1);
    EXPECT_EQ (repaints.count(), 2);
}

// ---------------------------------------------------------------------------------------
// Resize grips

namespace
{
// A window and a grip placed in it as the editor places its three.
struct GripOnWindow
{
    // The grip takes a reference to the window, so the window has to be declared before it: built
    // first, destroyed last.
    GripOnWindow (int kind, int width, int height) : grip (window, kind)
    {
        window.setSize (width, height);
        window.addAndMakeVisible (grip);
        const int w = width, h = height;
        grip.setBounds (kind == EdgeGrip::rightEdge    ? juce::Rectangle<int> (w - 6, 0, 6, h - 16)
                        : kind == EdgeGrip::bottomEdge ? juce::Rectangle<int> (0, h - 6, w - 16, 6)
                                                       : juce::Rectangle<int> (w - 16, h - 16, 16, 16));
        grip.onResize = [this] (float proposed) { proposals.push_back (proposed); };
        grip.onResizeEnd = [this] { ++ends; };
    }

    // Presses at `from` (grip pixels), drags by `delta` in steps, releases there.
    void drag (juce::Point<float> from, juce::Point<float> delta)
    {
        // onResize only records, so the window keeps its size and grip pixels keep their meaning
        // during the drag. A delta of 40 arrives as 10, 20, 30 and 40.
        grip.mouseDown (test::mouseAt (grip, from));
        for (int step = 1; step <= 4; ++step)
            grip.mouseDrag (test::mouseAt (grip, from + delta * (float) step / 4.0f, from));
        grip.mouseUp (test::mouseAt (grip, from + delta, from));
    }

    juce::Component window;
    EdgeGrip grip;
    std::vector<float> proposals;
    int ends = 0;
};

struct DragRow
{
    const char* name;
    int kind;
    int width, height;
    float dx, dy;
    std::optional<float> proposed; // the last width proposed; none when nothing may be proposed
};

void PrintTo (const DragRow& row, std::ostream* os) { *os << row.name; }

class GripDrag : public testing::TestWithParam<DragRow> {};
} // namespace

TEST_P (GripDrag, proposesTheWidthForTheDraggedEdge)
{
    const auto& row = GetParam();
    GripOnWindow w (row.kind, row.width, row.height);
    w.drag ({ 3.0f, 3.0f }, { row.dx, row.dy });

    if (row.proposed)
    {
        ASSERT_EQ (w.proposals.size(), 4u);
        EXPECT_FLOAT_EQ (w.proposals.back(), *row.proposed);
    }
    else
    {
        EXPECT_TRUE (w.proposals.empty());
    }
    // The end is reported even when no width was proposed.
    EXPECT_EQ (w.ends, 1);
}

// Shrinking takes the wider result too: 950 - 100 = 850 beats 540 * 760 / 512 = 801.56. On the
// right edge, 200 pixels down would give 712 * 760 / 512 = 1056.88 if they counted. With height 0
// even the corner proposes nothing, although 40 across alone would give 800.
INSTANTIATE_TEST_SUITE_P (EdgeGrip, GripDrag, testing::Values (
    // Right and down 40, 10: 800 across beats the 522 * 760 / 512 = 774.84 the height gives.
    DragRow { "cornerTakesTheWiderOfTheTwo", EdgeGrip::corner, 760, 512, 40.0f, 10.0f, 800.0f },
    DragRow { "cornerDraggedDownFollowsTheHeight", EdgeGrip::corner, 760, 512, 0.0f, 50.0f, 562.0f * 760.0f / 512.0f },
    DragRow { "cornerShrinks", EdgeGrip::corner, 950, 640, -100.0f, -100.0f, 850.0f },
    DragRow { "bottomEdgeIgnoresSidewaysMovement", EdgeGrip::bottomEdge, 760, 512, 100.0f, 10.0f, 522.0f * 760.0f / 512.0f },
    DragRow { "bottomEdgeIgnoresSidewaysMovementTheOtherWay", EdgeGrip::bottomEdge, 760, 512, -60.0f, 10.0f, 522.0f * 760.0f / 512.0f },
    DragRow { "rightEdgeIgnoresVerticalMovement", EdgeGrip::rightEdge, 760, 512, 40.0f, 200.0f, 800.0f },
    DragRow { "noHeightProposesNothing", EdgeGrip::corner, 760, 0, 40.0f, 10.0f, std::nullopt },
    DragRow { "noHeightOnTheBottomEdgeProposesNothing", EdgeGrip::bottomEdge, 760, 0, 40.0f, 10.0f, std::nullopt }),
    [] (const testing::TestParamInfo<DragRow>& row) { return std::string (row.param.name); });

TEST (EdgeGrip, theSizeIsTakenWhenTheDragStarts)
{
    // The window grows under the drag; the proposal still measures from the size at the press.
    GripOnWindow w (EdgeGrip::rightEdge, 760, 512);
    w.grip.mouseDown (test::mouseAt (w.grip, { 2.0f, 100.0f }));
    // Nothing lays the grip out again, so the pointer has moved 32 - 2 = 30 pixels. Measured from
    // the width at the press that gives 760 + 30 = 790; from the present width it would be 820.
    w.window.setSize (790, 532);
    w.grip.mouseDrag (test::mouseAt (w.grip, { 32.0f, 100.0f }, { 2.0f, 100.0f }));
    ASSERT_EQ (w.proposals.size(), 1u);
    EXPECT_FLOAT_EQ (w.proposals[0], 790.0f);
}

TEST (EdgeGrip, onlyTheCornerIsDrawnAndEachKindHasItsCursor)
{
    const juce::MouseCursor::StandardCursorType cursors[] = { juce::MouseCursor::LeftRightResizeCursor,
                                                              juce::MouseCursor::UpDownResizeCursor,
                                                              juce::MouseCursor::BottomRightCornerResizeCursor };
    for (int kind = 0; kind < 3; ++kind)
    {
        GripOnWindow w (kind, 760, 512);
        EXPECT_TRUE (w.grip.getMouseCursor() == juce::MouseCursor (cursors[kind])) << "kind " << kind;

        const auto image = test::render (w.grip);
        int inked = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                inked += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;

        if (kind != EdgeGrip::corner)
        {
            EXPECT_EQ (inked, 0) << "kind " << kind;
            continue;
        }
        // Six 2 x 2 dots in a triangle pointing into the corner, dim while the mouse is away.
        EXPECT_EQ (inked, 24);
        const auto dim = Palette::textDim.withAlpha (0.45f);
        // 11, 11 and 12, 12 are opposite pixels of one dot. Alpha is compared exactly but the
        // colour loosely, because premultiplied storage rounds the channels of a translucent
        // pixel.
        for (auto dot : { juce::Point<int> (11, 11), { 12, 12 }, { 7, 7 }, { 3, 11 }, { 11, 3 } })
        {
            EXPECT_EQ (image.getPixelAt (dot.x, dot.y).getAlpha(), dim.getAlpha());
            EXPECT_TRUE (test::nearColour (image.getPixelAt (dot.x, dot.y), dim, 2));
        }
        EXPECT_EQ (image.getPixelAt (3, 3).getAlpha(), 0);
    }
}
