/*
 * Paints the interface's shared surfaces from gradients, rounded fills and one-pixel lines. Both
 * wells go through drawInset and differ in fill and strength, and a pressed face becomes a well.
 * tileImage restores the graphics state, while the other painters leave their last colour or
 * gradient set, so a caller must choose its own before it draws on.
 */
#include "ui/Drawing.h"

#include "ui/Palette.h"

namespace plumo::ui
{
namespace
{
juce::Colour alpha (juce::Colour c, int alphaByte)
{
    // The cast picks the overload that takes a byte, where 255 is opaque, and not the one for 0 to
    // 1.
    return c.withAlpha ((juce::uint8) alphaByte);
}

// The light or dark hairline along an edge, kept clear of the rounded corners.
void fillEdgeLine (juce::Graphics& g, juce::Rectangle<float> r, float corner, float y, juce::Colour colour)
{
    g.setColour (colour);
    g.fillRect (juce::Rectangle<float> (r.getX() + corner, y, r.getWidth() - 2.0f * corner, 1.0f));
}

void drawInset (juce::Graphics& g, juce::Rectangle<float> r, float corner,
                juce::Colour fill, int shadowAlpha, float shadowDepth, int lineAlpha)
{
    g.setColour (fill);
    g.fillRoundedRectangle (r, corner);

    {
        // The clip keeps the shadow inside the rounded corners. It must end before the edge line,
        // which lies just below `r` and would be cut away.
        const juce::Graphics::ScopedSaveState state (g);
        juce::Path outline;
        outline.addRoundedRectangle (r, corner);
        g.reduceClipRegion (outline);
        g.setGradientFill (verticalGradient (alpha (Palette::shadow, shadowAlpha), r.getY(),
                                             alpha (Palette::shadow, 0), r.getY() + shadowDepth));
        g.fillRect (r.withHeight (shadowDepth));
    }

    fillEdgeLine (g, r, corner, r.getBottom(), alpha (Palette::light, lineAlpha));
}
} // namespace

juce::ColourGradient verticalGradient (juce::Colour top, float topY, juce::Colour bottom, float bottomY)
{
    return juce::ColourGradient (top, 0.0f, topY, bottom, 0.0f, bottomY, false);
}

void tileImage (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, float opacity)
{
    const int tileWidth = image.getWidth() / 2;
    const int tileHeight = image.getHeight() / 2;

    // A texture smaller than 2 pixels would never advance across the area.
    if (tileWidth <= 0 || tileHeight <= 0)
        return;

    const juce::Graphics::ScopedSaveState state (g);
    // The last column and row of tiles may reach past the area; the clip cuts them off.
    g.reduceClipRegion (area);
    g.setOpacity (opacity);

    for (int y = area.getY(); y < area.getBottom(); y += tileHeight)
        for (int x = area.getX(); x < area.getRight(); x += tileWidth)
            g.drawImage (image, x, y, tileWidth, tileHeight, 0, 0, image.getWidth(), image.getHeight());
}

void drawGlow (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour, float alphaAtCentre)
{
    juce::ColourGradient glow (colour.withAlpha (alphaAtCentre), centre,
                               colour.withAlpha (0.0f), { centre.x + radius, centre.y }, true);
    // Below half strength at half the radius, so the light falls faster near the centre: 0.04
    // becomes 0.018 there.
    glow.addColour (0.5, colour.withAlpha (alphaAtCentre * 0.45f));
    g.setGradientFill (glow);
    g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
}

void drawWell (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    drawInset (g, r, corner, Palette::well, 140, 9.0f, 14);
}

void drawSoftWell (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    drawInset (g, r, corner, alpha (Palette::well, 107), 76, 7.0f, 11);
}

void drawFace (juce::Graphics& g, juce::Rectangle<float> r, bool down, float corner)
{
    if (down)
    {
        drawWell (g, r, corner);
        return;
    }

    // Only the lowest 2 pixels stay visible under the face, so the caller needs that much room
    // below `r`.
    g.setColour (alpha (Palette::shadow, 71));
    g.fillRoundedRectangle (r.translated (0.0f, 2.0f), corner);

    g.setGradientFill (verticalGradient (Palette::face.brighter (0.045f), r.getY(),
                                         Palette::face.darker (0.1f), r.getBottom()));
    g.fillRoundedRectangle (r, corner);

    fillEdgeLine (g, r, corner, r.getY(), alpha (Palette::light, 19));
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    g.setColour (alpha (Palette::shadow, 33));
    // The layers overlap, so the shadow is darkest near the panel. The largest, with i = 4,
    // reaches 6 pixels past each side, 12 below and none above.
    for (int i = 1; i <= 4; ++i)
    {
        const float e = 1.5f * (float) i;
        g.fillRoundedRectangle (r.getX() - e, r.getY() - e + (float) i + 2.0f,
                                juce::jmax (0.0f, r.getWidth() + 2.0f * e),
                                juce::jmax (0.0f, r.getHeight() + 2.0f * e), corner + e);
    }

    g.setGradientFill (verticalGradient (Palette::face.brighter (0.03f), r.getY(),
                                         Palette::face.darker (0.12f), r.getBottom()));
    g.fillRoundedRectangle (r, corner);

    g.setColour (Palette::edge);
    // The half pixel puts the one-pixel outline on whole pixels inside `r`.
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f,
                            juce::jmax (0.0f, r.getWidth() - 1.0f),
                            juce::jmax (0.0f, r.getHeight() - 1.0f), corner, 1.0f);

    fillEdgeLine (g, r, corner, r.getY() + 1.0f, alpha (Palette::light, 18));
}
} // namespace plumo::ui
