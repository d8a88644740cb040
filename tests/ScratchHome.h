#pragma once

#include <juce_core/juce_core.h>

namespace test
{
// The temporary folder that HOME (and XDG_CONFIG_HOME below it) points to for the whole
// run of a test binary, so that no test reads or writes the real user's files. It is made
// before the first test and removed after the last.
juce::File scratchHome();
} // namespace test
