/*
 * Acts on the X display through a connection of its own, so its windows and requests reach the
 * server as another program's would. The instance methods use that connection unchecked, so
 * connected() has to hold before they are called. Windows created here are kept in `made`, which
 * the destructor empties onto the server before closing. Methods that change a window end in
 * XSync, so the server has processed the change when they return.
 */
#include "OtherXClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>

namespace test
{
namespace
{
Display* asDisplay (void* d)
{
    return static_cast<Display*> (d);
}
} // namespace

OtherXClient::OtherXClient() : display (XOpenDisplay (nullptr)) {}

void OtherXClient::nameWindowManagerAtoms()
{
    // The connection stays open for the whole run: a server that its last client leaves
    // starts afresh and forgets the names, as a window manager's never does.
    static Display* const held = XOpenDisplay (nullptr);
    if (held != nullptr)
        XInternAtom (held, "WM_STATE", False);
}

OtherXClient::~OtherXClient()
{
    if (auto* d = asDisplay (display))
    {
        for (auto w : made)
            XDestroyWindow (d, w);
        XCloseDisplay (d);
    }
}

unsigned long OtherXClient::cover (unsigned long target, float fraction, std::uint32_t colour)
{
    auto* d = asDisplay (display);
    const auto root = DefaultRootWindow (d);
    int x = 0, y = 0;
    Window child = 0;
    XWindowAttributes a;
    // A window's own x and y are relative to its parent, so its corner is translated to root
    // coordinates, where the cover is placed.
    if (XGetWindowAttributes (d, target, &a) == 0 || ! XTranslateCoordinates (d, target, root, 0, 0, &x, &y, &child))
        return 0;

    const int margin = 4; // past the edges, so that no pixel row of the target is left out
    // For a target 200 wide, a fraction of 1 gives 208, starting 4 to its left; 0.5 gives 100 from
    // its left edge. At least 1, as X refuses a zero width.
    const int width = fraction >= 1.0f ? a.width + 2 * margin : std::max (1, (int) std::lround (a.width * fraction));
    XSetWindowAttributes set;
    set.override_redirect = True;
    set.background_pixel = colour;
    const auto w = XCreateWindow (d, root, fraction >= 1.0f ? x - margin : x, y - margin, (unsigned) width,
                                  (unsigned) (a.height + 2 * margin), 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel, &set);
    made.push_back (w);
    XMapRaised (d, w);
    XSync (d, False);
    return w;
}

unsigned long OtherXClient::topLevel (int x, int y, int width, int height)
{
    auto* d = asDisplay (display);
    const auto w = XCreateSimpleWindow (d, DefaultRootWindow (d), x, y, (unsigned) width, (unsigned) height, 0, 0, 0);
    made.push_back (w);
    XMapWindow (d, w);
    XSync (d, False);
    return w;
}

void OtherXClient::destroy (unsigned long window)
{
    // Forgotten first, or the destructor would destroy the same id again, which is an X error.
    made.erase (std::remove (made.begin(), made.end(), window), made.end());
    XDestroyWindow (asDisplay (display), window);
    XSync (asDisplay (display), False);
}

void OtherXClient::unmap (unsigned long window)
{
    XUnmapWindow (asDisplay (display), window);
    XSync (asDisplay (display), False);
}

void OtherXClient::setMinimised (unsigned long window, bool minimised)
{
    auto* d = asDisplay (display);
    const auto state = XInternAtom (d, "WM_STATE", False);
    // Xlib takes format 32 data as an array of long, even where long has 64 bits.
    const long data[2] = { minimised ? IconicState : NormalState, None };
    XChangeProperty (d, window, state, state, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (data), 2);
    XSync (d, False);
}

OtherXClient::Pixels OtherXClient::pixels (unsigned long window)
{
    auto* d = asDisplay (display);
    Pixels p;
    XWindowAttributes a;
    if (XGetWindowAttributes (d, window, &a) == 0)
        return p;
    auto* image = XGetImage (d, window, 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return p;
    p.width = a.width;
    p.height = a.height;
    p.rgb.reserve ((size_t) (p.width * p.height));
    // Pixel (x, y) lands at y * width + x; the mask drops anything above the low 24 bits.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.rgb.push_back ((std::uint32_t) (XGetPixel (image, x, y) & 0xffffffu));
    XDestroyImage (image);
    return p;
}
} // namespace test
