/*
 * Checks that a processor's saved state survives a round trip and that blocks which are no valid
 * state leave the processor as it was. Most tests build a block, either a real one from
 * realState(), a damaged copy of it or hand-written XML through wrapXml(), load it into a
 * processor and compare the parameters. The tests start from otherValues where a load has to show,
 * because those differ from someValues in every parameter. dispatchPendingUpdate() after a load
 * runs the grain-type follow-up at once, so a follow-up that would overwrite the loaded grain type
 * is caught here.
 */
#include "StateSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

using namespace test;

namespace
{
// Reads bytes 4 to 7, lowest first, so the block must hold at least 8 bytes. Going through uint8_t
// keeps bytes above 127 from being sign-extended into the higher ones.
uint32_t lengthField (const juce::MemoryBlock& block)
{
    const auto* b = static_cast<const uint8_t*> (block.getData());
    return (uint32_t) b[4] | (uint32_t) b[5] << 8 | (uint32_t) b[6] << 16 | (uint32_t) b[7] << 24;
}

// Takes the block by value: the caller's block keeps its own length field, and only the copy is
// changed.
juce::MemoryBlock withLengthField (juce::MemoryBlock block, uint32_t length)
{
    for (size_t i = 0; i < 4; ++i)
        block[4 + i] = (char) (uint8_t) (length >> (8 * i));
    return block;
}

juce::MemoryBlock prefix (const juce::MemoryBlock& block, size_t numBytes)
{
    return juce::MemoryBlock (block.getData(), numBytes);
}

// Built from someValues, so its preset is 5 and its grain type 2, which is not the one that preset
// brings along.
juce::MemoryBlock realState()
{
    auto p = makeProcessor();
    setAll (*p, someValues);
    return saveState (*p);
}

// What the wrapping defines as a state: the magic, a text that ends where the length says
// (counting its terminating zero or not), and in it XML whose root is exactly "PLUMO".
bool isWrappedState (const juce::MemoryBlock& block)
{
    // Eight bytes of header and at least one of text; the size is tested first so that neither
    // memcmp nor lengthField() reads past a short block.
    if (block.getSize() < 9 || std::memcmp (block.getData(), "VC2!", 4) != 0)
        return false;
    // The search stops at the block's end, so a text that lost its terminating zero is measured
    // too. A text of 100 characters passes with a length of 100 or 101, and with no other.
    const auto* text = static_cast<const char*> (block.getData()) + 8;
    const auto textLength = (size_t) (std::find (text, text + block.getSize() - 8, '\0') - text);
    const auto length = (size_t) lengthField (block);
    if (textLength == 0 || (textLength != length && textLength + 1 != length))
        return false;
    auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) textLength));
    return xml != nullptr && xml->getTagName() == "PLUMO";
}

// Where a real state's text has just named its root element.
size_t afterTheRootName (const juce::MemoryBlock& block)
{
    // The string ends at the first zero byte. The name is searched for, not assumed to open the
    // text, and the 6 is the length of "<PLUMO".
    const std::string text (static_cast<const char*> (block.getData()) + 8);
    return 8 + text.find ("<PLUMO") + 6;
}

// Every parameter holds a finite value inside its range.
testing::AssertionResult allValuesLegal (PlumoProcessor& p)
{
    for (const auto* id : parameterIds)
    {
        // The finite check is needed besides the range: a NaN compares false with both ends and
        // would pass as legal.
        const auto& range = p.parameters.getParameter (id)->getNormalisableRange();
        const float v = parameterValue (p, id);
        if (! std::isfinite (v) || v < range.start || v > range.end)
            return testing::AssertionFailure() << id << " is " << v;
    }
    return testing::AssertionSuccess();
}

// Feeds 2048 samples of seeded noise through in four blocks of 512, since a bad parameter value
// may show only in the sound. The processor keeps running from its present state.
bool outputIsFinite (PlumoProcessor& p)
{
    for (const auto& channel : run (p, noise (2048), 512))
        for (float x : channel)
            if (! std::isfinite (x))
                return false;
    return true;
}
} // namespace

