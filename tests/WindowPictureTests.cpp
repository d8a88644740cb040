// The window keeps a picture of its design, and the field draws straight into it where it
// is redrawn whole with nothing over it: the same bits as the field's own image copied
// there, at every scale, and what lies over the field (a panel laid on it, a pop-up) stays
// as a full redraw draws it.

#include "EditorProbe.h"

#include "tools/Png.h"
#include "tools/WindowSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
// Pixels that differ at all between two pictures of the same size, and where they are.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    int count = 0;
    juce::RectangleList<int> where;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pa.getPixelColour (x, y) != pb.getPixelColour (x, y))
            {
                ++count;
                where.add ({ x, y, 1, 1 });
            }
    if (count > 0)
        ADD_FAILURE() << count << " pixels differ, within " << where.getBounds().toString() << ", the first "
                      << where.getRectangle (0).getPosition().toString() << ": "
                      << a.getPixelAt (where.getRectangle (0).getX(), where.getRectangle (0).getY()).toDisplayString (false) << " against "
                      << b.getPixelAt (where.getRectangle (0).getX(), where.getRectangle (0).getY()).toDisplayString (false);
    return count;
}

// Keeps both pictures in the temporary folder for a look when they differ.
void keepOnDifference (int differing, const juce::Image& a, const juce::Image& b, const std::string& name)
{
    if (differing == 0)
        return;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    plumo::tools::writePng (a, folder.getChildFile ("plumo-window-" + name + "-a.png"));
    plumo::tools::writePng (b, folder.getChildFile ("plumo-window-" + name + "-b.png"));
}

std::string scaleName (float scale)
{
    return std::to_string (juce::roundToInt (scale * 100.0f));
}

// A half-transparent panel laid over a corner of the field, as a pop-up's edge or a ring
// would lie there.
struct Veil : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::red.withAlpha (0.5f)); }
};

// The demo playing in a window at `scale`, its design drawn once.
struct DemoWindow
{
    explicit DemoWindow (float scale)
    {
        session.editor->setScale (scale);
        session.play (2.0);
        session.paint();
    }

    plumo::tools::WindowSession session;
    juce::Component& canvas = EditorProbe::canvas (*session.editor);
    plumo::ui::PlumoField& field = EditorProbe::field (*session.editor);
};
} // namespace

class FieldInTheWindowPicture : public testing::TestWithParam<float> {};

TEST_P (FieldInTheWindowPicture, givesTheBitsOfTheFieldsOwnImageCopiedThere)
{
    const float scale = GetParam();
    DemoWindow window (scale);
    window.session.frame(); // the field moves on, so a paint that drew nothing would show
    window.field.repaint();

    const int before = window.field.paintsIntoPicture;
    const auto straight = window.session.paint();
    // At 125 % the field's top edge (62 units) falls on 77.5 pixels: it keeps its own image.
    EXPECT_EQ (window.field.paintsIntoPicture - before, scale == 1.25f ? 0 : 1);

    // The same frame again through the field's own image: anything laid over the field, even
    // an empty component, keeps the picture from it.
    juce::Component above;
    above.setBounds (window.field.getBounds().withSize (1, 1));
    window.canvas.addAndMakeVisible (above);
    window.field.repaint();
    const int straightPaints = window.field.paintsIntoPicture;
    const auto copied = window.session.paint();
    window.canvas.removeChildComponent (&above);
    EXPECT_EQ (window.field.paintsIntoPicture, straightPaints);

    const int differing = differingPixels (straight, copied);
    EXPECT_EQ (differing, 0);
    keepOnDifference (differing, straight, copied, "straight-" + scaleName (scale));
}

INSTANTIATE_TEST_SUITE_P (Scales, FieldInTheWindowPicture, testing::Values (1.0f, 1.25f, 1.5f, 2.0f),
                          [] (const testing::TestParamInfo<float>& row) { return scaleName (row.param); });

namespace
{
struct OverCase
{
    const char* name;
    // Lays something over the field, then asks for the redraw to check.
    std::function<void (DemoWindow&, Veil&)> redraw;
};

const OverCase overCases[] = {
    // Part of the field asks to be redrawn, away from the veil on its corner.
    { "partOfTheFieldUnderAVeil",
      [] (DemoWindow& w, Veil& veil) {
          veil.setBounds (w.field.getRight() - 60, w.field.getBottom() - 40, 120, 80);
          w.canvas.addAndMakeVisible (veil);
          w.session.paint();
          w.field.repaint (0, 0, 200, 100);
      } },
    // The whole field moves on under the veil.
    { "theWholeFieldUnderAVeil",
      [] (DemoWindow& w, Veil& veil) {
          veil.setBounds (w.field.getRight() - 60, w.field.getBottom() - 40, 120, 80);
          w.canvas.addAndMakeVisible (veil);
          w.session.paint();
          w.session.frame();
      } },
    // The preset menu lies over the whole window while the field moves on.
    { "theFieldUnderThePresetMenu",
      [] (DemoWindow& w, Veil&) {
          EditorProbe::presetButton (*w.session.editor).onClick();
          w.session.paint();
          w.session.frame();
      } },
};

class WhatLiesOverTheField : public testing::TestWithParam<std::tuple<OverCase, float>> {};
} // namespace

TEST_P (WhatLiesOverTheField, staysAsAFullRedrawDrawsIt)
{
    const auto& [over, scale] = GetParam();
    DemoWindow window (scale);
    Veil veil;
    over.redraw (window, veil);

    const int before = window.field.paintsIntoPicture;
    const auto redrawn = window.session.paint();
    EXPECT_EQ (window.field.paintsIntoPicture, before) << "nothing over the field may be drawn over";

    window.canvas.repaint();
    const auto full = window.session.paint();
    window.canvas.removeChildComponent (&veil);

    const int differing = differingPixels (redrawn, full);
    EXPECT_EQ (differing, 0);
    keepOnDifference (differing, redrawn, full, std::string (over.name) + "-" + scaleName (scale));
}

INSTANTIATE_TEST_SUITE_P (Window, WhatLiesOverTheField,
                          testing::Combine (testing::ValuesIn (overCases), testing::Values (1.0f, 1.5f, 2.0f)),
                          [] (const testing::TestParamInfo<std::tuple<OverCase, float>>& row) {
                              return std::string (std::get<0> (row.param).name) + "_" + scaleName (std::get<1> (row.param));
                          });

