#include "ui/Look.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace plumo::ui;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float startAngle = 1.25f * pi;
constexpr float endAngle = 2.75f * pi;
const juce::Colour background { 0xff11131a };

// Angle of (x, y) seen from the centre, clockwise from straight up, in 0..2 pi.
float angleOf (float dx, float dy)
{
    const float a = std::atan2 (dx, -dy);
    return a < 0.0f ? a + 2.0f * pi : a;
}

float angleDifference (float a, float b)
{
    return std::abs (std::remainder (a - b, 2.0f * pi));
}

int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

// Calls fn (dx, dy, colour) for every pixel, with its centre's offset from `centre`.
template <typename Fn>
void forEachPixel (const juce::Image& image, juce::Point<float> centre, Fn&& fn)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            fn ((float) x + 0.5f - centre.x, (float) y + 0.5f - centre.y, image.getPixelAt (x, y));
}

// Draws knobs the way the editor's sliders do, with the look and the slider's properties.
class KnobRender : public testing::Test
{
protected:
    KnobRender()
    {
        slider.setLookAndFeel (&look);
    }

    ~KnobRender() override
    {
        slider.setLookAndFeel (nullptr);
    }

    juce::Image render (int imageSize, int x, int y, int knobSize, float pos, bool bipolar, bool isSmall)
    {
        if (bipolar)
            slider.getProperties().set ("bipolar", true);
        if (isSmall)
            slider.getProperties().set ("small", true);

        juce::Image image (juce::Image::ARGB, imageSize, imageSize, false);
        image.clear (image.getBounds(), background);
        juce::Graphics g (image);
        look.drawRotarySlider (g, x, y, knobSize, knobSize, pos, startAngle, endAngle, slider);
        return image;
    }

    juce::Image render (int size, float pos, bool bipolar = false, bool isSmall = false)
    {
        return render (size, 0, 0, size, pos, bipolar, isSmall);
    }

    Look look;
    juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
};

// A normal knob of 200 pixels: pad 7, R = 93, track T = 10.23, body K = 78.77,
// pointer P = 5.91 at d = 59.87 from the centre.
constexpr int bigSize = 200;
constexpr float bigCentre = 100.0f, bigRadius = 93.0f, bigTrack = 10.23f, bigBody = 78.77f;
constexpr float bigArcRadius = bigRadius - 0.5f * bigTrack;
} // namespace

// ---------------------------------------------------------------------------------------

struct TinyRow
{
    const char* name;
    int size;
    bool isSmall;
};

class TinyKnob : public KnobRender, public testing::WithParamInterface<TinyRow> {};

TEST_P (TinyKnob, smallerThanTwiceItsPadItDrawsAroundAPointWithoutFailing)
{
    // The knob sits at (24, 24) in a 64-pixel image; its bounds collapse to a point
    // `pad` pixels further in, and nothing may land far from it.
    const int pad = GetParam().isSmall ? 3 : 7;
    const auto image = render (64, 24, 24, GetParam().size, 0.7f, false, GetParam().isSmall);
    const float cx = 24.0f + pad + 0.5f * juce::jmax (0, GetParam().size - 2 * pad);

    int strays = 0;
    forEachPixel (image, { cx, cx }, [&strays] (float dx, float dy, juce::Colour c)
    {
        strays += (std::hypot (dx, dy) > 24.0f && c != background) ? 1 : 0;
    });
    EXPECT_EQ (strays, 0);
}

INSTANTIATE_TEST_SUITE_P (Knob, TinyKnob, testing::Values (
    TinyRow { "normalZero", 0, false },
    TinyRow { "normalJustUnderTwicePad", 13, false },
    TinyRow { "smallZero", 0, true },
    TinyRow { "smallJustUnderTwicePad", 5, true }),
    [] (const testing::TestParamInfo<TinyRow>& row) { return std::string (row.param.name); });

// ---------------------------------------------------------------------------------------
// The value arc: bright pixels between the body and the outside of the track.

