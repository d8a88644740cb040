#pragma once

// The standalone's built-in demo input: four chords of four notes, each note eight
// harmonics rolled off above 2.5 kHz, 2.5 s per chord (1.91 s of sound with a 30 ms
// attack and a 10 ms release, then silence). Phases and time run on across blocks and
// across prepare, so the progression never jumps.
struct DemoChords
{
    static constexpr int kPartials = 32; // 4 notes x 8 harmonics
    static constexpr double kChordSeconds = 2.5;

    double sampleRate = 48000.0;
    double time = 0.0;         // seconds since the demo started
    double phases[64] = {};    // the first 32 are used
    double steps[4][kPartials] = {};   // phase step per sample of each partial, per chord
    double weights[4][kPartials] = {}; // amplitude of each partial, per chord

    DemoChords() { prepare (48000.0); }

    // Sets the rate; time and phases carry on.
    void prepare (double sampleRate);

    // Writes the same signal into every channel.
    void render (float* const* channels, int numChannels, int numSamples);

    // Index 0..3 of the chord sounding at time t.
    static int chordAt (double t);
};
