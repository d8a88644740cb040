#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

class ScratchHomeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("plumo-home", {}, false);
        ASSERT_TRUE (home.createDirectory());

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
