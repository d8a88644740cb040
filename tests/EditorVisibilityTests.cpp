// A window nobody can see does no work: the display's frame callback keeps firing for a
// hidden window (on Linux the framework drives it from a timer at the display's rate,
// whatever the window's state), so the editor itself leaves out the analysis and the
// painting while it is not showing. Real windows on the (virtual) display, real frames.

#include "ComponentTestSupport.h"
#include "TestSupport.h"

#include "core/DemoChords.h"
#include "editor/PlumoEditor.h"
#include "ui/Field.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
plumo::ui::PlumoField* findField (juce::Component& c)
{
    if (auto* f = dynamic_cast<plumo::ui::PlumoField*> (&c))
        return f;
    for (auto* child : c.getChildren())
        if (auto* f = findField (*child))
            return f;
    return nullptr;
}

enum class Showing
{
    onScreen,     // its own window on the display
    hidden,       // its own window, hidden
    hiddenParent  // inside a host's window that is hidden, as a host hides a plug-in's window
};

struct VisibilityRow
{
    const char* name;
    Showing showing;
};

class EditorVisibility : public testing::TestWithParam<VisibilityRow> {};
} // namespace

TEST_P (EditorVisibility, withTheWindowNotShowingNoPaintAndNoAnalysisOverASecondOfAudio)
{
    const test::HostLikeXErrors xErrors;
    const auto row = GetParam();
    constexpr double rate = 48000.0;
    constexpr int block = 800; // one 60 Hz frame of audio
    auto processor = test::makeProcessor (rate, 2, block);
    auto editor = std::make_unique<PlumoEditor> (*processor, nullptr);
    auto* field = findField (*editor);
    ASSERT_NE (field, nullptr);

    juce::Component hostWindow;
    const int flags = juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar;
    if (row.showing == Showing::hiddenParent)
    {
        hostWindow.setSize (editor->getWidth(), editor->getHeight());
        hostWindow.addAndMakeVisible (*editor);
        hostWindow.addToDesktop (flags);
        hostWindow.setVisible (true);
    }
    else
    {
        editor->addToDesktop (flags);
        editor->setVisible (true);
    }
    test::runMessages (200); // mapped, first paints done

    if (row.showing == Showing::hidden)
        editor->setVisible (false);
    if (row.showing == Showing::hiddenParent)
        hostWindow.setVisible (false);
    ASSERT_EQ (editor->isShowing(), row.showing == Showing::onScreen);
    ASSERT_NE (editor->getPeer(), nullptr) << "the display still calls it back";
    // Repaints asked for before the window went are still flushed by its peer (later on a
    // loaded machine, while an earlier picture is still on its way to the X server): wait
    // until nothing has been painted for a while.
    for (int quiet = 0, round = 0; quiet < 4 && round < 60; ++round)
    {
        const auto before = field->paintCount;
        test::runMessages (50);
        quiet = field->paintCount == before ? quiet + 1 : 0;
    }

    const auto paintsBefore = field->paintCount;
    const auto analysesBefore = field->analysisCount;

    // One second of the demo chords through the processor, the display's frames in between.
    DemoChords demo;
    demo.prepare (rate);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int i = 0; i < (int) (rate / block); ++i)
    {
        demo.render (buffer.getArrayOfWritePointers(), 2, block);
        processor->processBlock (buffer, midi);
        test::runMessages (17);
    }

    const auto paints = field->paintCount - paintsBefore;
    const auto analyses = field->analysisCount - analysesBefore;
    if (row.showing == Showing::onScreen)
    {
        // The same second with the window on screen: the display drives both.
        EXPECT_GT (paints, 10) << "the field repaints while the chords play";
        EXPECT_GT (analyses, 10) << "and analyses the rings";
    }
    else
    {
        EXPECT_EQ (paints, 0) << "no paint while nobody can see the window";
        EXPECT_EQ (analyses, 0) << "no analysis either";
    }

    if (row.showing == Showing::hiddenParent)
        hostWindow.removeChildComponent (editor.get());
    editor.reset();
}

INSTANTIATE_TEST_SUITE_P (Editor, EditorVisibility,
                          testing::Values (VisibilityRow { "onScreen", Showing::onScreen },
                                           VisibilityRow { "hidden", Showing::hidden },
                                           VisibilityRow { "inAHiddenHostWindow", Showing::hiddenParent }),
                          [] (const testing::TestParamInfo<VisibilityRow>& info) { return std::string (info.param.name); });
