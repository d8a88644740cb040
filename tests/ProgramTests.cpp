/*
 * Tests the presets as host programs and how the grain type follows them. There are two routes:
 * setCurrentProgram and selectPreset put the grain type in place at once, while a change of the
 * preset parameter only queues an update that sets it later on the message thread. The tests call
 * dispatchPendingUpdate to run that queued work at a known moment, which makes the order of a
 * preset change and the user's own grain type visible.
 */
#include "StateSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>

using namespace test;

namespace
{
juce::String presetText (PlumoProcessor& p)
{
    auto* preset = p.parameters.getParameter ("preset");
    return preset->getCurrentValueAsText();
}
} // namespace

TEST (Programs, fortyEightNamedFamilySlashName)
{
    PlumoProcessor p;
    ASSERT_EQ (p.getNumPrograms(), 48);

    std::set<juce::String> names;
    for (int i = 0; i < 48; ++i)
    {
        const auto name = p.getProgramName (i);
        // getText expects a normalised value, so index i of 0 to 47 becomes i / 47. The program
        // list and the parameter therefore have to show the same text for the same preset.
        EXPECT_EQ (name, p.parameters.getParameter ("preset")->getText ((float) i / 47.0f, 100)) << i;
        names.insert (name);
    }
    // A set drops duplicates, so 48 entries mean that no two programs share a name.
    EXPECT_EQ (names.size(), 48u);
}

struct ProgramNameRow
{
    // GoogleTest prints parameters through this operator; without it a failure would show the raw
    // bytes of the row.
    friend std::ostream& operator<< (std::ostream& os, const ProgramNameRow& row) { return os << row.label; }
    const char* label;
    int index;
    const char* name;
};

class ProgramName : public testing::TestWithParam<ProgramNameRow> {};

