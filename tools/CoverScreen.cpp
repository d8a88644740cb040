// Covers the whole X screen with one window of its own until it is ended, as another
// program's window covers Plumo's: for measuring what a covered window costs.
//
//   plumo_cover_screen
//
// The window is override-redirect (no window manager moves it) and raised over all others.
// It prints "covered" once the server has mapped it.

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t ending = 0;
void end (int)
{
    ending = 1;
}
} // namespace

int main()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "plumo_cover_screen: no X display\n");
        return 1;
    }
    std::signal (SIGTERM, end);
    std::signal (SIGINT, end);

    const int screen = DefaultScreen (display);
    XSetWindowAttributes set;
    set.override_redirect = True;
    set.background_pixel = BlackPixel (display, screen);
    const Window cover = XCreateWindow (display, RootWindow (display, screen), 0, 0,
                                        (unsigned) DisplayWidth (display, screen), (unsigned) DisplayHeight (display, screen),
                                        0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &set);
    XMapRaised (display, cover);
    XSync (display, False);
    std::printf ("covered\n");
    std::fflush (stdout);

    while (ending == 0)
        usleep (50000); // a signal between the check and a pause() would be missed

    XDestroyWindow (display, cover);
    XCloseDisplay (display);
    return 0;
}
