#include "core/Settings.h"

#include <cmath>
#include <cstdlib>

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

#if JUCE_LINUX || JUCE_BSD
juce::File userConfigFolder()
{
    const char* configured = std::getenv ("XDG_CONFIG_HOME");
    if (configured != nullptr && juce::File::isAbsolutePath (configured))
        return juce::File (configured);
    return juce::File ("~/.config");
}
#endif

juce::File settingsFileLocation()
{
    const auto options = settingsFileOptions();
#if JUCE_LINUX || JUCE_BSD
    const auto fileName = options.applicationName + options.filenameSuffix;
    const auto wanted = userConfigFolder().getChildFile (options.folderName).getChildFile (fileName);
    // Earlier versions kept the file in a visible folder of the home folder. It is moved
    // once; when both exist, the one at the new place is the newer and the old one is left.
    const auto old = juce::File ("~").getChildFile (options.folderName).getChildFile (fileName);
    if (old.existsAsFile() && ! wanted.exists() && wanted.getParentDirectory().createDirectory()
        && old.moveFileTo (wanted))
    {
        const auto oldFolder = old.getParentDirectory();
        if (oldFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            oldFolder.deleteFile();
    }
    return wanted;
#else
    return options.getDefaultFile();
#endif
}

juce::PropertiesFile& settingsFile()
{
    static juce::PropertiesFile file (settingsFileLocation(), settingsFileOptions());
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
