// Renders the whole window to PNG files after a few seconds of the demo chords, as it is,
// with the preset list open, with the settings panel open, with a knob's own menu open and
// with the field for typing a value open, and with the keyboard focus's ring around a knob
// and a key, at the given scale.
//
//   plumo_window_shots OUTPUT_FOLDER [scale]

#include "Png.h"
#include "WindowSession.h"

#include <iostream>

// The window's focus ring, shown as Tab leaves it; the pictures have no keyboard focus of
// their own (they are drawn off the screen), so the ring is put in place directly.
struct EditorProbe
{
    static void ringAround (PlumoEditor& e, juce::Component* c)
    {
        e.focusRing.showAround (c);
        e.canvas.repaint(); // off the screen a moved child does not repaint where it was
    }
    static juce::Component& knob (PlumoEditor& e) { return e.toneKnob; }
    static juce::Component& key (PlumoEditor& e) { return e.vhsKey; }
};

namespace
{
void clickButton (juce::Component* c)
{
    // What the button's click runs, without waiting for the message loop.
    if (auto* button = dynamic_cast<juce::Button*> (c); button != nullptr && button->onClick)
        button->onClick();
}
// A press of `mods`' button where the window's design has `design`, given to the component
// the window finds there, as a user's press would be (the window listens to all of them).
void pressAt (PlumoEditor& editor, juce::Point<float> design, juce::ModifierKeys mods)
{
    const auto at = design * editor.getScale();
    editor.setVisible (true); // only a visible window finds what lies under a point
    auto* target = editor.getComponentAt (at);
    if (target == nullptr)
        return;
    const auto local = target->getLocalPoint (&editor, at);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), local, mods, 0.0f, 0.0f, 0.0f,
                                  0.0f, 0.0f, target, target, now, local, now, 1, false);
    target->mouseDown (press);
    if (target != &editor)
        editor.mouseDown (press.getEventRelativeTo (&editor).withNewPosition (local));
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
        clickButton (session.find ("settings"));

        // The air knob's own menu, as a right-click opens it where the host offers none.
        pressAt (*session.editor, { 225.0f, 350.0f }, juce::ModifierKeys::rightButtonModifier);
        session.play (0.2);
        ok &= plumo::tools::writePng (session.paint(), folder.getChildFile ("window-knob-menu-" + suffix));
        pressAt (*session.editor, { 60.0f, 460.0f }, juce::ModifierKeys::leftButtonModifier); // closes it

        // The field for typing a value, opened by a click on the tone knob's value.
        pressAt (*session.editor, { 430.0f, 465.0f }, juce::ModifierKeys::leftButtonModifier);
        session.play (0.2);
        ok &= plumo::tools::writePng (session.paint(), folder.getChildFile ("window-value-field-" + suffix));
        pressAt (*session.editor, { 60.0f, 460.0f }, juce::ModifierKeys::leftButtonModifier); // cancels it

        // The keyboard focus's ring, around a knob and around a key.
        for (auto* target : { &EditorProbe::knob (*session.editor), &EditorProbe::key (*session.editor) })
        {
            EditorProbe::ringAround (*session.editor, target);
            session.play (0.1);
            ok &= plumo::tools::writePng (session.paint(), folder.getChildFile ("window-focus-" + target->getName()
                                                                                 + (target->getName().isEmpty() ? "knob-" : "-")
                                                                                 + suffix));
        }
    }
    if (! ok)
        std::cerr << "plumo_window_shots: a picture could not be written into " << folder.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
