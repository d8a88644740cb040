#include "editor/WindowVisibility.h"

// Where no window system reports covering or unmapping to us, every window can be seen
// (the framework's own checks of hidden and minimised windows still apply).
struct WindowVisibility::Watch {};

WindowVisibility::WindowVisibility() = default;
WindowVisibility::~WindowVisibility() = default;

void WindowVisibility::follow (void*) {}

bool WindowVisibility::canBeSeen (double)
{
    return true;
}
