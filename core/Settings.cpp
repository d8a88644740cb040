#include "core/Settings.h"

#include <cmath>

namespace
{
const char* const kUiScale = "uiScale";

// A scale that is no number counts as 0, as a stored text that is no number reads.
double clampUiScale (double scale)
{
    return juce::jlimit ((double) minUiScale, (double) maxUiScale, std::isnan (scale) ? 0.0 : scale);
}
} // namespace

juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Plumo";
    options.filenameSuffix = ".settings";
    options.folderName = "ZINTU Audio";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

juce::PropertiesFile& settingsFile()
{
    static juce::PropertiesFile file (settingsFileOptions());
    return file;
}

float readUiScale (const juce::PropertySet& settings)
{
    return (float) clampUiScale (settings.getDoubleValue (kUiScale, 1.0));
}

float loadUiScale()
{
    return readUiScale (settingsFile());
}

void saveUiScale (float scale)
{
    auto& file = settingsFile();
    // An unchanged value marks nothing as changed, so nothing is written.
    file.setValue (kUiScale, clampUiScale ((double) scale));
    const juce::ScopedLock lock (file.getLock());
    file.saveIfNeeded();
}
