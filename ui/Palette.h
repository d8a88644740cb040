#pragma once

#include <juce_graphics/juce_graphics.h>

namespace plumo::ui
{
// The window's fixed colours; the face colour is always used through brighter or darker.
struct Palette
{
    static inline const juce::Colour light { 0xffffffff };
    static inline const juce::Colour shadow { 0xff000000 };
    static inline const juce::Colour text { 0xffdfe4ec };
    static inline const juce::Colour textDim { 0xff767c8e };
    static inline const juce::Colour well { 0xff0a0b10 };
    static inline const juce::Colour mint { 0xff8fe8e0 };
    static inline const juce::Colour face { 0xff1b1e28 };
    static inline const juce::Colour sky { 0xff8cd0f6 };
    static inline const juce::Colour lavender { 0xffaba6f6 };
    static inline const juce::Colour edge { 0xff2a2e3b };
    static inline const juce::Colour fieldBack { 0xff11131a };
};

// The colour that stands for air: mint at 0, sky at 0.5, lavender at 1.
inline juce::Colour airRamp (float p)
{
    if (p < 0.0f)
        return Palette::mint;

    p = juce::jmin (p, 1.0f);
    return p < 0.5f ? Palette::mint.interpolatedWith (Palette::sky, 2.0f * p)
                    : Palette::sky.interpolatedWith (Palette::lavender, 2.0f * p - 1.0f);
}

// Every selected or active mark.
inline juce::Colour accent()
{
    return airRamp (0.25f);
}
} // namespace plumo::ui
