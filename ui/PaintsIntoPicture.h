#pragma once

#include <juce_graphics/juce_graphics.h>

namespace plumo::ui
{
// An opaque component that draws every pixel of its area into an image at the physical
// pixel size and copies it out. A parent that keeps a picture of itself can hand it the
// part of that picture its area covers, and the component then draws there and skips the
// copy. Message thread only.
class PaintsIntoPicture
{
public:
    // `picture` shares the parent's pixels and is exactly the component's area at `scale`
    // pixels per unit; the next paint draws into it. An invalid image takes it back. The
    // parent hands it over only where the pixels of that paint would be the same.
    virtual void paintInto (const juce::Image& picture, float scale) = 0;

protected:
    ~PaintsIntoPicture() = default;
};
} // namespace plumo::ui
