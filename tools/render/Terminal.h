#pragma once

#include <atomic>

// The little the renderer needs from the console, kept apart because it differs by system.
namespace plumo::render
{
// Whether stderr goes to a terminal (and so may show a progress bar).
bool stderrIsTerminal();

// From now on an interrupt (Ctrl-C) or termination request sets `flag` instead of ending
// the process at once, so renders can remove their unfinished files.
void stopOnInterrupt (std::atomic<bool>& flag);
} // namespace plumo::render