TEST (State, theSavedBlockIsTheWrappedXmlOfEveryParameterAndThePresetName)
{
    const auto block = realState();
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (block.getData());

    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    // The length counts the text without its terminating zero, as the framework writes it.
    const std::string text (bytes + 8);
    EXPECT_EQ (text.size(), lengthField (block));
    EXPECT_EQ (8 + text.size() + 1, block.getSize());
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.c_str()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PLUMO");
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "spray");
    EXPECT_EQ (xml->getNumChildElements(), 8);

    // Counts the matches instead of stopping at the first, so a parameter saved twice fails just
    // like one that is missing.
    for (size_t i = 0; i < someValues.size(); ++i)
    {
        SCOPED_TRACE (parameterIds[i]);
        int found = 0;
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        {
            if (param->getStringAttribute ("id") != parameterIds[i])
                continue;
            ++found;
            EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"), someValues[i]);
        }
        EXPECT_EQ (found, 1);
    }
}

// Compares with the source exactly but with someValues only nearly: setParameter() takes each
// value through the 0 to 1 range, which can round it, while saving and loading must add no further
// change.
TEST (State, aFreshInstanceTakesOverEveryValueAndSavesTheSameBlock)
{
    auto source = makeProcessor();
    setAll (*source, someValues);
    const auto block = saveState (*source);
    auto fresh = makeProcessor();
    loadState (*fresh, block);
    dispatchPendingUpdate (*fresh);

    // "spray" would give cloud; the saved vinyl stays.
    EXPECT_EQ (allValues (*fresh), allValues (*source));
    EXPECT_TRUE (valuesNear (allValues (*fresh), someValues));
    EXPECT_EQ (fresh->getCurrentProgram(), 5);
    EXPECT_EQ (saveState (*fresh), block);
}

TEST (State, aLoadedGrainTypeStaysWhenItsPresetHasAnother)
{
    auto source = makeProcessor();
    source->setCurrentProgram (3); // "silk top", tape
    // Set after the program, so that the saved pair disagrees: preset 3 with grain type 2 instead
    // of its own tape.
    setParameter (*source, "grainType", 2.0f);
    const auto block = saveState (*source);

    auto p = makeProcessor();
    loadState (*p, block);
    // The load itself must leave no follow-up behind; the dispatch after it shows that the grain
    // type stays either way.
    EXPECT_FALSE (p->isUpdatePending());
    dispatchPendingUpdate (*p);
    EXPECT_EQ (p->getCurrentProgram(), 3);
    EXPECT_EQ (parameterValue (*p, "grainType"), 2.0f);
}

TEST (State, aPresetChangePendingBeforeALoadLeavesTheLoadedGrainType)
{
    auto p = makeProcessor();
    setParameter (*p, "preset", 9.0f); // automation; its follow-up has not run yet
    ASSERT_TRUE (p->isUpdatePending());

    // The load has to win over the follow-up already posted. If that still ran, now with preset 3
    // in place, it would put tape over the loaded 2.
    loadState (*p, wrapXml (R"(<PLUMO presetName="silk top"><PARAM id="preset" value="3"/><PARAM id="grainType" value="2"/></PLUMO>)"));
    dispatchPendingUpdate (*p);
    EXPECT_EQ (p->getCurrentProgram(), 3);
    EXPECT_EQ (parameterValue (*p, "grainType"), 2.0f);
}

TEST (State, aStateWithoutRangeAndCrunchLoadsThemAtTheirDefaults)
{
    auto p = makeProcessor();
    // Leaves range at 0.85 and crunch at 0.35, so values merely left over from before the load
    // would not pass for the defaults 0.5 and 0.
    setAll (*p, otherValues);
    loadState (*p, wrapXml (R"(<PLUMO presetName="spray">)"
                            R"(<PARAM id="air" value="0.8"/><PARAM id="grain" value="0.1"/>)"
                            R"(<PARAM id="tone" value="-0.2"/><PARAM id="grainType" value="2"/>)"
                            R"(<PARAM id="preset" value="5"/><PARAM id="listen" value="1"/></PLUMO>)"));

    EXPECT_TRUE (valuesNear (allValues (*p), { 0.8f, 0.1f, -0.2f, 2.0f, 5.0f, 1.0f, 0.5f, 0.0f }));
}

TEST (State, aLengthThatCountsTheTerminatingZeroIsReadToo)
{
    auto source = makeProcessor();
    setAll (*source, someValues);
    const auto block = saveState (*source);

    // The first variant raises the length by one to include the zero; the second keeps the length
    // and drops the zero itself. In both the whole text is present, so both must load like the
    // untouched block.
    for (const auto& variant : { withLengthField (block, lengthField (block) + 1), prefix (block, block.getSize() - 1) })
    {
        auto p = makeProcessor();
        loadState (*p, variant);
        EXPECT_EQ (allValues (*p), allValues (*source));
    }
}

