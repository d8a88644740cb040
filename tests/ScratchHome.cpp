#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace test
{
namespace
{
juce::File home;

void setVariable (const char* name, const juce::String& value)
{
#if JUCE_WINDOWS
    _putenv_s (name, value.toRawUTF8());
#else
    setenv (name, value.toRawUTF8(), 1);
#endif
}

// Test binaries run side by side, so the folder's name comes from the system's entropy
// rather than from a count of the folders already there.
juce::File makeFreshFolder()
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    std::random_device entropy;
    for (;;)
    {
        const auto name = juce::String::toHexString ((juce::int64) entropy() << 32 | entropy());
        const auto folder = temp.getChildFile ("plumo-home-" + name);
        if (! folder.exists() && folder.createDirectory())
            return folder;
    }
}

class ScratchHomeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        home = makeFreshFolder();
        ASSERT_TRUE (home.isDirectory());

        // X11 looks for its cookie in the home folder unless told where it is.
        const char* realHome = std::getenv ("HOME");
        if (std::getenv ("XAUTHORITY") == nullptr && realHome != nullptr)
            setVariable ("XAUTHORITY", juce::File (realHome).getChildFile (".Xauthority").getFullPathName());

        setVariable ("HOME", home.getFullPathName());
        setVariable ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());
    }

    // HOME keeps pointing here: whatever is still written at exit lands in the temporary folder.
    void TearDown() override
    {
        home.deleteRecursively();
    }
};

[[maybe_unused]] testing::Environment* const registered = testing::AddGlobalTestEnvironment (new ScratchHomeEnvironment);
} // namespace

juce::File scratchHome()
{
    return home;
}
} // namespace test
