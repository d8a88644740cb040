#pragma once

#include "tools/render/Platform.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

// The renderer's file formats: inputs recognised by what they hold and read whole or not at
// all, outputs written in the sample format asked for. WAV, FLAC and Ogg Vorbis input are
// read here (they must say where their data ends or fails to decode), AIFF through the
// framework; WAV output is written here (a complete header, also into a pipe), the
// others through the framework.
namespace plumo::render
{
enum class FileType { wav, aiff, flac, ogg };

// "wav", "aiff", "flac", "ogg" (and "aif"); empty for any other.
std::optional<FileType> fileTypeNamed (const juce::String& name);
const char* fileTypeName (FileType type);

// How an input stores its samples.
struct SampleFormat
{
    int bits = 24;        // integer depth, or 32 / 64 for float
    bool isFloat = false;
    bool lossy = false;   // decoded from a lossy code: no depth of its own
};

// What a render reads from: a file, standard input, or the demo chords.
class Source
{
public:
    virtual ~Source() = default;
    virtual int channels() const = 0;
    virtual double rate() const = 0;
    virtual int64_t length() const = 0; // frames; -1 when the stream does not say
    virtual SampleFormat format() const = 0;
    // Fills up to n frames of every channel of `into`, reading on from the last call.
    // Returns the frames read (fewer than n only at the end), or -1 with `error` set when
    // the data is cut short or fails to decode.
    virtual int read (juce::AudioBuffer<float>& into, int n, juce::String& error) = 0;
};

// Opens `file` ("-": standard input) by its content. Returns null with `error` set to the
// reason (without the file's name) when it cannot.
std::unique_ptr<Source> openAudioFile (const juce::File& file, bool standardInput, juce::String& error);

// The demo chords, as a source.
std::unique_ptr<Source> openDemo (double rate, double seconds);

// Writes samples into an output format: floats as they are, integers as the steps of the
// output's depth (-2^(bits-1) .. 2^(bits-1) - 1).
class SampleWriter
{
public:
    virtual ~SampleWriter() = default;
    virtual bool writeFloat (const float* const* channels, int n) = 0;
    virtual bool writeSteps (const int* const* channels, int n) = 0;
    // Completes the file's header. Returns false when it could not.
    virtual bool finish() = 0;
};

// What an output holds: its type, sample format, channels, rate and length.
struct OutputShape
{
    FileType type = FileType::wav;
    int bits = 24;
    bool isFloat = false;
    int channels = 2;
    double rate = 48000.0;
    int64_t frames = -1; // known in advance, or -1
};

// The sample depths each output type takes (float: 32 in WAV only; Ogg: none).
juce::Array<int> depthsOf (FileType type);

// A writer for `shape` into `out`, which stays the caller's. Null when the format cannot
// take the shape.
std::unique_ptr<SampleWriter> createWriter (const OutputShape& shape, platform::CheckedOutput& out);
} // namespace plumo::render