struct ArcRow
{
    const char* name;
    float pos;
    bool bipolar;
    bool drawn;
    float lo, hi; // the arc's ends as slider positions
};

class ValueArc : public KnobRender, public testing::WithParamInterface<ArcRow> {};

TEST_P (ValueArc, runsFromTheBaseToTheValueInTheRampColourOfItsLowEnd)
{
    const auto& row = GetParam();
    const auto image = render (bigSize, row.pos, row.bipolar);

    int bright = 0;
    float first = 10.0f, last = -10.0f;
    forEachPixel (image, { bigCentre, bigCentre }, [&] (float dx, float dy, juce::Colour c)
    {
        const float r = std::hypot (dx, dy);
        if (r < bigBody + 4.0f || r > bigRadius + 1.0f || c.getGreen() < 100)
            return;

        ++bright;
        // Positions along the rotary arc, cut open in the middle of the gap at the
        // bottom, so a cap reaching back past the start reads as slightly below 0.
        const float quarterGap = 0.25f * pi;
        const float fromStart = std::fmod (angleOf (dx, dy) - startAngle + quarterGap + 4.0f * pi, 2.0f * pi) - quarterGap;
        const float along = fromStart / (endAngle - startAngle);
        first = juce::jmin (first, along);
        last = juce::jmax (last, along);
    });

    if (! row.drawn)
    {
        EXPECT_EQ (bright, 0);
        return;
    }

    ASSERT_GT (bright, 0);
    // The rounded caps reach about 0.04 rad past each end.
    const float tolerance = 0.07f / (endAngle - startAngle);
    EXPECT_NEAR (first, row.lo, tolerance);
    EXPECT_NEAR (last, row.hi, tolerance);

    // In the middle of the first segment the core shows the ramp colour of the low end at
    // 0.95 over the dark track.
    if (row.hi - row.lo >= 0.3f)
    {
        const int n = (int) ((row.hi - row.lo) * 40.0f);
        const float a = startAngle + (row.lo + 0.5f * (row.hi - row.lo) / (float) n) * (endAngle - startAngle);
        const auto at = juce::Point<float> (bigCentre, bigCentre).getPointOnCircumference (bigArcRadius, a);
        const auto seen = image.getPixelAt ((int) at.x, (int) at.y);
        const auto low = airRamp (row.lo);
        const auto expected = juce::Colour::fromFloatRGBA (0.955f * low.getFloatRed(), 0.955f * low.getFloatGreen(),
                                                           0.955f * low.getFloatBlue(), 1.0f);
        EXPECT_LE (channelDistance (seen, expected), 4) << seen.toDisplayString (false) << " vs " << expected.toDisplayString (false);
    }
}

INSTANTIATE_TEST_SUITE_P (Knob, ValueArc, testing::Values (
    ArcRow { "noneAtZero", 0.0f, false, false, 0.0f, 0.0f },
    ArcRow { "noneBelowTheSmallestSpan", 0.0015f, false, false, 0.0f, 0.0f },
    ArcRow { "aSliverJustAboveZero", 0.01f, false, true, 0.0f, 0.01f },
    ArcRow { "fromZeroToTheValue", 0.6f, false, true, 0.0f, 0.6f },
    ArcRow { "fullFromZero", 1.0f, false, true, 0.0f, 1.0f },
    ArcRow { "bipolarNoneAtTheMiddle", 0.5f, true, false, 0.0f, 0.0f },
    ArcRow { "bipolarUpFromTheMiddle", 0.9f, true, true, 0.5f, 0.9f },
    ArcRow { "bipolarBelowRunsUpToTheMiddle", 0.1f, true, true, 0.1f, 0.5f },
    ArcRow { "bipolarAtZeroRunsUpToTheMiddle", 0.0f, true, true, 0.0f, 0.5f }),
    [] (const testing::TestParamInfo<ArcRow>& row) { return std::string (row.param.name); });

