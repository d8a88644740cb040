#pragma once

#include "Png.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <iostream>

// The shared main of the picture tools: `tool [output.png [scale]]` draws a sheet of
// `width` x `height` design pixels at the given scale and writes it as a PNG.
inline int writeSheet (int argc, char** argv, const char* defaultName, int width, int height,
                       const std::function<void (juce::Graphics&)>& draw)
{
    juce::ScopedJuceInitialiser_GUI framework;

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : defaultName);
    const float scale = argc > 2 ? (float) std::atof (argv[2]) : 1.0f;
    if (scale <= 0.0f)
    {
        std::cerr << "scale must be above 0\n";
        return 2;
    }

    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * scale), juce::roundToInt ((float) height * scale), true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        draw (g);
    }

    if (! plumo::tools::writePng (image, output))
        return 1;

    std::cout << output.getFullPathName() << "\n";
    return 0;
}
