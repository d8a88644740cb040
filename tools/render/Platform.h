#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

// The little the renderer needs from the system that differs from one system to the next:
// the console, signals, and files written so that every failure is seen. Everything else
// in the renderer is portable.
namespace plumo::render::platform
{
// Whether stderr (or stdout) goes to a terminal (and so may show a progress bar).
bool stderrIsTerminal();
bool stdoutIsTerminal();

// From now on an interrupt (Ctrl-C) or termination request sets `flag` instead of ending
// the process at once, so renders can remove their unfinished files. A file-size limit
// then fails the write that meets it instead of ending the process.
void stopOnInterrupt (std::atomic<bool>& flag);

// The system's words for the last failed call, in lower case ("no space left on device").
juce::String lastErrorText();

// The file a path names once its symbolic links are followed, also when the last link's
// target does not exist yet. A path without links is returned as it is.
juce::File followLinks (const juce::File& path);

// The longest file name, in bytes, that the folder's file system takes.
int longestNameIn (const juce::File& folder);

// An output written with every write, the final flush and the close checked. The first
// failure is kept (and later writes refused), so a caller may check once at the end.
// Seeks work on files (the writers rewrite their headers) and fail on pipes.
class CheckedOutput : public juce::OutputStream
{
public:
    ~CheckedOutput() override;

    // Creates a new file (never an existing one), with the mode of `modeOf` when that
    // exists. Returns null with `error` set when it cannot.
    static std::unique_ptr<CheckedOutput> createFile (const juce::File& file, const juce::File& modeOf, juce::String& error);
    // The process's standard output.
    static std::unique_ptr<CheckedOutput> standardOutput();

    void flush() override;
    bool setPosition (juce::int64 position) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

    // Writes what is buffered, makes a file durable and closes it. Returns the first
    // failure of the output's whole life, or empty.
    juce::String close();
    bool failed() const { return error.isNotEmpty(); }
    const juce::String& failure() const { return error; }

private:
    CheckedOutput (int descriptor, bool ownsDescriptor);
    bool writeOut (const char* data, size_t numBytes);
    void fail (const juce::String& reason);

    int fd;
    bool owns;
    bool closed = false;
    juce::int64 position = 0;
    juce::HeapBlock<char> buffer;
    size_t buffered = 0;
    juce::String error;
};

// The process's standard input, read as a stream (without seeking).
std::unique_ptr<juce::InputStream> standardInput();
} // namespace plumo::render::platform
