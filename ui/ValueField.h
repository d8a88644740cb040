#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace plumo::ui
{
// The small text field that opens over a knob's value for typing one in, in the window's
// colours and number font. The editor places it, fills it and applies or drops what was
// typed (Return applies, Escape or losing the focus cancels). Space is never typed into
// it: it belongs to the host's transport.
class ValueField : public juce::TextEditor
{
public:
    ValueField();

    // A number as people type one: an optional sign, digits with an optional decimal
    // point, an optional percent sign, spaces around it; anything else is no number.
    static std::optional<double> parseNumber (const juce::String& text);

    // Shows `text` selected whole, so typing replaces it.
    void show (juce::Rectangle<int> bounds, const juce::String& text);

    bool keyPressed (const juce::KeyPress& key) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueField)
};
} // namespace plumo::ui
