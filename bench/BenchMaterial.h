/*
 * Builds the buffer sample by sample from a fixed seed, so equal arguments give identical audio.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>

// The benchmarks' stereo test material: a 220 Hz sine with noise under it.
inline juce::AudioBuffer<float> benchMaterial (int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    // Must not be zero: the xorshift steps would then yield zero forever.
    uint32_t seed = 2463534242u;
    for (int i = 0; i < numSamples; ++i)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const float n = (float) (int32_t) seed / 2147483648.0f;
        const float s = 0.4f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * i / sampleRate);
        buffer.setSample (0, i, s + 0.05f * n);
        // Opposite noise sign to the left channel, so the noise cancels in a mono sum.
        buffer.setSample (1, i, s - 0.05f * n);
    }
    return buffer;
}
