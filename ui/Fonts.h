#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace plumo::ui
{
// The three typefaces the window draws with, loaded from the font files built into the
// program so that it looks the same whatever fonts the system has.
struct Fonts
{
    Fonts();

    juce::Typeface::Ptr narrow;  // Archivo Narrow SemiBold: captions, buttons, names
    juce::Typeface::Ptr mono;    // IBM Plex Mono Regular: numbers
    juce::Typeface::Ptr display; // Syne SemiBold: the wordmark
};

std::shared_ptr<Fonts> sharedFonts();

// A font of `typeface` whose height is `height` pixels.
juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float height);

juce::Font narrowFont (float height);
juce::Font monoFont (float height);

// The advance width of `text` set in `font`, in pixels.
float textWidth (const juce::Font& font, const juce::String& text);
} // namespace plumo::ui
