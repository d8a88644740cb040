#include "editor/WindowVisibility.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h> // XAddExtension and XESetError: this connection's errors stay its own

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

// The framework's display callback on X11 is a timer that fires whatever the window's state,
// and the framework neither asks for visibility events nor reads unmapping. So a connection
// of our own asks for them on the window and on the windows it lies in: event masks belong
// to each client, and the framework's own selection on the same window stays as it is.
//
// A window with an alpha channel inside one without (the framework gives a window that is
// not opaque such a visual) is redirected by the server's compositing extension, and a
// redirected window is never reported covered; the windows it lies in, a host's window or
// a window manager's frame, still are, and when one of them is covered all of it, so is
// everything inside.

namespace
{
// A window manager's unmapping arrives as an event, but an ancestor's unmapping or a
// missed change shows only in the window's map state: asked at this pace, a round trip
// or two every half second.
constexpr double kMapStateInterval = 0.5;
constexpr long kMask = VisibilityChangeMask | StructureNotifyMask;
constexpr int kDeepestAncestry = 32; // a host nests its windows a few levels deep, never this many

// The process's error handler may end the program (Xlib's default does, and a host may
// install another); a request of ours that fails (the window went between our question and
// its answer) is kept away from it, and the call that made it returns its failure.
int keepErrorOnThisConnection (Display*, xError*, XExtCodes*, int* returnCode)
{
    *returnCode = 0;
    return 1;
}
} // namespace

struct WindowVisibility::Watch
{
    ~Watch()
    {
        if (display != nullptr)
            XCloseDisplay (display); // the server drops our selections with the connection
    }

    bool open()
    {
        if (display != nullptr || unavailable)
            return display != nullptr;
        // The display the framework opens: $DISPLAY, else the first one.
        const char* name = std::getenv ("DISPLAY");
        display = XOpenDisplay (name != nullptr && *name != '\0' ? name : ":0.0");
        if (display == nullptr)
        {
            unavailable = true;
            return false;
        }
        if (auto* codes = XAddExtension (display))
            XESetError (display, codes->extension, keepErrorOnThisConnection);
        else
        {
            // Without the hook a failed request would reach the process's handler.
            XCloseDisplay (display);
            display = nullptr;
            unavailable = true;
        }
        return display != nullptr;
    }

    void start (Window w)
    {
        window = w;
        XSelectInput (display, window, kMask);
        selectAncestors();
        askNow = true;
    }

    void stop()
    {
        if (display != nullptr && window != 0)
        {
            XSelectInput (display, window, NoEventMask);
            for (const auto& a : ancestors)
                XSelectInput (display, a.window, NoEventMask);
            XFlush (display);
        }
        window = 0;
        ancestors.clear();
        obscured = false;
        viewable = true;
    }

    // The windows above ours up to the root, told to report their own mapping and covering:
    // a host's or a window manager's frame is unmapped, not our window inside it. Until one
    // reports covering it counts as uncovered.
    void selectAncestors()
    {
        for (const auto& a : ancestors)
            XSelectInput (display, a.window, NoEventMask);
        ancestors.clear();
        Window current = window;
        for (int depth = 0; depth < kDeepestAncestry; ++depth)
        {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, current, &root, &parent, &children, &count) == 0)
                break;
            if (children != nullptr)
                XFree (children);
            if (parent == 0 || parent == root)
                break;
            XSelectInput (display, parent, kMask);
            ancestors.push_back ({ parent, false });
            current = parent;
        }
    }

    void askMapState()
    {
        // IsUnviewable: mapped, but inside an unmapped ancestor.
        XWindowAttributes attributes;
        if (XGetWindowAttributes (display, window, &attributes) != 0)
            viewable = attributes.map_state == IsViewable;
        else
        {
            viewable = true; // the window is gone or unknown here: nothing is known
            obscured = false;
        }
    }

    bool canBeSeen (double now)
    {
        if (display == nullptr || window == 0)
            return true;

        bool restructured = false;
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            switch (event.type)
            {
                case VisibilityNotify:
                {
                    const bool covered = event.xvisibility.state == VisibilityFullyObscured;
                    if (event.xvisibility.window == window)
                        obscured = covered;
                    for (auto& a : ancestors)
                        if (a.window == event.xvisibility.window)
                            a.obscured = covered;
                    break;
                }
                case MapNotify:
                case UnmapNotify:
                    askNow = true;
                    break;
                case ReparentNotify:
                case DestroyNotify:
                    restructured = true;
                    break;
                default:
                    break;
            }
        }
        if (restructured)
            selectAncestors();
        if (restructured || askNow || now >= nextQuestion || now < nextQuestion - kMapStateInterval)
        {
            askMapState();
            askNow = false;
            nextQuestion = now + kMapStateInterval;
        }
        return viewable && ! obscured
            && std::none_of (ancestors.begin(), ancestors.end(), [] (const Ancestor& a) { return a.obscured; });
    }

    Display* display = nullptr;
    bool unavailable = false; // no display could be opened: never tried again
    Window window = 0;
    struct Ancestor
    {
        Window window;
        bool obscured; // the last visibility event said fully covered
    };
    std::vector<Ancestor> ancestors; // below the root, the nearest first
    bool obscured = false;         // the last visibility event said fully covered
    bool viewable = true;          // the last map state said viewable, or nothing is known
    bool askNow = false;
    double nextQuestion = 0.0;
};

WindowVisibility::WindowVisibility() : watch (std::make_unique<Watch>()) {}

WindowVisibility::~WindowVisibility() = default;

void WindowVisibility::follow (void* nativeWindow)
{
    const auto w = (Window) reinterpret_cast<std::uintptr_t> (nativeWindow);
    if (w == watch->window)
        return;
    watch->stop();
    if (w != 0 && watch->open())
        watch->start (w);
}

bool WindowVisibility::canBeSeen (double nowSeconds)
{
    return watch->canBeSeen (nowSeconds);
}
