/*
 * Paints a component through a stored opaque picture, redrawing only the parts that are no longer
 * valid. Invalidation just shrinks validArea; the work waits for the next paint, which fills the
 * gaps over the backdrop and then copies the picture out.
 */
#include "editor/BackdropCache.h"

void BackdropCache::paint (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = owner.getLocalBounds();
    const auto imageBounds = bounds * scale;
    if (image.isNull() || image.getBounds() != imageBounds)
    {
        image = juce::Image (juce::Image::RGB, juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()), false);
        // The new image is not cleared, so its pixels hold nothing usable until the whole area is
        // drawn again.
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

        juce::Graphics ig (image);
        // The clip is set before the scale is added, because these rectangles are already in
        // picture pixels.
        ig.reduceClipRegion (pixels);
        ig.fillAll (juce::Colours::black);
        if (backdrop.isValid())
            ig.drawImageAt (backdrop, 0, 0);
        ig.addTransform (juce::AffineTransform::scale (scale));
        owner.paintEntireComponent (ig, true);
    }
    validArea = bounds;

    // Images are drawn with the current colour's opacity, so an opaque colour is needed for a full
    // copy.
    g.setColour (juce::Colours::black);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) bounds.getWidth() / (float) imageBounds.getWidth(),
                                                                 (float) bounds.getHeight() / (float) imageBounds.getHeight()), false);
}