// Asking for a name does not wrap: -1 and 48 give an empty text, while selecting those same
// indices below does wrap.
TEST_P (ProgramName, isTheFamilyAndNameOrEmpty)
{
    PlumoProcessor p;
    EXPECT_EQ (p.getProgramName (GetParam().index), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P (Programs, ProgramName, testing::Values (
    ProgramNameRow { "first", 0, "air / air can" },
    ProgramNameRow { "lung", 11, "breath / lung" },
    ProgramNameRow { "windChimes", 36, "chimes / wind chimes" },
    ProgramNameRow { "last", 47, "bloom / ghost choir" },
    ProgramNameRow { "oneBelow", -1, "" },
    ProgramNameRow { "oneAbove", 48, "" },
    ProgramNameRow { "lowest", INT_MIN, "" },
    ProgramNameRow { "highest", INT_MAX, "" }),
    ByLabel());

//==============================================================================
struct SelectionRow
{
    friend std::ostream& operator<< (std::ostream& os, const SelectionRow& row) { return os << row.label; }
    const char* label;
    int index;
    int program;
    const char* presetText;
    float grainType;
};

class ProgramSelection : public testing::TestWithParam<SelectionRow> {};

// Any index wraps into the table, and the preset's grain type is in place at once.
TEST_P (ProgramSelection, wrapsAndSetsThePresetsGrainType)
{
    const auto& row = GetParam();
    auto p = makeProcessor();
    // Starts from a type other than the expected one, 3 for rows that expect 0 and 0 for the rest,
    // so a selection that leaves the type alone cannot pass.
    setParameter (*p, "grainType", row.grainType == 0.0f ? 3.0f : 0.0f);

    p->setCurrentProgram (row.index);
    EXPECT_EQ (p->getCurrentProgram(), row.program);
    EXPECT_EQ (presetText (*p), row.presetText);
    EXPECT_EQ (parameterValue (*p, "grainType"), row.grainType);
    EXPECT_EQ (p->getGrainType(), (int) row.grainType);

    // Nothing that runs later on the message thread changes it.
    dispatchPendingUpdate (*p);
    EXPECT_EQ (parameterValue (*p, "grainType"), row.grainType);
}

// The result is the remainder modulo 48, moved into 0 to 47. INT_MAX leaves 31. INT_MIN leaves -32
// in C++, and adding 48 gives 16. In the same way -49 leaves -1, which becomes 47.
INSTANTIATE_TEST_SUITE_P (Programs, ProgramSelection, testing::Values (
    SelectionRow { "minusOneIsGhostChoir", -1, 47, "bloom / ghost choir", 3.0f },
    SelectionRow { "fortyEightIsAirCan", 48, 0, "air / air can", 0.0f },
    SelectionRow { "pressurised", 1, 1, "air / pressurised", 1.0f },
    SelectionRow { "spray", 5, 5, "air / spray", 3.0f },
    SelectionRow { "coldRoom", 4, 4, "air / cold room", 2.0f },
    SelectionRow { "lung", 11, 11, "breath / lung", 0.0f },
    SelectionRow { "minusFortyNineIsGhostChoir", -49, 47, "bloom / ghost choir", 3.0f },
    SelectionRow { "ninetySixIsAirCan", 96, 0, "air / air can", 0.0f },
    SelectionRow { "lowestIsHollow", INT_MIN, 16, "flute / hollow", 3.0f },
    SelectionRow { "highestIsDraught", INT_MAX, 31, "wind / draught", 2.0f }),
    ByLabel());

//==============================================================================
TEST (Programs, aPresetMovesOnlyTheGrainType)
{
    auto p = makeProcessor();
    setAll (*p, someValues);
    setParameter (*p, "grainType", 3.0f);
    const auto before = allValues (*p);

    p->selectPreset (1); // "pressurised", vhs
    dispatchPendingUpdate (*p);

    // Entries 3 and 4 both become 1 because the selected preset has index 1 and its grain type is
    // also 1. The other entries must equal the snapshot.
    auto expected = before;
    expected[3] = 1.0f;
    expected[4] = 1.0f;
    EXPECT_EQ (allValues (*p), expected);
}

TEST (Programs, aGrainTypeChosenRightAfterAPresetStays)
{
    auto p = makeProcessor();
    p->setCurrentProgram (3); // "silk top", tape
    // This comes after the selection but before the dispatch, so an update left in the queue would
    // put tape back and fail the test.
    setParameter (*p, "grainType", 2.0f);
    dispatchPendingUpdate (*p);
    EXPECT_EQ (parameterValue (*p, "grainType"), 2.0f);
}

TEST (Programs, automatingThePresetMovesTheGrainTypeOnTheMessageThread)
{
    auto p = makeProcessor();
    ASSERT_EQ (parameterValue (*p, "grainType"), 0.0f);

    setParameter (*p, "preset", 5.0f); // "spray", cloud
    // The old type is still in place here: the parameter change has only queued the update.
    EXPECT_EQ (parameterValue (*p, "grainType"), 0.0f);
    EXPECT_TRUE (p->isUpdatePending());
    dispatchPendingUpdate (*p);
    EXPECT_EQ (parameterValue (*p, "grainType"), 3.0f);

    // The user's own grain type stays until the preset changes again.
    setParameter (*p, "grainType", 1.0f);
    EXPECT_FALSE (p->isUpdatePending());
    dispatchPendingUpdate (*p);
    EXPECT_EQ (parameterValue (*p, "grainType"), 1.0f);

    // Automation arrives on the audio thread; the follow-up still runs on this one.
    std::thread audio ([&] { setParameter (*p, "preset", 4.0f); }); // "cold room", vinyl
    // Joining first makes the thread's writes visible here and shows that the grain type did not
    // move on that thread.
    audio.join();
    EXPECT_EQ (parameterValue (*p, "grainType"), 1.0f);
    dispatchPendingUpdate (*p);
    EXPECT_EQ (parameterValue (*p, "grainType"), 2.0f);
}

TEST (Programs, theEngineReceivesTheSelectedPreset)
{
    auto p = makeProcessor();
    p->setCurrentProgram (-1);
    // The engine takes the preset while processing, and 4800 samples leave enough time for the
    // fade-out that comes before the switch.
    run (*p, noise (4800), 480);
    EXPECT_EQ (p->engine.getCurrentPreset().name, "ghost choir");
}
