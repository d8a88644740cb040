/*
 * A one-line text editor in the window's colours for typing a number: show() places it with its
 * text selected, and parseNumber() turns typed text into a value or nothing.
 */
#include "ui/ValueField.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace plumo::ui
{
ValueField::ValueField()
{
    setMultiLine (false);
    setReturnKeyStartsNewLine (false);
    setScrollbarsShown (false);
    setPopupMenuEnabled (false);
    setJustification (juce::Justification::centred);
    setIndents (4, 2);
    setColour (backgroundColourId, Palette::well);
    setColour (textColourId, Palette::text);
    setColour (highlightColourId, accent().withAlpha (0.3f));
    setColour (highlightedTextColourId, Palette::text);
    setColour (outlineColourId, Palette::edge);
    setColour (focusedOutlineColourId, accent());
    setColour (juce::CaretComponent::caretColourId, accent());
}

// A comma counts as a decimal point and one trailing percent sign is dropped: "1,5 %" gives 1.5,
// while "1.2.3" fails because its fraction would be "2.3". Both ".5" and "5." pass. The digits are
// checked first because getDoubleValue() returns a number for unreadable text as well.
std::optional<double> ValueField::parseNumber (const juce::String& typed)
{
    auto text = typed.trim().replaceCharacter (',', '.');
    if (text.endsWithChar ('%'))
        text = text.dropLastCharacters (1).trimEnd();

    auto digits = text;
    if (digits.startsWithChar ('+') || digits.startsWithChar ('-'))
        digits = digits.substring (1);
    const int point = digits.indexOfChar ('.');
    const auto whole = point < 0 ? digits : digits.substring (0, point);
    const auto fraction = point < 0 ? juce::String() : digits.substring (point + 1);
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;
    if (! whole.containsOnly ("0123456789") || ! fraction.containsOnly ("0123456789"))
        return std::nullopt;
    return text.getDoubleValue();
}

void ValueField::show (juce::Rectangle<int> bounds, const juce::String& text)
{
    setBounds (bounds);
    setFont (monoFont (13.0f));
    setText (text, false);
    applyFontToAllText (monoFont (13.0f));
    selectAll();
    setVisible (true);
    // Comes after setVisible() because a hidden component cannot take the keyboard focus.
    toFront (true);
}

bool ValueField::keyPressed (const juce::KeyPress& key)
{
    // Left unhandled so that JUCE offers the key to the parent component.
    if (key.getKeyCode() == juce::KeyPress::spaceKey)
        return false;
    return juce::TextEditor::keyPressed (key);
}
} // namespace plumo::ui
