/*
 * Runs blocks of noise through the plug-in processor and checks the output together with the
 * engine state behind it. Parameters are set first and a block is run afterwards, because a preset
 * change reaches the engine when the next block is processed. Between runs the tests read the
 * engine's flags, smoothed values and scope ring, which show steps that the audio alone would
 * hide. The parameterised suites repeat one check over bus layouts, over odd rates and block
 * sizes, and over the two ways a bounce can start.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace test;

namespace
{
// Tone takes exactly one smoothing step per slice, so the smoothed tone tells how many
// slices a block was cut into.
int slicesOfBlock (int numSamples)
{
    // A new processor for each call, so the smoothed tone starts from rest and the steps counted
    // belong to this one block.
    auto p = makeProcessor();
    setParameter (*p, "tone", 1.0f);
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);

    // With the target at 1, each step leaves (1 - c) of the distance, so n steps leave (1 - c)^n
    // and the ratio of the logarithms gives n back. With c = 0.1 and three slices, 0.729 remains
    // and log 0.729 / log 0.9 = 3. Rounding absorbs the float error of the smoothed value.
    const double c = p->engine.getToneCoef();
    const double remaining = 1.0 - p->engine.getSmoothedTone();
    return (int) std::lround (std::log (remaining) / std::log (1.0 - c));
}
} // namespace

TEST (Processor, blocksAreCutIntoSlicesOfAtMost64)
{
    EXPECT_EQ (slicesOfBlock (1), 1);
    EXPECT_EQ (slicesOfBlock (64), 1);
    // One sample over the limit needs a second slice, of a single sample.
    EXPECT_EQ (slicesOfBlock (65), 2);
    EXPECT_EQ (slicesOfBlock (130), 3); // 64, 64 and 2
    EXPECT_EQ (slicesOfBlock (512), 8);
}

TEST (Processor, aBlockOf130RunsEverySampleThroughTheEngine)
{
    auto p = makeProcessor();
    // The scope is a ring of 4096 entries, so the write position is compared modulo 4096: starting
    // at 4000, 130 samples end at 4130 & 4095 = 34. A slice that was skipped or run twice would
    // move the position by a different amount.
    const int before = p->engine.scopeWrite.load();
    run (*p, noise (130), 130);
    EXPECT_EQ (p->engine.scopeWrite.load(), (before + 130) & 4095);
}

TEST (Processor, anEmptyBlockChangesNothing)
{
    auto p = makeProcessor();
    // Leaves a level above zero and a moved write position; from a level of 0, an empty block that
    // cleared the level would go unnoticed.
    run (*p, noise (4800), 480);
    const float level = p->airLevel.load();
    const int write = p->engine.scopeWrite.load();
    ASSERT_GT (level, 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);
    EXPECT_EQ (p->airLevel.load(), level);
    EXPECT_EQ (p->engine.scopeWrite.load(), write);
}

TEST (Processor, monoRunsOneChannelAndTheScopeShowsItsAir)
{
    auto p = makeProcessor (48000.0, 1);
    ASSERT_EQ (p->getTotalNumInputChannels(), 1);
    // Takes the dry signal out of the output, so the output can be compared with the air in the
    // scope sample by sample.
    setParameter (*p, "listen", 1.0f);

    const auto out = run (*p, noise (9600), 256, 1);
    // With listen on the output is the air alone, and the scope holds the same air.
    const int w = p->engine.scopeWrite.load();
    // The write position is the next entry to fill, so k = 1 is the newest sample in both the ring
    // and the output. The mask also wraps negative indices: with w = 0 and k = 1, -1 & 4095 is
    // 4095.
    for (int k = 1; k <= 256; ++k)
        ASSERT_EQ (p->engine.scopeAir[(w - k) & 4095].load(), out[0][out[0].size() - (size_t) k]) << k;
    // Two silent signals would pass the comparison above, so the air must also be audible.
    EXPECT_GT (rms (out[0]), 1e-4);
}

TEST (Processor, stereoAirIsAddedToTheDrySignal)
{
    auto p = makeProcessor();
    const auto in = noise (48000);
    const auto out = run (*p, in);
    // Mean absolute difference from the input: it is zero if the dry signal passes unchanged, so
    // anything above the threshold was added by the engine.
    double diff = 0.0;
    for (size_t i = 0; i < in.size(); ++i)
        diff += std::abs (out[0][i] - in[i]);
    EXPECT_GT (diff / (double) in.size(), 1e-5);
    EXPECT_GT (p->airLevel.load(), 0.0f);
}

TEST (Processor, presetIsHandedOverOncePerChangeAndAfterEveryPrepare)
{
    auto p = makeProcessor();
    const Signal quiet = noise (4800);
    run (*p, quiet, 480); // the first hand-over and its fade have finished
    ASSERT_FALSE (p->engine.presetChanged.load());
    EXPECT_EQ (p->engine.getCurrentPreset().name, "air can");

    // Moved and moved back before the next block: nothing is handed over.
    setParameter (*p, "preset", 5.0f);
    // No block runs between the two calls, so the processor meets preset 0 again, the one it
    // handed over last.
    setParameter (*p, "preset", 0.0f);
    run (*p, quiet, 480);
    EXPECT_FALSE (p->engine.presetChanged.load());
    // A gain of exactly 1 shows that no fade was started either.
    EXPECT_EQ (p->engine.getFadeGain(), 1.0f);

    // A real change starts one fade-out and lands on the new preset.
    setParameter (*p, "preset", 7.0f);
    // One block of 64 samples is enough to hand the preset over but too short for the fade-out to
    // end, so the flag is still up. The 4800 samples that follow let the engine take the preset
    // and clear it.
    run (*p, Signal (64, 0.1f), 64);
    EXPECT_TRUE (p->engine.presetChanged.load());
    run (*p, quiet, 480);
    EXPECT_FALSE (p->engine.presetChanged.load());
    EXPECT_EQ (p->engine.getCurrentPreset().name, "whisper");

    // Blocks without a change hand over nothing more.
    run (*p, quiet, 480);
    EXPECT_FALSE (p->engine.presetChanged.load());

    // After prepare the current preset is handed over again.
    p->prepareToPlay (48000.0, 512);
    run (*p, Signal (64, 0.1f), 64);
    EXPECT_TRUE (p->engine.presetChanged.load());
}

TEST (Processor, outOfRangePresetValuesAreClampedToTheTable)
{
    auto p = makeProcessor();
    auto* preset = p->parameters.getParameter ("preset");
    // The value given to setValue is normalised, so 1 is the top of the parameter's range,
    // whatever that range is. It has to end on the last entry of the preset table.
    preset->setValue (1.0f);
    run (*p, noise (4800), 480);
    EXPECT_EQ (p->engine.getCurrentPreset().name, "ghost choir");
}

namespace
{
// A processor that also accepts a mono input with a stereo output, to reach the channels
// that have no input.
struct MonoToStereoProcessor : PlumoProcessor
{
    // Replaces the processor's own layout rule, which refuses mono to stereo (see the BusLayouts
    // rows), so that setBusesLayout accepts this pair.
    bool isBusesLayoutSupported (const BusesLayout& l) const override
    {
        return l.getMainInputChannelSet() == juce::AudioChannelSet::mono()
            && l.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    }
};
} // namespace

TEST (Processor, outputChannelsWithoutInputAreCleared)
{
    MonoToStereoProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p.setBusesLayout (layout));
    // Prepared after the layout is set, so that the processor is set up with one input and two
    // outputs.
    p.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    const auto in = noise (256);
    // Channel 0 alone carries input; channel 1 exists just as an output.
    std::copy (in.begin(), in.end(), buffer.getWritePointer (0));
    for (int i = 0; i < 256; ++i)
        buffer.setSample (1, i, 0.75f); // whatever the host left there
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (1, i), 0.0f) << i;
}

struct LayoutRow
{
    juce::AudioChannelSet in, out;
    bool accepted;
};

class BusLayouts : public testing::TestWithParam<LayoutRow> {};

TEST_P (BusLayouts, onlyMonoAndStereoWithTheSameInputAndOutput)
{
    const auto& row = GetParam();
    PlumoProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (row.in);
    layout.outputBuses.add (row.out);
    // Asks about the layout without applying it, so a refused row leaves nothing to undo.
    EXPECT_EQ (p.checkBusesLayoutSupported (layout), row.accepted);
}

INSTANTIATE_TEST_SUITE_P (Processor, BusLayouts, testing::Values (
    LayoutRow { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
    LayoutRow { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
    LayoutRow { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
    LayoutRow { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
    LayoutRow { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
    LayoutRow { juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic(), false },
    LayoutRow { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false }),
    [] (const testing::TestParamInfo<LayoutRow>& param)
    {
        // Test names may hold letters, digits and underscores only, hence the spaces and dots are
        // stripped from the channel set's description.
        auto name = [] (const juce::AudioChannelSet& s) { return s.isDisabled() ? juce::String ("disabled") : s.getDescription().removeCharacters (" ."); };
        return (name (param.param.in) + "_to_" + name (param.param.out)).toStdString();
    });

TEST (Processor, identity)
{
    PlumoProcessor p;
    EXPECT_EQ (p.getName(), "Plumo");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.1);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    // A host shifts its other tracks by the reported latency, so 0 promises that the dry signal is
    // not delayed.
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (Processor, theEditorIsAPlumoWindowOfTheDesignSize)
{
    PlumoProcessor p;
    // The caller owns the editor that createEditor returns. It is declared after the processor and
    // therefore destroyed first, while the processor it refers to still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 760);
    EXPECT_EQ (editor->getHeight(), 512);
    EXPECT_EQ (editor->getAudioProcessor(), &p);
}

TEST (Processor, twoFreshInstancesGiveTheSameOutputBitForBit)
{
    const auto in = noise (48000 * 2, 0.3f);
    auto a = makeProcessor();
    auto b = makeProcessor();
    for (auto* p : { a.get(), b.get() })
    {
        setParameter (*p, "preset", 36.0f);
        setParameter (*p, "grainType", 2.0f);
        setParameter (*p, "grain", 0.8f);
    }
    const auto outA = run (*a, in);
    const auto outB = run (*b, in);
    // Compares the sample vectors element by element without a tolerance. Whatever varies inside
    // the engine must start from the same state in each instance.
    EXPECT_EQ (outA, outB);
}

struct OddRow
{
    double rate;
    int block;
};

class OddRatesAndBlocks : public testing::TestWithParam<OddRow> {};

TEST_P (OddRatesAndBlocks, keepTheOutputFiniteAndBounded)
{
    const auto& row = GetParam();
    // Each preset gets its own processor, so that a failure cannot be caused by state left from
    // the one before.
    for (int preset : { 5, 17, 36, 44 })
    {
        auto p = makeProcessor (row.rate, 2, row.block);
        p->selectPreset (preset);
        setParameter (*p, "grain", 1.0f);
        setParameter (*p, "crunch", 1.0f);
        setParameter (*p, "tone", 1.0f);
        setParameter (*p, "range", 1.0f);
        // One second of sound at any rate, since the number of samples follows the rate.
        const auto out = run (*p, noise ((int) row.rate, 0.5f), row.block);
        for (const auto& channel : out)
            for (float x : channel)
                ASSERT_TRUE (std::isfinite (x) && std::abs (x) < 4.0f) << "preset " << preset;
        // Silence is finite and bounded too, so the air must have been running for the check to
        // count.
        EXPECT_GT (p->airLevel.load(), 0.0f) << "preset " << preset;
    }
}

// The rates run from 8 to 384 kHz. The blocks include 1, sizes that leave a short last slice (333
// = 5 x 64 + 13) and one below a whole slice (61).
INSTANTIATE_TEST_SUITE_P (Processor, OddRatesAndBlocks, testing::Values (
    OddRow { 8000.0, 1 },
    OddRow { 11025.0, 7 },
    OddRow { 22050.0, 333 },
    OddRow { 88200.0, 1000 },
    OddRow { 192000.0, 4096 },
    OddRow { 384000.0, 61 }),
    [] (const testing::TestParamInfo<OddRow>& param) { return std::to_string ((int) param.param.rate) + "Hz_" + std::to_string (param.param.block); });

//==============================================================================
// A host recalls a session, then prepares the plug-in for a bounce (or only resets it):
// the bounce carries the recalled settings from its first sample.
enum class BounceRestart { prepare, reset };

struct BounceStartRow
{
    const char* name;
    BounceRestart restart;
    bool listen;
    int preset, grainType;
    float grain;
};

// Found by GoogleTest through argument lookup, it prints the row's name in place of its raw bytes.
void PrintTo (const BounceStartRow& row, std::ostream* os)
{
    *os << row.name;
}

class BounceStart : public testing::TestWithParam<BounceStartRow> {};

TEST_P (BounceStart, airZeroHoldsFromTheFirstSample)
{
    const auto& row = GetParam();
    auto p = makeProcessor();
    // Something else played before, with air.
    run (*p, noise (24000, 0.4f, 99));
    // From here on the settings change without a block in between, as in a session recall, so only
    // the restart below can bring the smoothed values to them.
    p->selectPreset (row.preset);
    setParameter (*p, "grainType", (float) row.grainType);
    setParameter (*p, "grain", row.grain);
    setParameter (*p, "air", 0.0f);
    setParameter (*p, "listen", row.listen ? 1.0f : 0.0f);
    if (row.restart == BounceRestart::prepare)
        p->prepareToPlay (48000.0, 512);
    else
        p->reset();

    // A drum-like signal: a loud start, so that any air at all would show at once.
    auto in = noise (24000, 0.6f, 4);
    const auto tone = sine (180.0, 48000.0, 24000, 0.3f);
    // The noise decays from full level again every 6000 samples (125 ms) with a time constant of
    // 900 samples, while the sine keeps the signal from falling silent between the hits.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = in[i] * (float) std::exp (-(double) (i % 6000) / 900.0) + tone[i];
    const auto out = run (*p, in);
    // Compares bit patterns, so -0.0 in place of 0.0 fails too. With listen on the output must be
    // all zeros, otherwise it must be the input itself.
    for (size_t ch = 0; ch < out.size(); ++ch)
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ (bitsOf (out[ch][i]), bitsOf (row.listen ? 0.0f : in[i])) << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Processor, BounceStart, testing::Values (
    BounceStartRow { "afterPrepare", BounceRestart::prepare, false, 0, 0, 0.35f },
    BounceStartRow { "afterPrepareListening", BounceRestart::prepare, true, 0, 0, 0.35f },
    BounceStartRow { "afterReset", BounceRestart::reset, false, 0, 0, 0.35f },
    BounceStartRow { "afterResetListening", BounceRestart::reset, true, 0, 0, 0.35f },
    BounceStartRow { "windChimesVinylAfterPrepare", BounceRestart::prepare, false, 36, 2, 1.0f },
    BounceStartRow { "sprayCloudAfterResetListening", BounceRestart::reset, true, 5, 3, 1.0f }),
    [] (const testing::TestParamInfo<BounceStartRow>& param) { return std::string (param.param.name); });

TEST (Processor, theSmoothedAirAndGrainStartAtTheParametersAfterPrepareAndReset)
{
    // Untouched, a new instance starts at the defaults.
    auto fresh = makeProcessor();
    EXPECT_EQ (fresh->engine.getSmoothedAir(), 0.5f);
    EXPECT_EQ (fresh->engine.getSmoothedGrain(), 0.35f);

    auto p = makeProcessor();
    run (*p, noise (4800));
    setParameter (*p, "air", 1.0f);
    setParameter (*p, "grain", 0.9f);
    p->prepareToPlay (48000.0, 512);
    // One sample allows a single smoothing step at most, so exact equality shows that the value
    // jumped to the parameter and did not glide there.
    run (*p, noise (1), 1);
    EXPECT_EQ (p->engine.getSmoothedAir(), 1.0f) << "in the first sample after prepareToPlay";
    EXPECT_EQ (p->engine.getSmoothedGrain(), 0.9f);

    // Both values now move down from where prepare left them, so a reset that kept the old
    // smoothed values would show.
    setParameter (*p, "air", 0.25f);
    setParameter (*p, "grain", 0.0f);
    p->reset();
    run (*p, noise (1), 1);
    EXPECT_EQ (p->engine.getSmoothedAir(), 0.25f) << "in the first sample after reset";
    EXPECT_EQ (p->engine.getSmoothedGrain(), 0.0f);
}
