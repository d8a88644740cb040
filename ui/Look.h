#pragma once

#include "ui/Fonts.h"
#include "ui/Grain.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace plumo::ui
{
// The circle a knob of `bounds` draws in: its ring's outer edge. Small knobs keep a
// narrower margin, large ones leave room for their tick marks.
struct KnobCircle
{
    juce::Point<float> centre;
    float radius;
};
KnobCircle knobCircle (juce::Rectangle<float> bounds, bool isSmall);

// The window's look-and-feel: the framework's colours, with knobs drawn by hand. A knob
// reads the slider properties "bipolar" (its arc grows from the middle) and "small".
class Look : public juce::LookAndFeel_V4
{
public:
    Look();
    ~Look() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

private:
    // Keeps the typefaces loaded while the window is open: otherwise every text drawn
    // would load all three again from the program's data.
    std::shared_ptr<Fonts> fonts;

    // Keeps every texture alive for as long as the window is open; declared first so the
    // knob texture below is made in the cache this look holds.
    std::shared_ptr<GrainCache> grainCache;

public:
    const juce::Image knobGrain; // the knob faces' texture

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Look)
};
} // namespace plumo::ui
