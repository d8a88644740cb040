// Renders the window's visual vocabulary (knobs of every kind and the drawing routines) to
// a PNG, so the look can be judged by eye without opening the plug-in.
//
//   plumo_look_sheet [output.png [scale]]

#include "tools/Png.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Grain.h"
#include "ui/Look.h"
#include "ui/Palette.h"

#include "SheetWriter.h"

using namespace plumo::ui;

namespace
{
constexpr int sheetWidth = 760;
constexpr int sheetHeight = 440;
// JUCE measures rotary angles clockwise from the top, so the knob runs from 225 to 495 degrees, a
// sweep of 270. Position 0.5 falls on 360, straight up.
constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;

// The rectangle is passed by value, so slicing it leaves the caller's copy alone. The text takes
// the first 16 pixels and the value the next 14; an empty value draws no second line.
void caption (juce::Graphics& g, const juce::String& text, const juce::String& value, juce::Rectangle<int> under)
{
    g.setColour (Palette::textDim);
    g.setFont (narrowFont (13.0f));
    g.drawText (text, under.removeFromTop (16), juce::Justification::centred, false);
    if (value.isNotEmpty())
    {
        g.setColour (Palette::text);
        g.setFont (monoFont (11.0f));
        g.drawText (value, under.removeFromTop (14), juce::Justification::centred, false);
    }
}

// Calls the look directly with a position from 0 to 1. The slider is never shown or given a value;
// it is there to carry the style flags as named properties.
void drawKnob (juce::Graphics& g, Look& look, juce::Rectangle<int> area, float pos, bool bipolar, bool isSmall,
               const juce::String& name)
{
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    if (bipolar)
        slider.getProperties().set ("bipolar", true);
    if (isSmall)
        slider.getProperties().set ("small", true);

    look.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), pos,
                           startAngle, endAngle, slider);
    // The caption starts 2 pixels below the knob, and its 32 pixels hold both lines, which need
    // 30.
    caption (g, name, juce::String (pos, 2), area.withY (area.getBottom() + 2).withHeight (32));
}

void drawSheet (juce::Graphics& g, Look& look)
{
    const juce::Rectangle<int> sheet (0, 0, sheetWidth, sheetHeight);
    g.fillAll (Palette::fieldBack);
    tileImage (g, grainImage (256, 24301, 0.11f), sheet, 1.0f);

    g.setColour (Palette::text);
    g.setFont (fontFrom (sharedFonts()->display, 28.0f));
    g.drawText ("plumo", 24, 14, 200, 34, juce::Justification::centredLeft, false);
    g.setColour (Palette::textDim);
    g.setFont (monoFont (11.0f));
    g.drawText ("look sheet", 540, 24, 196, 16, juce::Justification::centredRight, false);

    // Knobs: three normal, three bipolar, two isSmall.
    const float normal[] = { 0.0f, 0.35f, 0.8f };
    // One value on each side of the centre and one exactly on it.
    const float bipolar[] = { 0.15f, 0.5f, 0.9f };
    for (int i = 0; i < 3; ++i)
    {
        // Columns are 104 apart: the normal knobs start at 20, 124 and 228, the bipolar ones at
        // 332, 436 and 540. The last ends at 640, clear of the small knobs at 652.
        drawKnob (g, look, { 20 + i * 104, 60, 100, 100 }, normal[i], false, false, "knob");
        drawKnob (g, look, { 20 + (i + 3) * 104, 60, 100, 100 }, bipolar[i], true, false, "bipolar");
    }
    drawKnob (g, look, { 652, 70, 44, 44 }, 0.3f, false, true, "small");
    drawKnob (g, look, { 704, 70, 44, 44 }, 0.7f, false, true, "small");

    // The drawing routines, each in a cell of its own.
    const int top = 220, cell = 104, size = 84;
    // Centres an 84 wide box in its 104 wide column. Column 6 spans 654 to 738, so a further
    // column would run off the 760 wide sheet.
    auto box = [&] (int column) { return juce::Rectangle<float> ((float) (20 + column * cell + 10), (float) top, (float) size, 44.0f); };

    drawFace (g, box (0), false, 3.0f);
    drawFace (g, box (1), true, 3.0f);
    drawWell (g, box (2), 3.0f);
    drawSoftWell (g, box (3), 3.0f);
    drawPanel (g, box (4).withHeight (60.0f), 4.0f);
    drawGlow (g, box (5).getCentre(), 34.0f, accent(), 0.6f);

    // Rounded to whole pixels because tileImage is given an integer rectangle throughout this
    // sheet.
    const auto grainBox = box (6).toNearestInt().withHeight (60);
    g.setColour (Palette::fieldBack);
    g.fillRect (grainBox);
    tileImage (g, grainImage (256, 0xC0FFEE, 0.15f), grainBox, 1.0f);
    g.setColour (Palette::edge);
    g.drawRect (grainBox);

    // Matched to the cells by position, so a name must move along with its drawing.
    const char* names[] = { "face", "face down", "well", "soft well", "panel", "glow", "field grain" };
    // Captions start at 286, below the tallest cells, which end at 280.
    for (int column = 0; column < 7; ++column)
        caption (g, names[column], {}, box (column).toNearestInt().withY (top + 66).withHeight (16));

    // The air ramp with the accent marked on it.
    const juce::Rectangle<int> ramp (30, 330, 700, 22);
    // Draws the ramp one pixel column at a time. Dividing by the width less one makes the last
    // column exactly 1: 699 / 699.
    for (int x = 0; x < ramp.getWidth(); ++x)
    {
        g.setColour (airRamp ((float) x / (float) (ramp.getWidth() - 1)));
        g.fillRect (ramp.getX() + x, ramp.getY(), 1, ramp.getHeight());
    }
    g.setColour (accent());
    // A mark 3 pixels wide centred on x 205, 175 pixels into the 700 pixel ramp.
    g.fillRect (ramp.getX() + ramp.getWidth() / 4 - 1, ramp.getBottom() + 3, 3, 6);
    caption (g, "air ramp: mint, sky, lavender; accent below a quarter", {}, ramp.withY (ramp.getBottom() + 12).withHeight (16));

    // The two type samples share a row without meeting: one spans 30 to 330, the other 430 to 730,
    // level with the ends of the ramp.
    g.setColour (Palette::text);
    g.setFont (narrowFont (15.0f));
    g.drawText ("captions in archivo narrow", 30, 396, 300, 18, juce::Justification::centredLeft, false);
    g.setFont (monoFont (13.0f));
    g.drawText ("-12.4 db  440 hz  1.00", 430, 396, 300, 18, juce::Justification::centredRight, false);
}
} // namespace

int main (int argc, char** argv)
{
    return writeSheet (argc, argv, "look-sheet.png", sheetWidth, sheetHeight, [] (juce::Graphics& g)
    {
        Look look;
        drawSheet (g, look);
    });
}
