#pragma once

#include <vector>

// Five seconds of the demo chords at each of the preset sweep's sample rates, rendered in
// host blocks of 512 samples as the standalone plays them. Synthesising them costs more
// than running a preset over them, and every case of the sweep runs in its own process, so
// the build renders them once into a file that each process reads.
namespace test
{
constexpr double kDemoRates[] = { 44100.0, 48000.0, 96000.0 };
constexpr int kDemoBlock = 512;
constexpr double kDemoSeconds = 5.0;

// Whole blocks in five seconds at this rate.
int demoBlocks (double rate);

// The demo at one rate (one channel: it sounds the same in every channel).
std::vector<float> renderDemoMaterial (double rate);

// All rates, one after the other, as raw native floats; false when the file cannot be written.
bool writeDemoMaterial (const char* path);

// The demo at one of the sweep's rates: read from the file the build wrote, or rendered
// here when that file is missing or not what this code writes. Rendered identically either
// way, so a test never depends on which.
const std::vector<float>& demoMaterial (double rate);
} // namespace test
