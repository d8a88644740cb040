/*
 * Turns two numbers published by the processor into text and draws them beside fixed captions.
 * tick() adds up the elapsed time, converts both values through the static text functions and
 * stores the results, so paint() works from the stored texts and never reads the processor.
 */
#include "ui/Readout.h"

#include "ui/Accessibility.h"

#include "core/PlumoProcessor.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <cmath>

namespace plumo::ui
{
namespace
{
constexpr float updateInterval = 0.08f; // seconds: fast enough to follow, slow enough to read
constexpr float silence = 0.00001f;     // -100 dB: below it the layer reads as off

const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
} // namespace

Readout::Readout (PlumoProcessor& p) : processor (p)
{
}

juce::String Readout::levelTextFor (float airLevel)
{
    // The negated comparison also catches NaN. A level of 0.1 passes and gives 20 * -1 = -20.0 dB.
    if (! (airLevel > silence))
        return "--";
    return juce::String (20.0f * std::log10 (juce::jmax (airLevel, 1.0e-9f)), 1) + " dB";
}

juce::String Readout::noteTextFor (float subHz)
{
    if (! (subHz > 0.0f) || ! std::isfinite (subHz))
        return {};

    // 55 Hz is three octaves below 440, so 12 * -3 + 69 = 33; then 33 % 12 = 9 picks A and 33 / 12
    // - 1 = 1 is the octave.
    const int midi = juce::roundToInt (12.0f * std::log2 (subHz / 440.0f) + 69.0f);
    // A negative number would index before the start of noteNames.
    if (midi < 0 || midi > 127)
        return {};
    return juce::String (noteNames[midi % 12]) + juce::String (midi / 12 - 1) + "  "
           + juce::String (juce::roundToInt (subHz)) + " Hz";
}

void Readout::tick (float dt)
{
    sinceUpdate += dt;
    if (sinceUpdate < updateInterval)
        return;
    // The surplus is dropped, so at 60 frames a second the texts refresh on each fifth frame,
    // after about 83 ms.
    sinceUpdate = 0.0f;

    // Written by the audio thread; a torn moment only shows for one refresh.
    auto level = levelTextFor (processor.airLevel.load (std::memory_order_relaxed));
    auto note = noteTextFor (processor.engine.subHz.load (std::memory_order_relaxed));
    if (level == levelText && note == noteText)
        return;

    levelText = std::move (level);
    noteText = std::move (note);
    repaint();
}

void Readout::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const auto left = juce::Justification::centredLeft;

    g.setColour (Palette::textDim);
    g.setFont (narrowFont (15.0f));
    g.drawText ("added", 0, 0, w, 18, left, false);

    g.setColour (Palette::text);
    g.setFont (monoFont (21.0f));
    g.drawText (levelText, 0, 20, w, 28, left, false);

    g.setColour (Palette::textDim);
    g.setFont (narrowFont (14.0f));
    g.drawText ("sub", 0, 50, w, 16, left, false);

    g.setFont (monoFont (12.0f));
    g.setColour (noteText.isNotEmpty() ? Palette::mint : Palette::textDim.withAlpha ((juce::uint8) 178));
    g.drawText (noteText.isNotEmpty() ? noteText : juce::String ("none"), 28, 50, juce::jmax (0, w - 28), 16, left, false);
}

std::unique_ptr<juce::AccessibilityHandler> Readout::createAccessibilityHandler()
{
    return describedHandler (*this, juce::AccessibilityRole::staticText);
}
} // namespace plumo::ui
