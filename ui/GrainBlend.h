#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace plumo::ui
{
// A premultiplied ARGB picture (the field's film grain) kept as two byte planes laid out
// like the pixels of an RGB image: its colour bytes, and its alpha repeated for each
// colour byte. Laying it over an RGB image is then one stream of bytes,
//     dst = min (255, src + ((dst * (256 - alpha)) >> 8)),
// which is the framework's own blend of a premultiplied pixel over an RGB one, bit for
// bit, computed sixteen bytes at a time (thirty-two where the processor has AVX2).
// Message thread only.
class GrainBlend
{
public:
    // Takes the picture; an image that is not ARGB leaves the blend empty.
    void build (const juce::Image& argb);
    bool isEmpty() const { return width == 0 || height == 0; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

    // Lays the picture with its top-left pixel at `origin` of `target` (an RGB image) over
    // the pixels of `area` it covers; what lies outside `target` or the picture is left.
    void blendOnto (juce::Image& target, juce::Rectangle<int> area, juce::Point<int> origin) const;

    // One run of bytes: the scalar form, and the lane form the picture uses (same bits).
    static void blendRowScalar (uint8_t* dst, const uint8_t* colour, const uint8_t* alpha, int bytes);
    static void blendRow (uint8_t* dst, const uint8_t* colour, const uint8_t* alpha, int bytes);

private:
    int width = 0, height = 0;
    std::vector<uint8_t> colour, alpha; // width * 3 bytes per row, rows one after the other
};
} // namespace plumo::ui

namespace plumo::ui
{
// Fills `path` (in the units `toDevice` maps to pixels of `target`, an RGB image) with a
// linear gradient through the clip rectangle `clip` (pixels): what the framework's software
// renderer does for Graphics::fillPath with that gradient and clip, pixel for pixel, with
// the fully covered runs of a horizontal gradient blended in lanes (GrainBlend::blendRow).
void fillPathInLanes (juce::Image& target, juce::Rectangle<int> clip, const juce::Path& path,
                      const juce::AffineTransform& toDevice, const juce::ColourGradient& gradient);
} // namespace plumo::ui

namespace plumo::ui
{
// Copies the pixels of `source` (an RGB image of the size of `target`, also RGB) into
// `target` through the area of `path` and the clip rectangle `clip`: what the renderer
// does for a clip to the path followed by drawing the source over the whole target, in
// one edge table instead of three.
void copyThroughPath (juce::Image& target, juce::Rectangle<int> clip, const juce::Path& path,
                      const juce::AffineTransform& toDevice, const juce::Image& source);
} // namespace plumo::ui
