// A window nobody can see does no work: the display's frame callback keeps firing for a
// window that is hidden, covered by other windows or unmapped (on Linux the framework drives
// it from a timer at the display's rate, whatever the window's state, and reports neither
// covering nor unmapping), so the editor itself leaves out the analysis and the painting
// while nobody can see it. Real windows on the (virtual) display, real frames; the covering
// and unmapping come from a second X client, as another program's window or a window
// manager's workspace switch would.

#include "ComponentTestSupport.h"
#include "OtherXClient.h"
#include "TestSupport.h"

#include "core/DemoChords.h"
#include "editor/PlumoEditor.h"
#include "tools/Png.h"
#include "ui/Field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
    onScreen,              // its own window on the display
    hidden,                // its own window, hidden
    hiddenParent,          // inside a host's window that is hidden, as a host hides a plug-in's window
    // In an opaque top-level window as the standalone has it, under another program's window:
    covered,               // all of it
    coveredInPart,         // the left half
    coveredThenUncovered,  // all of it for a second, then the other window goes
    coveredInANewWindow,   // all of it, after its native window was made anew (a new peer)
    inACoveredHostWindow,  // a plug-in's window inside a host's top-level window, all of it covered
    unmapped,              // its own window unmapped, as a window manager leaves it on another workspace
    minimised,             // its own window marked minimised by the window manager, still mapped
    minimisedThenRestored, // minimised for a second, then back
    inAnUnmappedHostWindow // a plug-in's window inside a host's top-level window that is unmapped
};

struct VisibilityRow
{
    const char* name;
    Showing showing;
};

bool seen (Showing s)
{
    return s == Showing::onScreen || s == Showing::coveredInPart;
}

