/*
 * Turns the embedded font data into typefaces and hands out fonts at a requested pixel height.
 * narrowFont() and monoFont() take their typeface from sharedFonts() and pass it to fontFrom();
 * the differences between JUCE 8 and earlier releases are confined to fontFrom() and textWidth().
 */
#include "ui/Fonts.h"

#include "ui/SharedInstance.h"

#include <PlumoFontData.h>

namespace plumo::ui
{
namespace
{
juce::Typeface::Ptr load (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}
} // namespace

Fonts::Fonts()
    : narrow (load (PlumoFontData::ArchivoNarrowSemiBold_ttf, PlumoFontData::ArchivoNarrowSemiBold_ttfSize)),
      mono (load (PlumoFontData::IBMPlexMonoRegular_ttf, PlumoFontData::IBMPlexMonoRegular_ttfSize)),
      display (load (PlumoFontData::SyneSemiBold_ttf, PlumoFontData::SyneSemiBold_ttfSize))
{
}

std::shared_ptr<Fonts> sharedFonts()
{
    static SharedInstance<Fonts> holder;
    return holder.get();
}

juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
#else
    return juce::Font (typeface).withHeight (height);
#endif
}

juce::Font narrowFont (float height)
{
    // The temporary shared_ptr lives until the full expression ends, so the typeface reference
    // stays valid for the whole call.
    return fontFrom (sharedFonts()->narrow, height);
}

juce::Font monoFont (float height)
{
    return fontFrom (sharedFonts()->mono, height);
}

float textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}
} // namespace plumo::ui
