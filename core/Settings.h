#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The per-user settings file that the plug-in and the standalone application share. It
// remembers the editor's scale ("uiScale") across hosts, runs and instances.

constexpr float minUiScale = 0.5f;
constexpr float maxUiScale = 2.0f;

// What the settings file is made with: the framework's default place for a per-user file
// of "ZINTU Audio"'s "Plumo" with the suffix ".settings".
juce::PropertiesFile::Options settingsFileOptions();

// Where this user's settings file lies. On Linux it is "ZINTU Audio/Plumo.settings" in the
// user's configuration folder, and a file left at the former place in the home folder is
// moved there the first time; on Windows and macOS it is the framework's default place.
juce::File settingsFileLocation();

#if JUCE_LINUX || JUCE_BSD
// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, otherwise
// ~/.config.
juce::File userConfigFolder();
#endif

// Message thread: the shared settings file, made on first use at settingsFileLocation().
juce::PropertiesFile& settingsFile();

// The editor's scale held by `settings`, clamped to the editor's range: 1.0 when nothing is
// stored or the file could not be read; a stored text that is no number counts as 0.
float readUiScale (const juce::PropertySet& settings);

// Message thread: the editor's scale from the settings file.
float loadUiScale();

// Message thread: stores the editor's scale, clamped to the editor's range, and writes the
// file at once when that changed it. A failed write is not reported.
void saveUiScale (float scale);
