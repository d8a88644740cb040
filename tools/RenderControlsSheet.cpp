// Renders every control of the window in each of its states (normal, hovered, pressed,
// lit or open) to a PNG, so they can be judged by eye without opening the plug-in.
//
//   plumo_controls_sheet [output.png [scale]]

#include "core/PlumoProcessor.h"
#include "core/Presets.h"
#include "ui/Chevron.h"
#include "ui/Drawing.h"
#include "ui/EdgeGrip.h"
#include "ui/Fonts.h"
#include "ui/GearButton.h"
#include "ui/Grain.h"
#include "ui/Key.h"
#include "ui/Look.h"
#include "ui/Palette.h"
#include "ui/PresetButton.h"
#include "ui/PresetMenu.h"
#include "ui/Readout.h"
#include "ui/SettingsPanel.h"
#include "ui/UpdateChip.h"

#include "SheetWriter.h"

using namespace plumo::ui;

namespace
{
// The layout never checks y against the height, so whoever adds rows must make sure they still
// fit.
constexpr int sheetWidth = 760;
constexpr int sheetHeight = 960;

using State = juce::Button::ButtonState;

// Lays cells out left to right, each a control with its caption below.
class Sheet
{
public:
    explicit Sheet (juce::Graphics& graphics) : g (graphics) {}

    // Ends the row in progress, then takes 24 pixels of height for itself, so the next cell starts
    // directly below it.
    void heading (const juce::String& text)
    {
        newRow();
        g.setColour (Palette::textDim);
        g.setFont (narrowFont (15.0f));
        g.drawText (text, 24, y, 712, 18, juce::Justification::centredLeft, false);
        y += 24;
    }

    // Paints `c` at its own size (times `zoom`) in the next cell.
    void add (juce::Component& c, const juce::String& caption, float zoom = 1.0f)
    {
        // The size on the sheet, after zoom: the 16 by 16 grip at 4 takes 64 by 64.
        const int w = juce::roundToInt ((float) c.getWidth() * zoom), h = juce::roundToInt ((float) c.getHeight() * zoom);
        // Wraps at the right margin, 760 less 24. A cell too wide for any row is still drawn from
        // the left margin: the preset list, 716 wide, would end at 740, but newRow() adds no
        // height when the row is empty.
        if (x + w > 736)
            newRow();

        // The origin is set before the scale, so x and y stay in sheet pixels. Restoring the state
        // keeps the zoom away from the caption.
        g.saveState();
        g.setOrigin (x, y);
        g.addTransform (juce::AffineTransform::scale (zoom));
        c.paintEntireComponent (g, false);
        g.restoreState();

        g.setColour (Palette::textDim);
        g.setFont (monoFont (10.0f));
        g.drawText (caption, x - 8, y + h + 2, w + 16, 14, juce::Justification::centred, false);
        // Narrow controls still advance by 56 plus the gap, leaving room for their captions: a
        // chevron 34 wide moves x by 70.
        x += juce::jmax (w, 56) + 14;
        // The 22 covers a gap of 2, the 14 pixel caption and 6 below it. The tallest cell sets the
        // height of the row.
        rowHeight = juce::jmax (rowHeight, h + 22);
    }