//==============================================================================
struct NamedStateRow
{
    // GoogleTest prints a failing row through this operator; without it, the message would show
    // the row's raw bytes.
    friend std::ostream& operator<< (std::ostream& os, const NamedStateRow& row) { return os << row.label; }
    const char* label;
    const char* presetName; // nullptr: no presetName attribute
    int storedPreset;
    int expectedPreset;
};

class NamedState : public testing::TestWithParam<NamedStateRow> {};

// Starts from preset 20, which no row expects, so a load that does nothing fails in every row. In
// the first row the name "lung" leads to 11 although 3 is stored; "lungs" matches nothing and the
// stored 3 stays. The grain type 2 in the text must survive the preset change in each case.
TEST_P (NamedState, theNameFindsThePresetElseTheStoredIndexStays)
{
    const auto& row = GetParam();
    std::string xml = "<PLUMO";
    if (row.presetName != nullptr)
        xml += std::string (" presetName=\"") + row.presetName + "\"";
    xml += "><PARAM id=\"preset\" value=\"" + std::to_string (row.storedPreset) + "\"/>"
           "<PARAM id=\"grainType\" value=\"2\"/></PLUMO>";

    auto p = makeProcessor();
    setAll (*p, otherValues);
    loadState (*p, wrapXml (xml));
    dispatchPendingUpdate (*p);

    EXPECT_EQ (p->getCurrentProgram(), row.expectedPreset);
    EXPECT_EQ (parameterValue (*p, "preset"), (float) row.expectedPreset);
    EXPECT_EQ (parameterValue (*p, "grainType"), 2.0f);
}

// Only a whole name in the same case counts as a match. An empty name behaves like none, and the
// stored 99 ends at 47, the last preset.
INSTANTIATE_TEST_SUITE_P (State, NamedState, testing::Values (
    NamedStateRow { "lungOverStoredThree", "lung", 3, 11 },
    NamedStateRow { "sprayOverStoredZero", "spray", 0, 5 },
    NamedStateRow { "ghostChoirOverStoredThree", "ghost choir", 3, 47 },
    NamedStateRow { "unknownName", "lungs", 3, 3 },
    NamedStateRow { "nameInOtherCase", "Lung", 3, 3 },
    NamedStateRow { "displayTextIsNoName", "breath / lung", 3, 3 },
    NamedStateRow { "emptyName", "", 3, 3 },
    NamedStateRow { "noName", nullptr, 3, 3 },
    NamedStateRow { "outOfRangeIndexWithoutName", nullptr, 99, 47 }),
    ByLabel());

//==============================================================================
struct RejectedRow
{
    friend std::ostream& operator<< (std::ostream& os, const RejectedRow& row) { return os << row.label; }
    const char* label;
    // A function rather than a finished block, so the processor behind realState() is created when
    // the test asks for the block, not when the table is filled.
    std::function<juce::MemoryBlock()> block;
};

class RejectedState : public testing::TestWithParam<RejectedRow> {};

// Values are compared exactly, and the saved block as well, which also covers the preset name that
// the parameter values do not show.
TEST_P (RejectedState, changesNothing)
{
    const auto block = GetParam().block();
    auto p = makeProcessor();
    setAll (*p, otherValues);
    const auto values = allValues (*p);
    const auto before = saveState (*p);

    loadState (*p, block);
    EXPECT_FALSE (p->isUpdatePending());
    dispatchPendingUpdate (*p);
    EXPECT_EQ (allValues (*p), values);
    EXPECT_EQ (p->getCurrentProgram(), 20);
    EXPECT_EQ (saveState (*p), before);
}

