/*
 * Generates speckled noise textures from a seed and keeps them for reuse. grainImage() searches
 * the shared cache first and calls makeGrain() only on a miss.
 */
#include "ui/Grain.h"

#include "ui/Palette.h"
#include "ui/SharedInstance.h"

namespace plumo::ui
{
std::shared_ptr<GrainCache> sharedGrainCache()
{
    static SharedInstance<GrainCache> holder;
    return holder.get();
}

juce::Image makeGrain (int size, int seed, float gain)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    juce::Random r (seed);

    // Column by column with two draws per pixel, so a seed always gives the same texture.
    for (int x = 0; x < size; ++x)
    {
        for (int y = 0; y < size; ++y)
        {
            const float d = r.nextFloat();
            // The quadratic favours faint specks: at gain 0.13, d = 0.5 gives 0.35 * 255 * 0.13,
            // truncated to 11, while d near 1 approaches 33.
            const auto alpha = juce::jlimit (0, 255, (int) ((0.6f * d + 0.4f) * d * 255.0f * gain));
            const auto speck = r.nextBool() ? Palette::light : Palette::shadow;
            pixels.setPixelColour (x, y, speck.withAlpha ((juce::uint8) alpha));
        }
    }

    return image;
}

juce::Image grainImage (int size, int seed, float gain)
{
    const auto cache = sharedGrainCache();

    // Gain is compared exactly, so nearly equal gains get separate entries.
    for (const auto& entry : cache->entries)
        if (entry.size == size && entry.seed == seed && entry.gain == gain)
            return entry.image;

    cache->entries.push_back ({ size, seed, gain, makeGrain (size, seed, gain) });
    return cache->entries.back().image;
}
} // namespace plumo::ui
