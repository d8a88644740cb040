#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The frame-time log's two contacts with the system: whether it was asked for, and one
// appended line.

// PLUMO_PERF switches the log on only when it is exactly "1"; unset reads as empty.
bool perfLoggingRequested (const char* environmentValue);

// Appends `text` to `file`, creating it when missing. The log lives in the temporary-files
// folder, which other users can write to, so a symbolic link (or anything but a plain
// file) at that name is never followed: the line is dropped instead. Returns whether the
// whole text was written; a failure is not reported anywhere else.
bool appendPerfLine (const juce::File& file, const std::string& text);