// The covering window's colour, one the window never draws: a pixel of it left in the window
// after the cover went is a part of the window that was not drawn again.
constexpr std::uint32_t kCoverColour = 0xff00ff;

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
    test::OtherXClient other;
    ASSERT_TRUE (other.connected()) << "a second client of the display";

    juce::Component hostWindow;
    juce::DocumentWindow standaloneWindow ("Plumo", juce::Colours::black, 0, false);
    unsigned long hostXWindow = 0;
    const int flags = juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar;
    if (row.showing == Showing::hiddenParent)
    {
        hostWindow.setSize (editor->getWidth(), editor->getHeight());
        hostWindow.addAndMakeVisible (*editor);
        hostWindow.addToDesktop (flags);
        hostWindow.setVisible (true);
    }
    else if (row.showing == Showing::covered || row.showing == Showing::coveredInPart
             || row.showing == Showing::coveredThenUncovered || row.showing == Showing::coveredInANewWindow)
    {
        // The editor's own window has an alpha channel, which the server's compositing
        // redirects and so never reports covered; the standalone's window is opaque.
        standaloneWindow.setContentNonOwned (editor.get(), true);
        standaloneWindow.addToDesktop (flags);
        standaloneWindow.setVisible (true);
    }
    else if (row.showing == Showing::inAnUnmappedHostWindow || row.showing == Showing::inACoveredHostWindow)
    {
        // As a host opens a plug-in's window: inside a native window of the host's own.
        hostXWindow = other.topLevel (40, 40, editor->getWidth(), editor->getHeight());
        editor->addToDesktop (0, reinterpret_cast<void*> (hostXWindow));
        editor->setVisible (true);
    }
    else
    {
        editor->addToDesktop (flags);
        editor->setVisible (true);
    }
    test::runMessages (200); // mapped, first paints done
    if (row.showing == Showing::coveredInANewWindow)
    {
        // The window followed so far goes, and another takes its place.
        ASSERT_NE (editor->getPeer(), nullptr);
        const auto* before = editor->getPeer()->getNativeHandle();
        standaloneWindow.removeFromDesktop();
        test::runMessages (50);
        standaloneWindow.addToDesktop (flags);
        standaloneWindow.setVisible (true);
        test::runMessages (200);
        ASSERT_NE (editor->getPeer(), nullptr);
        ASSERT_NE (editor->getPeer()->getNativeHandle(), before) << "a new native window";
    }
    ASSERT_NE (editor->getPeer(), nullptr);
    const auto window = (unsigned long) reinterpret_cast<std::uintptr_t> (editor->getPeer()->getNativeHandle());

    unsigned long cover = 0;
    switch (row.showing)
    {
        case Showing::hidden: editor->setVisible (false); break;
        case Showing::hiddenParent: hostWindow.setVisible (false); break;
        case Showing::covered:
        case Showing::coveredInANewWindow:
        case Showing::coveredThenUncovered: cover = other.cover (window, 1.0f, kCoverColour); break;
        case Showing::coveredInPart: cover = other.cover (window, 0.5f, kCoverColour); break;
        case Showing::inACoveredHostWindow: cover = other.cover (hostXWindow, 1.0f, kCoverColour); break;
        case Showing::unmapped: other.unmap (window); break;
        case Showing::minimised:
        case Showing::minimisedThenRestored: other.setMinimised (window, true); break;
        case Showing::inAnUnmappedHostWindow: other.unmap (hostXWindow); break;
        case Showing::onScreen: break;
    }
    if (row.showing == Showing::covered || row.showing == Showing::coveredInPart
        || row.showing == Showing::coveredThenUncovered || row.showing == Showing::inACoveredHostWindow
        || row.showing == Showing::coveredInANewWindow)
        ASSERT_NE (cover, 0u);
    // The framework knows of hidden windows only; covered and unmapped ones still show to it.
    const bool hiddenToTheFramework = row.showing == Showing::hidden || row.showing == Showing::hiddenParent
                                      || row.showing == Showing::minimised || row.showing == Showing::minimisedThenRestored;
    ASSERT_EQ (editor->isShowing(), ! hiddenToTheFramework);
    ASSERT_NE (editor->getPeer(), nullptr) << "the display still calls it back";
    // Repaints asked for before the window went are still flushed by its peer (later on a
    // loaded machine, while an earlier picture is still on its way to the X server): wait
    // until nothing has been painted for a while (400 ms: a stale picture was once counted
    // after 200 ms of quiet on a machine busy with builds).
    for (int quiet = 0, round = 0; quiet < 8 && round < 120; ++round)
    {
        const auto before = field->paintCount;
        test::runMessages (50);
        quiet = field->paintCount == before ? quiet + 1 : 0;
    }

    // One second of the demo chords through the processor, the display's frames in between:
    // the paints and analyses it brought.
    DemoChords demo;
    demo.prepare (rate);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto play = [&] (double seconds) {
        const auto paintsBefore = field->paintCount;
        const auto analysesBefore = field->analysisCount;
        for (int i = 0; i < (int) (seconds * rate / block); ++i)
        {
            demo.render (buffer.getArrayOfWritePointers(), 2, block);
            processor->processBlock (buffer, midi);
            test::runMessages (17);
        }
        return std::make_pair (field->paintCount - paintsBefore, field->analysisCount - analysesBefore);
    };
    const auto playASecond = [&] { return play (1.0); };

    const auto [paints, analyses] = playASecond();
    if (seen (row.showing))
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

    if (row.showing == Showing::coveredThenUncovered)
    {
        // Uncovered, the window is drawn again at once: all of it by its first paint, and it
        // goes on as a shown window does.
        other.destroy (cover);
        const auto before = field->paintCount;
        for (int round = 0; round < 100 && field->paintCount == before; ++round)
            test::runMessages (10);
        EXPECT_GT (field->paintCount, before) << "the field paints again once uncovered";
        test::runMessages (30); // the paint's picture on its way to the server
        const auto shown = other.pixels (window);
        ASSERT_GT (shown.width, 0);
        const auto leftOver = std::count (shown.rgb.begin(), shown.rgb.end(), kCoverColour);
        EXPECT_EQ (leftOver, 0) << "pixels the covering window left in the window";

        // What the screen showed, for a person to look at (into the test's working folder).
        juce::Image picture (juce::Image::RGB, shown.width, shown.height, false);
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x)
                picture.setPixelAt (x, y, juce::Colour ((juce::uint32) (0xff000000u | shown.rgb[(size_t) (y * shown.width + x)])));
        plumo::tools::writePng (picture, juce::File::getCurrentWorkingDirectory().getChildFile ("window-uncovered.png"));

        const auto [paintsAfter, analysesAfter] = playASecond();
        EXPECT_GT (paintsAfter, 10) << "the field repaints again once uncovered";
        EXPECT_GT (analysesAfter, 10) << "and analyses again";
    }

    if (row.showing == Showing::minimisedThenRestored)
    {
        // Brought back, it goes on at once: the first quarter of a second already paints and
        // analyses (about a dozen frames; a window that asked for its state only now and then
        // would often stay still).
        other.setMinimised (window, false);
        const auto [paintsAfter, analysesAfter] = play (0.25);
        EXPECT_GT (paintsAfter, 3) << "the field repaints at once when the window is back";
        EXPECT_GT (analysesAfter, 3) << "and analyses at once";
    }

    if (row.showing == Showing::hiddenParent)
        hostWindow.removeChildComponent (editor.get());
    standaloneWindow.clearContentComponent();
    editor.reset();
}

INSTANTIATE_TEST_SUITE_P (Editor, EditorVisibility,
                          testing::Values (VisibilityRow { "onScreen", Showing::onScreen },
                                           VisibilityRow { "hidden", Showing::hidden },
                                           VisibilityRow { "inAHiddenHostWindow", Showing::hiddenParent },
                                           VisibilityRow { "covered", Showing::covered },
                                           VisibilityRow { "coveredInPart", Showing::coveredInPart },
                                           VisibilityRow { "coveredThenUncovered", Showing::coveredThenUncovered },
                                           VisibilityRow { "inACoveredHostWindow", Showing::inACoveredHostWindow },
                                           VisibilityRow { "coveredInANewWindow", Showing::coveredInANewWindow },
                                           VisibilityRow { "unmapped", Showing::unmapped },
                                           VisibilityRow { "minimised", Showing::minimised },
                                           VisibilityRow { "minimisedThenRestored", Showing::minimisedThenRestored },
                                           VisibilityRow { "inAnUnmappedHostWindow", Showing::inAnUnmappedHostWindow }),
                          [] (const testing::TestParamInfo<VisibilityRow>& info) { return std::string (info.param.name); });
