#pragma once

#include "core/PlumoProcessor.h"
#include "tools/render/AudioFiles.h"

#include <optional>
#include <vector>

namespace plumo::render
{
// What the user asked the processor to be set to. Values are in the parameters' own units;
// each one given overrides what a loaded state or a preset set before it.
struct Settings
{
    std::optional<juce::MemoryBlock> state; // a saved state, loaded first
    std::optional<int> preset;              // then the preset (which brings its grain type)
    std::optional<float> air, tone, grain, range, crunch;
    std::optional<int> grainType;           // an explicit grain type wins over the preset's
    bool listen = false;
};

struct Options
{
    enum class Mode { render, demo, listPresets, help, version, saveStateOnly };

    Mode mode = Mode::render;
    juce::Array<juce::File> inputs;  // render: one or more; demo and standard input: none
    juce::File output;               // render of one file, demo
    bool inputIsStandardInput = false;   // "-" as the input
    bool outputIsStandardOutput = false; // "-" as the output
    std::optional<FileType> type;    // -t: the output's format, whatever its name
    juce::File outDir;               // batch: outputs named after the inputs, in here
    juce::File saveState;            // where to save the state the settings make, if wanted
    Settings settings;
    int block = 512;                 // host block size
    int bits = 0;                    // 16, 24 or 32 (float); 0: the format's default
    int jobs = 0;                    // files rendered at once; 0: one per core
    double demoSeconds = 10.0;
    double demoRate = 48000.0;
    bool force = false;              // an existing output may be replaced
    bool noDither = false;           // reductions to 16 bits are rounded without dither
    bool quiet = false;              // no summary lines and no progress bar
    double tailSeconds = 0.0;        // silence rendered after the input, for the effect's tail
};

struct ParseResult
{
    Options options;
    juce::String error; // empty when the command line is good
};

// Reads the command line (without the program name). The processor gives the ranges that
// values are checked against and judges a --state file, the only file read here.
ParseResult parseCommandLine (const juce::StringArray& args, const PlumoProcessor& reference);

// Brings a processor to the settings: state, preset, values, grain type, in this order.
void applySettings (PlumoProcessor& processor, const Settings& settings);

juce::String helpText();
} // namespace plumo::render