// The damage sits close to what is still accepted. A length one too large counts the terminating
// zero and is valid, so "lengthBeyondTheText" adds 2. The two rows that end at the root name leave
// a text that has named "PLUMO" but holds no complete element, so finding the name alone must not
// be enough.
INSTANTIATE_TEST_SUITE_P (State, RejectedState, testing::Values (
    RejectedRow { "empty", [] { return juce::MemoryBlock(); } },
    RejectedRow { "theFirstEightBytes", [] { return prefix (realState(), 8); } },
    RejectedRow { "anEmptyText", [] { return wrapXml (""); } },
    RejectedRow { "wrongMagic", [] { auto b = realState(); b[0] = 'v'; return b; } },
    RejectedRow { "anotherFormatsMagic", [] { auto b = realState(); b.copyFrom ("CcnK", 0, 4); return b; } },
    RejectedRow { "zeroLength", [] { return withLengthField (realState(), 0); } },
    RejectedRow { "negativeLength", [] { return withLengthField (realState(), 0xffffffffu); } },
    RejectedRow { "lengthCuttingTheText", [] { auto b = realState(); return withLengthField (b, lengthField (b) - 12); } },
    RejectedRow { "lengthEndingAtTheRootName", [] { auto b = realState(); return withLengthField (b, (uint32_t) afterTheRootName (b) - 8); } },
    RejectedRow { "lengthBeyondTheText", [] { auto b = realState(); return withLengthField (b, lengthField (b) + 2); } },
    RejectedRow { "cutShort", [] { auto b = realState(); return prefix (b, b.getSize() - 10); } },
    RejectedRow { "cutAfterTheRootName", [] { auto b = realState(); return prefix (b, afterTheRootName (b)); } },
    RejectedRow { "aZeroAfterTheRootName", [] { auto b = realState(); b[afterTheRootName (b)] = 0; return b; } },
    RejectedRow { "theXmlWithoutItsWrapping", [] { auto b = realState(); return juce::MemoryBlock (static_cast<const char*> (b.getData()) + 8, b.getSize() - 8); } },
    RejectedRow { "unparsableXml", [] { return wrapXml (R"(<PLUMO presetName="lung"><PARAM id="air" value="0.8"></PLUMO>)"); } },
    RejectedRow { "plainText", [] { return wrapXml ("air can"); } },
    RejectedRow { "aProcessingInstructionInsideTheRoot", [] { return wrapXml (R"(<PLUMO presetName="lung"><?x?>lung<PARAM id="air" value="0.8"/></PLUMO>)"); } },
    RejectedRow { "invalidUtf8", [] { return wrapXml (R"(<PLUMO presetName="lung)" "\xa9" R"("><PARAM id="air" value="0.8"/></PLUMO>)"); } },
    RejectedRow { "anotherRoot", [] { return wrapXml (R"(<OTHER presetName="lung"><PARAM id="air" value="0.8"/></OTHER>)"); } },
    RejectedRow { "theRootInLowerCase", [] { return wrapXml (R"(<plumo presetName="lung"><PARAM id="air" value="0.8"/></plumo>)"); } }),
    ByLabel());

//==============================================================================
struct OddValueRow
{
    friend std::ostream& operator<< (std::ostream& os, const OddValueRow& row) { return os << row.label; }
    const char* label;
    const char* id;
    const char* text;
    float expected;
};

class OddValue : public testing::TestWithParam<OddValueRow> {};