    void newRow()
    {
        // x is beyond the margin only once the row holds a cell, so repeated calls leave no blank
        // rows.
        if (x > 24)
            y += rowHeight;
        x = 24;
        rowHeight = 0;
    }

private:
    juce::Graphics& g;
    int x = 24, y = 60, rowHeight = 0;
};

// Forces each state in turn and paints it at once, so no mouse is needed. The button is left
// normal, so a cell added afterwards shows only the flag its caller sets.
template <typename ButtonType>
void addStates (Sheet& sheet, ButtonType& button, const juce::String& name, std::initializer_list<State> states)
{
    // Indexed by the ButtonState value, so the order must stay normal, over, down.
    const char* stateNames[] = { "normal", "over", "down" };
    for (auto s : states)
    {
        button.setState (s);
        // trim() drops the leading space when the name is empty.
        sheet.add (button, (name + " " + stateNames[(int) s]).trim());
    }
    button.setState (juce::Button::buttonNormal);
}

void drawBackdrop (juce::Graphics& g)
{
    g.fillAll (Palette::fieldBack);
    tileImage (g, grainImage (256, 24301, 0.11f), { 0, 0, sheetWidth, sheetHeight }, 1.0f);
    g.setColour (Palette::text);
    g.setFont (fontFrom (sharedFonts()->display, 28.0f));
    g.drawText ("plumo", 24, 14, 200, 34, juce::Justification::centredLeft, false);
    g.setColour (Palette::textDim);
    g.setFont (monoFont (11.0f));
    g.drawText ("controls sheet", 540, 24, 196, 16, juce::Justification::centredRight, false);
}

// The controls are locals that never reach a window. Each add() paints immediately, so one control
// can be changed and added again for its next cell.
void drawSheet (juce::Graphics& g, Look& look)
{
    drawBackdrop (g);
    Sheet sheet (g);
    const auto normal = juce::Button::buttonNormal, over = juce::Button::buttonOver, down = juce::Button::buttonDown;

    sheet.heading ("preset button and chevrons");
    PresetButton preset;
    // The button does not own the look, which must outlive it; main creates the look before
    // calling here.
    preset.setLookAndFeel (&look);
    preset.setBounds (0, 0, 300, 36);
    // Needs at least one preset, as front() on an empty list is undefined.
    const auto& first = getPresets().front();
    preset.familyText = first.family;
    preset.nameText = first.name;
    addStates (sheet, preset, "", { normal, over });
    preset.open = true;
    sheet.add (preset, "open");

    for (bool previous : { true, false })
    {
        Chevron chevron (previous);
        chevron.setBounds (0, 0, 34, 36);
        addStates (sheet, chevron, previous ? "prev" : "next", { normal, over, down });
    }

    sheet.heading ("gear and update chip");
    GearButton gear;
    gear.setBounds (0, 0, 26, 26);
    addStates (sheet, gear, "", { normal, over, down });
    gear.active = true;
    sheet.add (gear, "active");

    UpdateChip chip;
    chip.setBounds (0, 0, 110, 36);
    chip.setButtonText ("update 1.2.0");
    addStates (sheet, chip, "", { normal, over, down });

    sheet.heading ("keys");
    Key listen ("listen");
    listen.setBounds (0, 0, 110, 26);
    addStates (sheet, listen, "", { normal, over, down });
    listen.lit = true;
    addStates (sheet, listen, "lit", { normal, over });
    // Turned off first, so the next cell shows the toggle state alone.
    listen.lit = false;
    listen.setToggleState (true, juce::dontSendNotification);
    sheet.add (listen, "toggle on");

    const char* grainTypes[] = { "tape", "vhs", "vinyl", "cloud" };
    for (int k = 0; k < 4; ++k)
    {
        Key key (grainTypes[k]);
        key.setBounds (0, 0, 84, 26);
        key.lit = k == 2;
        sheet.add (key, key.lit ? "grain lit" : "grain");
    }

    sheet.heading ("readout and corner grip (drawn 4x)");
    PlumoProcessor processor;
    Readout readout (processor);
    readout.setBounds (0, 0, 110, 70);
    readout.tick (1.0f);
    sheet.add (readout, "silence");
    // Stored straight into the processor, so the readout has something to show without any audio
    // being run.
    processor.airLevel.store (0.0676f);
    processor.engine.subHz.store (55.0f);
    readout.tick (1.0f);
    sheet.add (readout, "level and sub");

    juce::Component window;
    window.setSize (760, 512);
    EdgeGrip grip (window, EdgeGrip::corner);
    grip.setBounds (0, 0, 16, 16);
    sheet.add (grip, "corner", 4.0f);
    // The bright dots show only under a real mouse; drawn here as the grip draws them.
    juce::Image hot (juce::Image::ARGB, 64, 64, true);
    {
        // Drawn in a scope of its own, so the Graphics is finished before the image is used. At
        // 4x, the 16 by 16 grip fills the 64 pixel image.
        juce::Graphics hg (hot);
        hg.addTransform (juce::AffineTransform::scale (4.0f));
        EdgeGrip::drawCornerDots (hg, 16, 16, true);
    }
    juce::ImageComponent hotGrip;
    hotGrip.setImage (hot);
    hotGrip.setBounds (0, 0, 64, 64);
    sheet.add (hotGrip, "corner hovered");

    sheet.heading ("settings panel: 125% with 175 hovered; a host scale of 110%");
    for (float scale : { 1.25f, 1.1f })
    {
        SettingsPanel panel;
        panel.setBounds (0, 0, 310, 118);
        panel.box = { 10, 6, 286, 96 };
        panel.shownScale = scale;
        // The 1.2 threshold tells the two passes apart: 1.25 gets hover index 5, and 1.1 gets -1.
        panel.hover = scale > 1.2f ? 5 : -1;
        sheet.add (panel, scale > 1.2f ? "125%, hover 175" : "110%, no step");
    }

    sheet.heading ("preset list: the third preset current, another hovered");
    PresetMenu menu;
    menu.setBounds (0, 0, 716, 210);
    menu.setListArea ({ 2, 4, 712, 194 });
    // Counted from zero, so 2 is the third preset.
    menu.current = 2;
    menu.hover = 9;
    sheet.add (menu, "open");

    // Detached while both the button and the look still exist.
    preset.setLookAndFeel (nullptr);
}
} // namespace

int main (int argc, char** argv)
{
    return writeSheet (argc, argv, "controls-sheet.png", sheetWidth, sheetHeight, [] (juce::Graphics& g)
    {
        Look look;
        drawSheet (g, look);
    });
}
