#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

// The framework is initialised once for the whole run, so processor and window tests work
// headless and the leak detector checks every test.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
