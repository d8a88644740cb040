#pragma once

#include "tools/render/RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>

namespace plumo::render
{
// One file to make: an input rendered into an output, or the demo chords (no input).
struct Job
{
    juce::File input;
    juce::File output;
    int64_t length = 0;   // frames, known once the job is checked
};

struct JobResult
{
    bool ok = false;
    juce::String message; // the error, or the summary line
};

// Shared by the jobs of a run: frames rendered so far (for the progress bar) and the
// request to stop (an interrupt), which leaves no output behind.
struct RunState
{
    std::atomic<int64_t> framesDone { 0 };
    std::atomic<bool> cancelled { false };
};

// Everything that can be known before rendering: the input can be read and is mono or
// stereo, the output's format takes the sample format asked for, the output is not the
// input and does not exist unless it may be replaced. Sets the job's length. Returns the
// error, or empty.
juce::String checkJob (Job& job, const Options& options, juce::AudioFormatManager& formats);

// Renders one checked job with a processor of its own. The output appears only when it is
// complete; on failure or interruption nothing is left.
JobResult renderJob (const Job& job, const Options& options, RunState& run);

// Writes data to file through a temporary sibling that is renamed at the end. Returns the
// error, or empty.
juce::String writeWhole (const juce::File& file, const juce::MemoryBlock& data);

// The temporary file a render writes before it is renamed into place.
juce::File temporarySibling (const juce::File& file);

// Replaces `target` with `temporary` in one rename. Returns the error, or empty.
juce::String moveIntoPlace (const juce::File& temporary, const juce::File& target);

// Refuses to replace what exists unless --force says so, and never replaces an input.
juce::String checkWritable (const juce::File& output, const juce::Array<juce::File>& inputs, bool force);
} // namespace plumo::render
