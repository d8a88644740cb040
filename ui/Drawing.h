#pragma once

#include <juce_graphics/juce_graphics.h>

namespace plumo::ui
{
// A gradient from `top` at height `topY` to `bottom` at `bottomY`.
juce::ColourGradient verticalGradient (juce::Colour top, float topY, juce::Colour bottom, float bottomY);

// Covers `area` with `image` at half its pixel size, so textures stay sharp on 2x screens.
void tileImage (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, float opacity);

// A soft round light that fades out over `radius`.
void drawGlow (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour, float alpha);

// A recess with a shadow under its top edge and a faint light line below it.
void drawWell (juce::Graphics& g, juce::Rectangle<float> r, float corner);

// A lighter recess that lets the surface behind it show through.
void drawSoftWell (juce::Graphics& g, juce::Rectangle<float> r, float corner);

// A raised button face, or a well when it is pressed down.
void drawFace (juce::Graphics& g, juce::Rectangle<float> r, bool down, float corner);

// A floating panel with a shadow that grows outwards and sinks below it.
void drawPanel (juce::Graphics& g, juce::Rectangle<float> r, float corner);
} // namespace plumo::ui
