#pragma once

#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace plumo::tools
{
// Writes `image` as a PNG file in place of any file there; says on stderr when it cannot.
inline bool writePng (const juce::Image& image, const juce::File& output)
{
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;
    if (stream.openedOk() && png.writeImageToStream (image, stream))
        return true;
    std::cerr << "could not write " << output.getFullPathName() << "\n";
    return false;
}
} // namespace plumo::tools
