#pragma once

#include "core/DemoChords.h"
#include "core/PlumoProcessor.h"
#include "ui/Field.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace plumo::tools
{
// Paints `component` (and its children) into an image of its size times `scale`, the
// way a parent drawn through that scale would.
juce::Image renderAtScale (juce::Component& component, float scale);

// A field display watching a processor that plays the demo chords, ticked at 60 frames a
// second in step with the audio, as the window would see it. The field sits in a holder
// scaled by `scale`, so it builds its caches at that many pixels per unit.
struct FieldScene
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 800; // one 60 Hz frame of audio at 48 kHz

    FieldScene (int grainType, float scale, int width = 712, int height = 238);
    ~FieldScene();

    // Plays `seconds` of the demo through the processor, one field tick per block.
    void play (double seconds);
    juce::Image render() { return renderAtScale (field, scale); }

    const float scale;
    std::unique_ptr<PlumoProcessor> processor;
    DemoChords demo;
    juce::AudioBuffer<float> block { 2, blockSize };
    juce::MidiBuffer midi;
    juce::Component holder;
    plumo::ui::PlumoField field;
};
} // namespace plumo::tools