// ---------------------------------------------------------------------------------------
// The pointer dot, found as the centroid of its colour inside the body.

struct PointerRow
{
    const char* name;
    float pos;
    bool isSmall;
    bool bipolar;
};

class PointerDot : public KnobRender, public testing::WithParamInterface<PointerRow> {};

TEST_P (PointerDot, sitsAtTheValueAngleInTheRampColourOfTheValue)
{
    const auto& row = GetParam();

    // Small knob of 100 pixels: pad 3, R = 47, T = 3.5, K = 40.5, P = 1.6 at d = 36.34.
    const int size = row.isSmall ? 100 : bigSize;
    const float centre = row.isSmall ? 50.0f : bigCentre;
    const float body = row.isSmall ? 40.5f : bigBody;
    const float distance = row.isSmall ? 36.34f : 59.87f;

    const auto image = render (size, row.pos, row.bipolar, row.isSmall);
    const auto colour = airRamp (juce::jlimit (0.0f, 1.0f, row.pos));

    double sx = 0.0, sy = 0.0;
    int count = 0;
    forEachPixel (image, { centre, centre }, [&] (float dx, float dy, juce::Colour c)
    {
        if (std::hypot (dx, dy) < body && channelDistance (c, colour) <= 6)
        {
            sx += dx;
            sy += dy;
            ++count;
        }
    });

    ASSERT_GT (count, row.isSmall ? 2 : 40);
    const float cx = (float) (sx / count), cy = (float) (sy / count);
    const float expectedAngle = startAngle + juce::jlimit (0.0f, 1.0f, row.pos) * (endAngle - startAngle);
    EXPECT_LT (angleDifference (angleOf (cx, cy), expectedAngle), 0.04f)
        << "found " << angleOf (cx, cy) << " rad";
    EXPECT_NEAR (std::hypot (cx, cy), distance, row.isSmall ? 0.5f : 0.25f);
}

INSTANTIATE_TEST_SUITE_P (Knob, PointerDot, testing::Values (
    PointerRow { "atZeroLowerLeft", 0.0f, false, false },
    PointerRow { "atAQuarter", 0.25f, false, false },
    PointerRow { "atTheMiddleStraightUp", 0.5f, false, false },
    PointerRow { "atEightTenths", 0.8f, false, false },
    PointerRow { "atOneLowerRight", 1.0f, false, false },
    PointerRow { "bipolarBelowTheMiddle", 0.2f, false, true },
    PointerRow { "smallAtThreeTenths", 0.3f, true, false },
    PointerRow { "smallAtSevenTenths", 0.7f, true, false }),
    [] (const testing::TestParamInfo<PointerRow>& row) { return std::string (row.param.name); });

// ---------------------------------------------------------------------------------------

TEST_F (KnobRender, normalKnobsHaveTicksOutsideTheTrackAndSmallOnesNone)
{
    const auto brightestAt = [] (const juce::Image& image, int y)
    {
        return juce::jmax (image.getPixelAt (99, y).getRed(), image.getPixelAt (100, y).getRed());
    };

    // The middle tick points straight up from R + 3 to R + 7, that is from y = 4 to 0.
    const auto normal = render (bigSize, 0.0f);
    for (int y = 1; y <= 3; ++y)
        EXPECT_GT (brightestAt (normal, y), background.getRed() + 20) << y;
    EXPECT_EQ (normal.getPixelAt (112, 2), background); // between two ticks

    // A isSmall knob of 180 pixels at (10, 10) has its track's top at y = 13; a tick would
    // reach from y = 10 up to 6.
    const auto smallKnob = render (bigSize, 10, 10, 180, 0.0f, false, true);
    for (int y = 0; y <= 11; ++y)
        EXPECT_EQ (brightestAt (smallKnob, y), background.getRed()) << y;
    EXPECT_LT (brightestAt (smallKnob, 15), background.getRed()); // the dark track itself
}
