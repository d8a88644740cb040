#pragma once

#include "engine/AirEngine.h"

#include <cstdint>
#include <vector>

// Fixed renders of the bare engine that pin its output: three kinds of material at three
// sample rates under every grain setting, with and without crunch and listen.
namespace test
{
// `pause`: the bass line, 3 s of silence, then the drums.
enum class Material { chords, drums, bass, pause };

struct RenderCase
{
    int preset = 0;
    int grainType = 0;
    float grain = 0.0f;
    float crunch = 0.0f;
    bool listen = false;
    double sampleRate = 48000.0;
    Material material = Material::chords;
    int numChannels = 2;
};

// Everything the engine gives for one case: both output channels and, once per slice, the
// values it publishes for the window.
struct Render
{
    std::vector<float> out[2];
    std::vector<float> published;
    double airEnergy = 0.0;
    double settledAt = -1.0; // seconds into the render when the followers (all but the slow attack
                             // follower, which decays on its own) and the sub tracker first stood at 0
};

// The material for one case, `numChannels` channels of it.
void makeMaterial (Material material, double sampleRate, std::vector<float> (&channels)[2]);

// A fresh engine prepared for the case, fed the material in slices of varying length.
Render renderCase (const RenderCase& c, AirEngine::Lanes lanes, float silenceFloor);

// FNV-1a over the bit patterns of a render, chained onto `hash`.
uint64_t hashRender (const Render& r, uint64_t hash);

constexpr uint64_t kHashStart = 0xcbf29ce484222325ull;

// Every case that pins one preset's output, in a fixed order.
std::vector<RenderCase> pinnedCases (int preset);
} // namespace test
