#pragma once

#include <memory>

// Whether the window system can show a native window at all: a window that is fully covered
// by others, or not viewable (unmapped, or inside an unmapped window, as a window manager
// leaves a window on another workspace), cannot be seen, though the framework still calls
// its frames. Only the message thread calls it. Whenever the answer is not known (no
// display, a failed connection, a window that is gone, a compositor that never reports
// covering) it says the window can be seen, so the window paints as it would without it.
// Plain C++ on purpose: the platform's own headers stay inside its source file.
class WindowVisibility
{
public:
    WindowVisibility();
    ~WindowVisibility();
    WindowVisibility (const WindowVisibility&) = delete;
    WindowVisibility& operator= (const WindowVisibility&) = delete;

    // Follows the window with this native handle (the peer's, null for none); a new handle,
    // as when the peer is made again or the window moves to another host, is followed anew.
    // Cheap while the handle stays the same.
    void follow (void* nativeWindow);

    // False only while the followed window is known to be unseen. `nowSeconds` paces the
    // occasional question to the window system; between those it reads only the events
    // already received, without waiting.
    bool canBeSeen (double nowSeconds);

private:
    struct Watch;
    std::unique_ptr<Watch> watch;
};
