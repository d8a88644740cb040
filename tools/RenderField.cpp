// Renders the field display after a few seconds of the demo chords through the processor,
// once for each grain type, so the curves, the band and the particles can be judged by eye.
//
//   plumo_field_render [output-folder [scale [seconds]]]
//
// Writes field-tape.png, field-vhs.png, field-vinyl.png and field-cloud.png (with "@2x"
// and so on before the extension when the scale is not 1).

#include "tools/FieldScene.h"
#include "tools/Png.h"

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : ".");
    const float scale = argc > 2 ? (float) std::atof (argv[2]) : 1.0f;
    // Mid-way through the second chord: the air has followed it for a second.
    const double seconds = argc > 3 ? std::atof (argv[3]) : 3.5;
    if (scale <= 0.0f || seconds < 0.0)
    {
        std::cerr << "scale must be above 0 and seconds not below 0\n";
        return 2;
    }

    const auto suffix = scale == 1.0f ? juce::String() : "@" + juce::String (scale) + "x";
    const char* types[] = { "tape", "vhs", "vinyl", "cloud" };
    folder.createDirectory();

    for (int type = 0; type < 4; ++type)
    {
        plumo::tools::FieldScene scene (type, scale);
        scene.play (seconds);
        const auto image = scene.render();

        const auto output = folder.getChildFile (juce::String ("field-") + types[type] + suffix + ".png");
        if (! plumo::tools::writePng (image, output))
            return 1;
        std::cout << output.getFullPathName() << ": " << scene.field.getParticles().size() << " particles\n";
    }
    return 0;
}
