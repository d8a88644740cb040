/*
 * Draws the rotary knobs in layers from back to front: tick marks, the groove, the coloured value
 * arc with its glow, a shadow, the grained face and the position dot. knobCircle sets the outer
 * circle for both the drawing and Knob::hitTest, so the mouse area follows what is seen. The
 * slider's "small" and "bipolar" properties choose the proportions and where the value arc starts.
 */
#include "ui/Look.h"

#include "ui/Drawing.h"
#include "ui/Palette.h"

namespace plumo::ui
{
namespace
{
juce::Rectangle<float> circle (juce::Point<float> centre, float radius)
{
    return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
}

void strokeArc (juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to,
                const juce::PathStrokeType& stroke)
{
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, stroke);
}
} // namespace

KnobCircle knobCircle (juce::Rectangle<float> bounds, bool isSmall)
{
    // The large pad leaves room for the tick marks, which reach 3 + 4 = 7 pixels beyond the
    // circle; small knobs have none.
    const float pad = isSmall ? 3.0f : 7.0f;
    const auto inner = bounds.reduced (pad); // never below zero size
    return { inner.getCentre(), 0.5f * juce::jmin (inner.getWidth(), inner.getHeight()) };
}

// The grain texture is fetched once here, so painting a knob only has to tile it.
Look::Look()
    : fonts (sharedFonts()),
      grainCache (sharedGrainCache()),
      knobGrain (grainImage (128, 3241, 0.13f))
{
}

Look::~Look() = default;

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto& properties = slider.getProperties();
    const bool bipolar = properties.contains ("bipolar");
    const bool isSmall = properties.contains ("small");

    // Has to match the pads in knobCircle, or the tiled grain would not line up with the circle.
    const float pad = isSmall ? 3.0f : 7.0f;
    const juce::Rectangle<float> bounds ((float) x + pad, (float) y + pad,
                                         juce::jmax (0.0f, (float) width - 2.0f * pad),
                                         juce::jmax (0.0f, (float) height - 2.0f * pad));
    const auto [centre, radius] = knobCircle ({ (float) x, (float) y, (float) width, (float) height }, isSmall);
    const float span = rotaryEndAngle - rotaryStartAngle;
    const float angle = rotaryStartAngle + sliderPos * span;
    const float track = isSmall ? 3.5f : juce::jmax (4.0f, 0.11f * radius);
    // A stroke spreads to both sides of its path, so the path runs half a track inside and the
    // outer edge lands on `radius`.
    const float trackRadius = radius - 0.5f * track;

    if (! isSmall)
    {
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 140));
        for (int i = 0; i <= 10; ++i)
        {
            const float a = rotaryStartAngle + (float) i / 10.0f * span;
            // Ticks 0, 5 and 10 are the long ones: the two ends and the middle of the travel.
            const float length = (i % 5 == 0) ? 4.0f : 2.0f;
            g.drawLine ({ centre.getPointOnCircumference (radius + 3.0f, a),
                          centre.getPointOnCircumference (radius + 3.0f + length, a) }, 1.0f);
        }
    }

    g.setGradientFill (verticalGradient (Palette::shadow.withAlpha ((juce::uint8) 230), centre.y - radius,
                                         Palette::well, centre.y + radius));
    strokeArc (g, centre, trackRadius, rotaryStartAngle, rotaryEndAngle,
               { track, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });

    // The arc is drawn in short segments, each in the ramp colour of its low end, with a
    // small overlap so that no seam shows between them.
    const float base = bipolar ? 0.5f : 0.0f;
    // The arc runs between the value and its base, whichever is lower first. A bipolar knob at 0.3
    // fills 0.3 to 0.5, an ordinary one 0 to 0.3.
    const float lo = juce::jmin (sliderPos, base);
    const float hi = juce::jmax (sliderPos, base);

    // With next to no travel the arc is left out; its rounded ends would otherwise show as a blob
    // at the base.
    if (hi - lo > 0.002f)
    {
        const float a0 = rotaryStartAngle + lo * span;
        const float a1 = rotaryStartAngle + hi * span;
        // About forty segments for the full travel, so 20 for half of it, and never fewer than
        // two.
        const int n = juce::jmax (2, (int) ((hi - lo) * 40.0f));

        // The wide, faint glow goes first so that the narrower core lies on top of it.
        for (const bool glow : { true, false })
        {
            const float strokeWidth = glow ? track + (isSmall ? 3.0f : 5.0f)
                                           : track - (isSmall ? 1.5f : 2.0f);
            const float alpha = glow ? 0.1f : 0.95f;

            for (int k = 0; k < n; ++k)
            {
                const float from = a0 + (float) k * (a1 - a0) / (float) n;
                // The overlap is 0.02 radians, cut off at the arc's end so that the last segment
                // does not overshoot the value.
                const float to = juce::jmin (a1, a0 + (float) (k + 1) * (a1 - a0) / (float) n + 0.02f);
                // Only the outermost segments get round caps; inside the arc they would bulge over
                // the neighbouring colours.
                const bool end = k == 0 || k == n - 1;
                g.setColour (airRamp (lo + (hi - lo) * (float) k / (float) n).withAlpha (alpha));
                strokeArc (g, centre, trackRadius, from, to,
                           { strokeWidth, juce::PathStrokeType::curved,
                             end ? juce::PathStrokeType::rounded : juce::PathStrokeType::butt });
            }
        }
    }

    // The face's radius, leaving a gap inside the track. A large knob of radius 40 has a track of
    // 4.4 and a body of 31.6.
    const float body = radius - track - (isSmall ? 3.0f : 4.0f);

    g.setColour (Palette::shadow.withAlpha ((juce::uint8) 26));
    for (int j = 3; j >= 1; --j)
    {
        const float grown = body + (float) j;
        // Each circle is j pixels larger than the face and centred 1 + 2j pixels lower, so the
        // shadow falls downwards, and it is densest where all three overlap.
        g.fillEllipse (centre.x - grown, centre.y - body + 1.0f + (float) j, 2.0f * grown, 2.0f * grown);
    }

    g.setGradientFill (verticalGradient (Palette::face.brighter (0.07f), centre.y - body,
                                         Palette::face.darker (0.16f), centre.y + body));
    g.fillEllipse (circle (centre, body));

    {
        // Limits the clip to this block; without it the highlight and the dot would be clipped to
        // the face as well.
        const juce::Graphics::ScopedSaveState state (g);
        juce::Path face;
        face.addEllipse (circle (centre, body));
        g.reduceClipRegion (face);
        tileImage (g, knobGrain, bounds.toNearestInt(), 1.0f);
    }

    g.setColour (Palette::light.withAlpha ((juce::uint8) 23));
    // Angles count from twelve o'clock, so this highlight spans 1.1 radians to either side of the
    // top.
    strokeArc (g, centre, body - 0.5f, -1.1f, 1.1f, juce::PathStrokeType (1.0f));

    const float dot = isSmall ? 1.6f : juce::jmax (2.0f, 0.075f * body);
    // The distance is set in multiples of the dot's size, so the dot keeps its proportion to the
    // rim as the knob grows.
    const float distance = body - (isSmall ? 2.6f : 3.2f) * dot;
    const auto dotCentre = centre.getPointOnCircumference (distance, angle);

    g.setColour (Palette::shadow.withAlpha ((juce::uint8) 153));
    g.fillEllipse (circle (dotCentre, dot + 1.5f));
    g.setColour (airRamp (juce::jlimit (0.0f, 1.0f, sliderPos)));
    g.fillEllipse (circle (dotCentre, dot));
}
} // namespace plumo::ui
