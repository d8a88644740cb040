#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The per-user settings file that the plug-in and the standalone application share. It
// remembers the editor's scale ("uiScale") across hosts, runs and instances.

constexpr float minUiScale = 0.5f;
constexpr float maxUiScale = 2.0f;

// What the settings file is made with: the framework's default place for a per-user file
// of "ZINTU Audio"'s "Plumo" with the suffix ".settings".
juce::PropertiesFile::Options settingsFileOptions();

// Message thread: the shared settings file, made on first use.
juce::PropertiesFile& settingsFile();

// The editor's scale held by `settings`, clamped to the editor's range: 1.0 when nothing is
// stored or the file could not be read; a stored text that is no number counts as 0.
float readUiScale (const juce::PropertySet& settings);

// Message thread: the editor's scale from the settings file.
float loadUiScale();

// Message thread: stores the editor's scale, clamped to the editor's range, and writes the
// file at once when that changed it. A failed write is not reported.
void saveUiScale (float scale);
