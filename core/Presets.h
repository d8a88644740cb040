#pragma once

#include <string>
#include <vector>

// One factory voicing: not knob positions, but the hidden record the engine builds its
// layer from. A record made with only a name and a family holds exactly these defaults.
struct Preset
{
    std::string name;            // unique in the table; program name and saved-state key
    std::string family;          // one of getPresetFamilies()
    int voiceType = 0;           // 0..8: white, pink, hiss, breath, flute, sand, waves, wind, rustle
    float voiceLevel = 1.0f;     // weight of the voice layer; 0 switches it off
    float toneOffset = 0.0f;     // octaves added to the pitch of the voice and chimes
    float motionDepth = 0.5f;    // voice motion depth, 0..1
    float motionSpeed = 1.0f;    // multiplier of the voice's motion rates, at least 0.05
    float harmonicsAmount = 0.5f;
    float harmonicsDrive = 3.0f;
    float blurAmount = 0.85f;    // share of noise modulation of the harmonic layer
    float blurHz = 500.0f;       // corner of that noise's low-pass
    float harmonicsHpHz = 4000.0f;
    float chimesAmount = 0.0f;
    float chimesRate = 8.0f;     // strikes per second
    float chimeDecayMs = 90.0f;
    float chimeLowHz = 6000.0f;
    float chimeHighHz = 13000.0f;
    int chimePartials = 1;       // 1..3
    float chimeShimmer = 0.6f;
    float holdMs = 8.0f;         // peak hold of the level follower
    float releaseMs = 5.0f;
    float dynamics = 1.0f;       // 1 follows the level exactly, 0 lifts quiet passages
    float envFollow = 0.3f;      // set per family when the table is built
    float transient = 0.25f;
    int grainType = 0;           // what "grainType" takes when the preset is chosen
    float width = 1.0f;
    float brightPower = 0.7f;
    float bandLowHz = 2500.0f;
    float bandHighHz = 11000.0f;
    float gainDb = 0.0f;         // set from the gain list when the table is built
};

// The 48 factory presets in program order, built on first use and never changed.
const std::vector<Preset>& getPresets();

// The eight family names in menu order.
const std::vector<std::string>& getPresetFamilies();

// The record the engine runs before its first preset hand-over: all defaults.
const Preset& getDefaultPreset();

// Index of the first preset called exactly `name`, or -1.
int findPresetByName (const std::string& name);

// "family / name", as hosts and the preset choice list show a preset.
std::string presetDisplayText (const Preset& preset);
