/*
 * Renders the demo input by adding up 32 sine partials per chord. prepare turns the note table
 * into phase steps and weights for the current rate; render then picks a chord from the running
 * time and advances the stored phases.
 */
#include "core/DemoChords.h"

#include <algorithm>
#include <cmath>

namespace
{
// MIDI note numbers, 69 = 440 Hz.
constexpr int kChords[4][4] = {
    { 48, 52, 55, 59 },
    { 45, 55, 60, 64 },
    { 41, 57, 60, 64 },
    { 43, 55, 59, 62 },
};
} // namespace

void DemoChords::prepare (double rate)
{
    sampleRate = rate;

    for (int c = 0; c < 4; ++c)
    {
        for (int n = 0; n < 4; ++n)
        {
            // Equal temperament: note 45 lies 24 semitones below 69, giving 440 / 4 = 110 Hz.
            const double f0 = 440.0 * std::pow (2.0, (kChords[c][n] - 69) / 12.0);
            for (int h = 1; h <= 8; ++h)
            {
                const double f = h * f0;
                steps[c][n * 8 + h - 1] = f / sampleRate;
                weights[c][n * 8 + h - 1] = 1.0 / h / (1.0 + std::pow (f / 2500.0, 4.0));
            }
        }
    }
}

int DemoChords::chordAt (double t)
{
    return ((int) (t / kChordSeconds)) % 4;
}

void DemoChords::render (float* const* channels, int numChannels, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        // Computed per sample, so a chord change may fall inside a block.
        const double t = i / sampleRate + time;
        const int chord = chordAt (t);
        const double tc = std::fmod (t, kChordSeconds);

        // At tc = 0.015 the attack is 0.5; at tc = 1.905 the release is 0.5.
        const double attack = std::min (tc / 0.03, 1.0);
        const double release = tc > 1.9 ? std::max (1.0 - (tc - 1.9) / 0.01, 0.0) : 1.0;
        const double envelope = attack * release;

        double sum = 0.0;
        for (int k = 0; k < kPartials; ++k)
        {
            double p = phases[k] + steps[chord][k];
            // Keeps the phase in cycles within 0 to 1, so precision holds however long the demo
            // runs.
            p -= std::floor (p);
            phases[k] = p;
            sum += std::sin (p * 6.283185307) * weights[chord][k];
        }

        const float value = (float) (envelope * 0.12 * sum);
        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] = value;
    }

    time += numSamples / sampleRate;
}
