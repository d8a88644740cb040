/*
 * Checks the readout that shows the added level and the sub note. A test publishes values to the
 * processor's atomics, advances time with tick and then reads the texts, the drawn pixels or the
 * number of repaints. Time exists only as the seconds passed to tick, so the tests need no timer
 * and no waiting.
 */
#include "ComponentTestSupport.h"

#include "core/PlumoProcessor.h"
#include "ui/Palette.h"
#include "ui/Readout.h"

#include <gtest/gtest.h>

using namespace plumo::ui;

namespace
{
constexpr float frame = 1.0f / 60.0f;

// A readout on a processor whose published values the test writes, as the audio thread would.
struct ReadoutOnProcessor
{
    ReadoutOnProcessor()
    {
        readout.setBounds (0, 0, 110, 70);
        readout.setVisible (true);
    }

    void publish (float airLevel, float subHz)
    {
        processor.airLevel.store (airLevel);
        processor.engine.subHz.store (subHz);
    }

    // The processor is declared before the readout, which takes a reference to it, so it is
    // constructed first and destroyed last.
    PlumoProcessor processor;
    Readout readout { processor };
};

struct LevelRow
{
    const char* name;
    float airLevel;
    const char* text;
};

void PrintTo (const LevelRow& row, std::ostream* os) { *os << row.name; }

class ReadoutLevel : public testing::TestWithParam<LevelRow> {};

struct NoteRow
{
    const char* name;
    float subHz;
    const char* text; // empty: no note, drawn as "none"
};

void PrintTo (const NoteRow& row, std::ostream* os) { *os << row.name; }

class ReadoutNote : public testing::TestWithParam<NoteRow> {};
} // namespace

TEST_P (ReadoutLevel, showsTheAddedLevelInDecibels)
{
    ReadoutOnProcessor r;
    r.publish (GetParam().airLevel, 0.0f);
    // The first tick refreshes without waiting for the interval, so one frame is enough.
    r.readout.tick (frame);
    EXPECT_EQ (r.readout.getLevelText(), GetParam().text);
}

// The text is 20 * log10 of the level with one decimal: 0.0676083 gives -23.4 and 2.0 gives 6.0.
// The threshold 0.00001 is -100 dB and still counts as silence; only a level above it gets a
// number.
INSTANTIATE_TEST_SUITE_P (Readout, ReadoutLevel, testing::Values (
    LevelRow { "silence", 0.0f, "--" },
    LevelRow { "exactlyTheThreshold", 0.00001f, "--" },
    LevelRow { "justAboveTheThreshold", 0.0000101f, "-99.9 dB" },
    LevelRow { "minus20", 0.1f, "-20.0 dB" },
    LevelRow { "minus23point4", 0.0676083f, "-23.4 dB" },
    LevelRow { "fullScale", 1.0f, "0.0 dB" },
    LevelRow { "aboveFullScale", 2.0f, "6.0 dB" }),
    [] (const testing::TestParamInfo<LevelRow>& row) { return std::string (row.param.name); });

TEST_P (ReadoutNote, namesTheSubNoteWithItsFrequency)
{
    ReadoutOnProcessor r;
    r.publish (0.0f, GetParam().subHz);
    r.readout.tick (frame);
    EXPECT_EQ (r.readout.getNoteText(), GetParam().text);

    // A note is drawn in mint; without one the line reads "none" in dimmed text.
    const auto image = test::render (r.readout, 3.0f, test::windowBackdrop);
    // The image is rendered at three times the size, so the rectangle of the note line is scaled
    // by 3 as well. The brightest pixel stands for the text colour, since the edges of the glyphs
    // blend into the backdrop.
    const auto ink = test::brightestPixel (image, juce::Rectangle<int> (28, 50, 82, 16) * 3);
    if (juce::String (GetParam().text).isNotEmpty())
        EXPECT_TRUE (test::nearColour (ink, Palette::mint)) << ink.toDisplayString (true);
    else
        EXPECT_LT (ink.getGreen(), Palette::textDim.getGreen() + 3) << ink.toDisplayString (true);
}

// The note number is 69 + 12 * log2(f / 440), rounded, and must lie in 0 to 127. 46.249 Hz gives
// 30, which is F#1; 7 Hz gives -3 and 14000 Hz gives 129, so both show no note.
INSTANTIATE_TEST_SUITE_P (Readout, ReadoutNote, testing::Values (
    NoteRow { "a4", 440.0f, "A4  440 Hz" },
    NoteRow { "a0RoundsItsFrequency", 27.5f, "A0  28 Hz" },
    NoteRow { "a1", 55.0f, "A1  55 Hz" },
    NoteRow { "sharpsAndFlatOctaves", 46.249f, "F#1  46 Hz" },
    NoteRow { "lowestMidiNote", 8.1758f, "C-1  8 Hz" },
    NoteRow { "highestMidiNote", 12543.85f, "G9  12544 Hz" },
    NoteRow { "belowMidiNoteZero", 7.0f, "" },
    NoteRow { "aboveMidiNote127", 14000.0f, "" },
    NoteRow { "noSubNote", 0.0f, "" },
    NoteRow { "negative", -55.0f, "" }),
    [] (const testing::TestParamInfo<NoteRow>& row) { return std::string (row.param.name); });

TEST (Readout, theFirstTickUpdatesAtOnceThenEvery80Milliseconds)
{
    ReadoutOnProcessor r;
    // Before the first tick the texts already stand for silence and no note.
    EXPECT_EQ (r.readout.getLevelText(), "--");
    EXPECT_EQ (r.readout.getNoteText(), "");

    r.publish (0.1f, 55.0f);
    r.readout.tick (frame);
    EXPECT_EQ (r.readout.getLevelText(), "-20.0 dB");
    EXPECT_EQ (r.readout.getNoteText(), "A1  55 Hz");

    // Four frames make 67 ms: too soon. The fifth makes 83 ms.
    r.publish (0.01f, 0.0f);
    for (int i = 0; i < 4; ++i)
        r.readout.tick (frame);
    EXPECT_EQ (r.readout.getLevelText(), "-20.0 dB");
    r.readout.tick (frame);
    EXPECT_EQ (r.readout.getLevelText(), "-40.0 dB");
    EXPECT_EQ (r.readout.getNoteText(), "");
}

TEST (Readout, repaintsOnlyWhenATextChanges)
{
    ReadoutOnProcessor r;
    test::RepaintCounter repaints (r.readout);

    // Silence at the start: the texts it already shows.
    r.readout.tick (frame);
    EXPECT_EQ (repaints.count(), 0);

    r.publish (0.1f, 55.0f);
    // A step of 0.1 s is longer than the 80 ms interval, so each of these ticks refreshes the
    // texts. Both change here, yet they cost a single repaint.
    r.readout.tick (0.1f);
    EXPECT_EQ (repaints.count(), 1);

    // A steady signal, and a level change too small to show.
    for (int i = 0; i < 20; ++i)
        r.readout.tick (0.1f);
    // The new values still round to "-20.0 dB" and "A1  55 Hz", so the texts stay equal and
    // nothing is redrawn.
    r.publish (0.100001f, 55.1f);
    r.readout.tick (0.1f);
    EXPECT_EQ (repaints.count(), 1);

    // Only the note changes now, from A1 to A2, and one changed text is enough for a repaint.
    r.publish (0.1f, 110.0f);
    r.readout.tick (0.1f);
    EXPECT_EQ (repaints.count(), 2);
}