// A value that is no number takes the parameter's default; one out of range is clamped.
TEST_P (OddValue, loadsAsALegalValue)
{
    // Every expected value differs from the one in otherValues, so a parameter that simply kept
    // its old value fails. The comparison is exact because the results are defaults or range ends.
    const auto& row = GetParam();
    auto p = makeProcessor();
    setAll (*p, otherValues);
    loadState (*p, wrapXml (std::string (R"(<PLUMO><PARAM id=")") + row.id + R"(" value=")" + row.text + R"("/></PLUMO>)"));

    EXPECT_EQ (parameterValue (*p, row.id), row.expected);
    EXPECT_TRUE (allValuesLegal (*p));
    EXPECT_TRUE (outputIsFinite (*p));
}

// 1e39 fits a double but exceeds the largest float, about 3.4e38, so it is expected at the upper
// end just like "inf".
INSTANTIATE_TEST_SUITE_P (State, OddValue, testing::Values (
    OddValueRow { "airNan", "air", "nan", 0.5f },
    OddValueRow { "toneNan", "tone", "NaN", 0.0f },
    OddValueRow { "grainTypeMinusNan", "grainType", "-nan", 0.0f },
    OddValueRow { "presetNan", "preset", "nan", 0.0f },
    OddValueRow { "crunchNan", "crunch", "nan", 0.0f },
    OddValueRow { "grainInfinite", "grain", "inf", 1.0f },
    OddValueRow { "toneMinusInfinite", "tone", "-inf", -1.0f },
    OddValueRow { "crunchTooLargeForAFloat", "crunch", "1e39", 1.0f },
    OddValueRow { "presetFarAboveTheTable", "preset", "1000", 47.0f },
    OddValueRow { "grainTypeBelowTape", "grainType", "-3", 0.0f }),
    ByLabel());

//==============================================================================
namespace
{
// Bits of the state's XML, strung together at random to reach the parser's odd corners.
const char* const kXmlPieces[] = {
    "<PLUMO", "<PLUMO>", "</PLUMO>", " presetName=\"", "lung", "ghost choir", "\"", ">", "/>",
    "<PARAM", " id=\"", "air", "preset", "grainType", "tone", " value=\"", "0.5", "-3", "47", "nan",
    "1e39", "&amp;", "&#0;", "<!--", "-->", "<![CDATA[", "]]>", "<?xml version=\"1.0\"?>", "<?", "?>", " ", "\xc3", "\xa9",
};

// The size runs from 0 to maxSize inclusive, so empty blocks and blocks shorter than the header
// turn up too.
juce::MemoryBlock randomBytes (juce::Random& random, int maxSize)
{
    juce::MemoryBlock block ((size_t) random.nextInt (maxSize + 1));
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

// Joins 0 to 39 pieces. The wrapping is always correct, so the magic and the length hold and the
// text gets as far as the XML parser.
juce::MemoryBlock randomXmlState (juce::Random& random)
{
    std::string text;
    for (int i = random.nextInt (40); --i >= 0;)
        text += kXmlPieces[random.nextInt ((int) std::size (kXmlPieces))];
    return wrapXml (text);
}
} // namespace

TEST (State, damagedAndRandomBlocksChangeNothingUnlessTheyAreStates)
{
    const auto real = realState();
    auto p = makeProcessor();
    setAll (*p, otherValues);
    const auto values = allValues (*p);
    // A fixed seed repeats the same blocks on every run, so a failure can be reproduced.
    juce::Random random (0x504c4d4f);

    int attempts = 0, loaded = 0;
    // Loads one block into the shared processor and judges the result. Unchanged values are fine
    // for any block, even a valid state that happens to hold the same ones. Changed values are
    // allowed only if isWrappedState() agrees that the block is a state, and they must be legal.
    // That is checked before setAll() puts the starting values back for the next attempt.
    auto attempt = [&] (const juce::MemoryBlock& block)
    {
        ++attempts;
        loadState (*p, block);
        dispatchPendingUpdate (*p);
        if (allValues (*p) == values)
            return testing::AssertionSuccess();

        ++loaded;
        if (! isWrappedState (block))
            return testing::AssertionFailure() << "a block that is no state changed the parameters: " << block.toBase64Encoding();
        const auto legal = allValuesLegal (*p);
        setAll (*p, otherValues);
        return legal;
    };

    // A real state cut anywhere inside its text. (Cut one byte later, the text lacks only
    // its zero, or its last byte under a length that counts the zero: still a state.)
    for (size_t n = 0; n + 2 < real.getSize(); ++n)
    {
        ASSERT_TRUE (attempt (prefix (real, n))) << n;
        ASSERT_EQ (loaded, 0) << "cut at " << n;
    }

    // A real state with one to four bytes overwritten.
    for (int i = 0; i < 6000; ++i)
    {
        // Each round damages a new copy, so changes do not pile up. A hit on a digit inside a
        // value can leave a valid state, which is how loaded gets above 0.
        auto block = real;
        for (int k = random.nextInt (4) + 1; --k >= 0;)
            block[(size_t) random.nextInt ((int) block.getSize())] = (char) random.nextInt (256);
        ASSERT_TRUE (attempt (block));
    }

    // Noise, noise behind the magic, and XML-like texts in a correct wrapping.
    for (int i = 0; i < 1500; ++i)
    {
        ASSERT_TRUE (attempt (randomBytes (random, 600)));
        // The four random bytes after the magic now stand where the length is read.
        auto behindMagic = randomBytes (random, 600);
        behindMagic.insert ("VC2!", 4, 0);
        ASSERT_TRUE (attempt (behindMagic));
        ASSERT_TRUE (attempt (randomXmlState (random)));
    }

    // The overwritten blocks give 6000 attempts and the last loop 4500, so the cuts only add to a
    // number already above the limit.
    EXPECT_GE (attempts, 10000);
    EXPECT_GT (loaded, 0); // some damaged blocks were still states, and were checked
    EXPECT_TRUE (outputIsFinite (*p));
}
