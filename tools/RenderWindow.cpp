// Renders the whole window to PNG files after a few seconds of the demo chords, as it is,
// with the preset list open and with the settings panel open, at the given scale.
//
//   plumo_window_shots OUTPUT_FOLDER [scale]

#include "Png.h"
#include "WindowSession.h"

#include <iostream>

namespace
{
void clickButton (juce::Component* c)
{
    // What the button's click runs, without waiting for the message loop.
    if (auto* button = dynamic_cast<juce::Button*> (c); button != nullptr && button->onClick)
        button->onClick();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: plumo_window_shots OUTPUT_FOLDER [scale]\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const float scale = argc > 2 ? juce::String (argv[2]).getFloatValue() : 1.0f;
    if (! folder.createDirectory() || scale < 0.5f || scale > 2.0f)
    {
        std::cerr << "plumo_window_shots: cannot write to " << argv[1] << " at scale " << scale << "\n";
        return 1;
    }

    bool ok = true;
    {
        plumo::tools::WindowSession session;
        session.editor->setScale (scale);
        session.play (3.0);
        const auto suffix = juce::String (juce::roundToInt (scale * 100.0f)) + ".png";
        ok &= plumo::tools::writePng (session.paint(), folder.getChildFile ("window-" + suffix));

        clickButton (session.find ("preset"));
        session.play (0.2);
        ok &= plumo::tools::writePng (session.paint(), folder.getChildFile ("window-menu-" + suffix));

        clickButton (session.find ("settings"));
        session.play (0.2);
        ok &= plumo::tools::writePng (session.paint(), folder.getChildFile ("window-settings-" + suffix));
    }
    if (! ok)
        std::cerr << "plumo_window_shots: a picture could not be written into " << folder.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
