#pragma once

#include "tools/render/AudioFiles.h"
#include "tools/render/RenderOptions.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace plumo::render
{
// One file to make: an input rendered into an output, or the demo chords (no input).
struct Job
{
    juce::File input;
    juce::File output;
    bool fromStandardInput = false;
    bool toStandardOutput = false;
    int64_t length = 0;             // frames to render, known once the job is checked (0: unknown)
    std::shared_ptr<Source> source; // kept open from the check only when it cannot be opened twice
};

struct JobResult
{
    bool ok = false;
    juce::String message; // the error, or the summary line
};

// A job refused before rendering: why, and whether the command line asked for something
// impossible (rather than a file being unusable).
struct Refusal
{
    juce::String message;
    bool commandLine = false;
    bool isEmpty() const { return message.isEmpty(); }
};

// Shared by the jobs of a run: frames rendered so far (for the progress bar) and the
// request to stop (an interrupt), which leaves no output behind.
struct RunState
{
    std::atomic<int64_t> framesDone { 0 };
    std::atomic<bool> cancelled { false };
};

// Everything that can be known before rendering: the input can be read and is mono or
// stereo at a usable rate, the output's format takes the sample format asked for, the
// output is not the input and does not exist unless it may be replaced. Sets the job's
// length.
Refusal checkJob (Job& job, const Options& options);

// Renders one checked job with a processor of its own. The output appears only when it is
// complete; on failure or interruption nothing is left.
JobResult renderJob (Job& job, const Options& options, RunState& run);

// Writes data to file through a temporary sibling that is renamed at the end. Returns the
// error, or empty.
juce::String writeWhole (const juce::File& file, const juce::MemoryBlock& data);

// The temporary file a render writes beside `file` before it is renamed into place; its
// name stays within the file system's limit.
juce::File temporarySibling (const juce::File& file);

// Refuses to replace what exists unless --force says so, and never replaces an input.
// Through a symbolic link it is the link's target that counts.
juce::String checkWritable (const juce::File& output, const juce::Array<juce::File>& inputs, bool force);

// How a name is shown in messages.
juce::String nameOf (const juce::File& file);
} // namespace plumo::render
