#include <gtest/gtest.h>

#if PLUMO_TESTS_SPEAK_X11
#include "OtherXClient.h"
#endif

#include <juce_events/juce_events.h>

// The framework is initialised once for the whole run, so processor and window tests work
// headless and the leak detector checks every test.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
#if PLUMO_TESTS_SPEAK_X11
    test::OtherXClient::nameWindowManagerAtoms(); // so the framework can read a minimised state
#endif
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
