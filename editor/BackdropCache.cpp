#include "editor/BackdropCache.h"

#include <cmath>

void BackdropCache::paint (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = owner.getLocalBounds();
    const auto imageBounds = bounds * scale;
    if (image.isNull() || image.getBounds() != imageBounds)
    {
        image = juce::Image (juce::Image::RGB, juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()), false);
        validArea.clear();
    }

    if (! validArea.containsRectangle (bounds))
    {
        // What is to be redrawn, in whole pixels of the picture, so that the backdrop laid
        // under it and the drawing over it cover exactly the same pixels.
        juce::RectangleList<int> stale (bounds);
        stale.subtract (validArea);
        juce::RectangleList<int> pixels;
        for (const auto& r : stale)
            pixels.addWithoutMerging ((r.toFloat() * scale).getSmallestIntegerContainer().getIntersection (image.getBounds()));

        // Under an opaque child (the field, which repaints many times a second) nothing of
        // the backdrop shows: the pixels it covers whole are left out of the underlay.
        juce::RectangleList<int> underlay (pixels);
        for (auto* child : owner.getChildren())
        {
            if (! child->isVisible() || ! child->isOpaque() || child->isTransformed())
                continue;
            const auto r = child->getBounds().toFloat() * scale;
            underlay.subtract (juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (r.getX()), (int) std::ceil (r.getY()),
                                                                         (int) std::floor (r.getRight()), (int) std::floor (r.getBottom())));
        }

        juce::Graphics ig (image);
        ig.reduceClipRegion (pixels);
        if (! underlay.isEmpty())
        {
            const juce::Graphics::ScopedSaveState state (ig);
            ig.reduceClipRegion (underlay);
            ig.fillAll (juce::Colours::black);
            if (backdrop.isValid())
                ig.drawImageAt (backdrop, 0, 0);
        }
        ig.addTransform (juce::AffineTransform::scale (scale));
        owner.paintEntireComponent (ig, true);
    }
    validArea = bounds;

    g.setColour (juce::Colours::black);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) bounds.getWidth() / (float) imageBounds.getWidth(),
                                                                 (float) bounds.getHeight() / (float) imageBounds.getHeight()), false);
}
