#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/PaintsIntoPicture.h"

#include <vector>

// Keeps what a transparent component and its children drew over the window's backdrop,
// as one opaque picture at the physical pixel size, and redraws only the areas that asked
// to be repainted. Drawing it is then a copy, where a transparent cache would be blended
// pixel by pixel on every paint. The component must sit at the window's origin, so that
// its picture's pixels are the backdrop's. A child that can draw straight into the picture
// (plumo::ui::PaintsIntoPicture) is handed its part of it when it is redrawn whole.
class BackdropCache : public juce::CachedComponentImage
{
public:
    BackdropCache (juce::Component& component, const juce::Image& windowBackdrop) : owner (component), backdrop (windowBackdrop) {}

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override
    {
        validArea.clear();
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        validArea.subtract (area);
        return true;
    }
    void releaseResources() override { image = {}; }

private:
    // Hands the children that can draw into the picture their part of it, where their
    // paint would give the same pixels there: opaque, untransformed, on whole pixels, in
    // the redrawn `pixels` whole, with nothing shown above them.
    void handOver (const juce::RectangleList<int>& pixels, float scale);
    void takeBack();

    juce::Component& owner;
    const juce::Image& backdrop; // the window's, at its pixel size; replaced on resize
    juce::Image image;
    juce::RectangleList<int> validArea; // in the component's own units
    bool softwarePicture = false; // only then are its pixels packed as the children draw them
    std::vector<plumo::ui::PaintsIntoPicture*> handedOver; // during a redraw

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackdropCache)
};
