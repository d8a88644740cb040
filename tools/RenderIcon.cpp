// Draws the application icon from the window's own look: the title's lettering "plumo" in
// the wordmark face, on the field's background with the backdrop's two glows and its grain.
// Each size is drawn at its own pixel size, so the grain stays one pixel fine and the
// lettering is hinted for that size instead of being scaled down from a large picture.
//
//   plumo_icon FOLDER [NAME]
//
// writes FOLDER/<n>x<n>/apps/NAME.png (NAME defaults to audio.zintu.plumo) for every size
// the package installs, as the hicolor icon theme lays its folders out.

#include "tools/Png.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Grain.h"
#include "ui/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

using namespace plumo::ui;

namespace
{
constexpr int iconSizes[] = { 48, 128, 256, 512 };

// The share of the icon's width that the word takes; small icons give it more room so that
// its letters keep a few pixels each.
float wordShare (int size)
{
    return size <= 48 ? 0.86f : 0.78f;
}

juce::Image drawIcon (int size)
{
    const auto s = (float) size;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);

    // A tile with rounded corners, as desktop launchers show their icons, inset a little so
    // that its edge is not cut off by the launcher's own rounding.
    const auto tile = juce::Rectangle<float> (0.0f, 0.0f, s, s).reduced (s * 0.04f);
    const float corner = s * 0.18f;
    juce::Path outline;
    outline.addRoundedRectangle (tile, corner);

    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (outline);
        g.setColour (Palette::fieldBack);
        g.fillRect (tile);
        // The window's backdrop: mint glow at the upper left, lavender at the lower right.
        drawGlow (g, { tile.getX() + 0.16f * tile.getWidth(), tile.getY() + 0.10f * tile.getHeight() },
                  0.7f * tile.getWidth(), Palette::mint, 0.10f);
        drawGlow (g, { tile.getX() + 0.90f * tile.getWidth(), tile.getY() + 0.86f * tile.getHeight() },
                  0.75f * tile.getWidth(), Palette::lavender, 0.12f);
        tileImage (g, grainImage (256, 24301, 0.11f), tile.getSmallestIntegerContainer(), 1.0f);
    }
    g.setColour (Palette::edge);
    g.strokePath (outline, juce::PathStrokeType (juce::jmax (1.0f, s / 128.0f)));

    // The word fitted to its share of the width, centred on the tile's optical middle (a
    // little above the geometric one, as the word has ascenders and one descender).
    const juce::String word ("plumo");
    const float probeHeight = 100.0f;
    const float probeWidth = textWidth (fontFrom (sharedFonts()->display, probeHeight), word);
    const float height = probeHeight * wordShare (size) * tile.getWidth() / probeWidth;
    g.setColour (Palette::text);
    g.setFont (fontFrom (sharedFonts()->display, height));
    g.drawText (word, tile.translated (0.0f, -0.02f * s), juce::Justification::centred, false);
    return image;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: plumo_icon FOLDER [NAME]\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const juce::String name (argc > 2 ? argv[2] : "audio.zintu.plumo");
    for (const int size : iconSizes)
    {
        const auto dir = folder.getChildFile (juce::String (size) + "x" + juce::String (size)).getChildFile ("apps");
        if (! dir.createDirectory())
        {
            std::cerr << "could not create " << dir.getFullPathName() << "\n";
            return 1;
        }
        const auto file = dir.getChildFile (name + ".png");
        if (! plumo::tools::writePng (drawIcon (size), file))
            return 1;
        std::cout << file.getFullPathName() << "\n";
    }
    return 0;
}
