#pragma once

#include <cstdint>
#include <vector>

namespace test
{
// A second client of the X display, as another program or a window manager is: it covers
// windows with its own, unmaps windows as a window manager does for another workspace, and
// makes a top-level window for a plug-in's window to live in, as a host does. Plain types
// only, so that the X headers stay in its source file. Windows are X ids; 0 is none.
class OtherXClient
{
public:
    OtherXClient();
    ~OtherXClient();
    OtherXClient (const OtherXClient&) = delete;
    OtherXClient& operator= (const OtherXClient&) = delete;

    bool connected() const { return display != nullptr; }

    // The names a window manager brings to the display before any program starts (the
    // virtual display runs none). The framework looks them up once, only if they exist, so
    // this is called before it starts; without a display it does nothing.
    static void nameWindowManagerAtoms();

    // A window of the given colour (0xRRGGBB) that no window manager places (override
    // redirect), mapped on top of everything over `target`: all of it when `fraction` is 1,
    // else over the left `fraction` of its width. Waits until the server has done it.
    unsigned long cover (unsigned long target, float fraction, std::uint32_t colour);
    // A mapped top-level window of this size at (x, y), as a host's window for a plug-in.
    unsigned long topLevel (int x, int y, int width, int height);
    void destroy (unsigned long window);
    void unmap (unsigned long window);
    // Marks a window minimised (iconic) or back in its normal state, by its WM_STATE
    // property as a window manager keeps it; the window stays mapped, so only that tells.
    void setMinimised (unsigned long window, bool minimised);

    // The window's pixels as the server holds them, row by row as 0xRRGGBB.
    struct Pixels
    {
        int width = 0, height = 0;
        std::vector<std::uint32_t> rgb;
    };
    Pixels pixels (unsigned long window);

private:
    void* display = nullptr; // the Display, kept opaque here
    std::vector<unsigned long> made;
};
} // namespace test
