/*
 * Tells whether stderr is a terminal, and turns SIGINT and SIGTERM into a store to a flag the
 * caller owns.
 */
#include "tools/render/Terminal.h"

#include <csignal>
#include <cstdio>

#if defined(_WIN32)
 #include <io.h>
#else
 #include <unistd.h>
#endif

namespace plumo::render
{
namespace
{
std::atomic<bool>* interruptFlag = nullptr;

void onSignal (int)
{
    if (interruptFlag != nullptr)
        interruptFlag->store (true);
}
} // namespace

bool stderrIsTerminal()
{
#if defined(_WIN32)
    return _isatty (_fileno (stderr)) != 0;
#else
    return isatty (fileno (stderr)) != 0;
#endif
}

void stopOnInterrupt (std::atomic<bool>& flag)
{
    static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler stores to it");
    // Set before the handlers are installed, so the first signal finds its flag, which must
    // outlive them.
    interruptFlag = &flag;
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
}
} // namespace plumo::render
