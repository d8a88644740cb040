#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keeps what a transparent component and its children drew over the window's backdrop,
// as one opaque picture at the physical pixel size, and redraws only the areas that asked
// to be repainted. Drawing it is then a copy, where a transparent cache would be blended
// pixel by pixel on every paint. The component must sit at the window's origin, so that
// its picture's pixels are the backdrop's.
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
    juce::Component& owner;
    const juce::Image& backdrop; // the window's, at its pixel size; replaced on resize
    juce::Image image;
    juce::RectangleList<int> validArea; // in the component's own units

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackdropCache)
};
