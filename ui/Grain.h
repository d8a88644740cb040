#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace plumo::ui
{
// Every grain texture made so far, kept for as long as the cache lives so that no texture
// is made twice.
struct GrainCache
{
    struct Entry
    {
        int size;
        int seed;
        float gain;
        juce::Image image;
    };

    std::vector<Entry> entries;
};

std::shared_ptr<GrainCache> sharedGrainCache();

// A size x size noise image of light and dark specks whose alpha grows with `gain`; the
// same arguments always give the same pixels.
juce::Image makeGrain (int size, int seed, float gain);

// The cached texture for these arguments, made on first use (message thread only).
juce::Image grainImage (int size, int seed, float gain);
} // namespace plumo::ui
