#include "editor/BackdropCache.h"

#include <algorithm>
#include <cmath>

namespace
{
// The pixels of `area` of a software picture, shared, as an image of their own: drawn
// through, they are addressed from their own corner, so that every drawing gives the bits
// it gives in an image of its own (through a clipped image the renderer would add the
// area's corner to every coordinate, and its rounding would move a few edge pixels).
class SharedPixels : public juce::ImagePixelData
{
public:
    SharedPixels (const juce::Image& software, juce::Rectangle<int> part)
        : juce::ImagePixelData (software.getFormat(), part.getWidth(), part.getHeight()), picture (software), area (part)
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const juce::Image::BitmapData pixels (picture, area.getX() + x, area.getY() + y, area.getWidth() - x, area.getHeight() - y, mode);
        bitmap.data = pixels.data;
        bitmap.size = pixels.size;
        bitmap.pixelFormat = pixels.pixelFormat;
        bitmap.lineStride = pixels.lineStride;
        bitmap.pixelStride = pixels.pixelStride;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    Ptr clone() override
    {
        juce::Image copy (pixelFormat, width, height, false, juce::SoftwareImageType());
        juce::Graphics (copy).drawImageAt (picture.getClippedImage (area), 0, 0);
        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    juce::Image picture;
    const juce::Rectangle<int> area;
};
} // namespace

void BackdropCache::paint (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = owner.getLocalBounds();
    const auto imageBounds = bounds * scale;
    if (image.isNull() || image.getBounds() != imageBounds)
    {
        image = juce::Image (juce::Image::RGB, juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()), false);
        softwarePicture = dynamic_cast<juce::SoftwareImageType*> (image.getPixelData()->createType().get()) != nullptr;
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
        handOver (pixels, scale);
        owner.paintEntireComponent (ig, true);
        takeBack();
    }
    validArea = bounds;

    g.setColour (juce::Colours::black);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) bounds.getWidth() / (float) imageBounds.getWidth(),
                                                                 (float) bounds.getHeight() / (float) imageBounds.getHeight()), false);
}

void BackdropCache::handOver (const juce::RectangleList<int>& pixels, float scale)
{
    if (! softwarePicture)
        return;

    const auto& children = owner.getChildren();
    for (int i = 0; i < children.size(); ++i)
    {
        auto* child = children[i];
        auto* paints = dynamic_cast<plumo::ui::PaintsIntoPicture*> (child);
        if (paints == nullptr || ! child->isVisible() || ! child->isOpaque() || child->isTransformed()
            || child->getCachedComponentImage() != nullptr || child->getComponentEffect() != nullptr || child->getAlpha() < 1.0f)
            continue;

        // Its edges on whole pixels, so that its picture is exactly the pixels it covers.
        const auto area = child->getBounds().toFloat() * scale;
        const auto whole = area.getSmallestIntegerContainer();
        if (whole.toFloat() != area || whole.isEmpty() || ! image.getBounds().contains (whole) || ! pixels.containsRectangle (whole))
            continue;

        const bool covered = std::any_of (children.begin() + i + 1, children.end(), [child] (juce::Component* above) {
            return above->isVisible() && above->getBoundsInParent().intersects (child->getBounds());
        });
        if (covered)
            continue;

        paints->paintInto (juce::Image (new SharedPixels (image, whole)), scale);
        handedOver.push_back (paints);
    }
}

void BackdropCache::takeBack()
{
    for (auto* paints : handedOver)
        paints->paintInto ({}, 0.0f);
    handedOver.clear();
}
