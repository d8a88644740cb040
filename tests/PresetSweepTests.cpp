/*
 * Runs 48 presets under 11 settings through the demo signal and checks that the output stays
 * finite and bounded and differs measurably from the input. Each test parameter is a pair of
 * indices, one into getPresets and one into kSettings, and a pair gets a fresh processor for each
 * sample rate. The input comes from demoMaterial, which the last test compares with a fresh
 * rendering.
 */
#include "TestSupport.h"

#include "tests/DemoMaterial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

using namespace test;

namespace
{
struct Setting
{
    const char* name;
    const char* id; // the parameter moved from its default, or null
    float value;
    int grainType;  // -1 keeps the preset's own
};

const Setting kSettings[] = {
    { "defaults", nullptr, 0.0f, -1 },
    { "air1", "air", 1.0f, -1 },
    { "tape1", "grain", 1.0f, 0 },
    { "vhs1", "grain", 1.0f, 1 },
    { "vinyl1", "grain", 1.0f, 2 },
    { "cloud1", "grain", 1.0f, 3 },
    { "crunch1", "crunch", 1.0f, -1 },
    { "toneDown", "tone", -1.0f, -1 },
    { "toneUp", "tone", 1.0f, -1 },
    { "range0", "range", 0.0f, -1 },
    { "range1", "range", 1.0f, -1 },
};

class EveryPreset : public testing::TestWithParam<std::tuple<int, int>> {};

// GoogleTest takes only letters, digits and underscores in these names, so the spaces are removed:
// preset 0 with setting 0 becomes "0_aircan_defaults". The leading index keeps two presets from
// ever sharing a name.
std::string sweepName (const testing::TestParamInfo<std::tuple<int, int>>& param)
{
    const auto& [preset, setting] = param.param;
    auto name = juce::String (getPresets()[(size_t) preset].name).removeCharacters (" ");
    return (juce::String (preset) + "_" + name + "_" + kSettings[setting].name).toStdString();
}
} // namespace

TEST_P (EveryPreset, fiveSecondsOfTheDemoChordsStayFiniteBoundedAndAiry)
{
    const auto& [presetIndex, settingIndex] = GetParam();
    const auto& setting = kSettings[settingIndex];

    for (double rate : kDemoRates)
    {
        SCOPED_TRACE (rate);
        auto p = makeProcessor (rate, 2, 512);
        // Selecting a preset also sets its grain type, so a setting that forces a type has to be
        // applied after this call or the preset would overwrite it.
        p->selectPreset (presetIndex);
        if (setting.id != nullptr)
            setParameter (*p, setting.id, setting.value);
        if (setting.grainType >= 0)
            setParameter (*p, "grainType", (float) setting.grainType);

        const auto& demo = demoMaterial (rate);
        juce::AudioBuffer<float> buffer (2, 512), dry (2, 512);
        juce::MidiBuffer midi;
        double airEnergy = 0.0;
        float loudest = 0.0f;
        const int blocks = demoBlocks (rate);
        // Keeps the reads at b * 512 below inside the demo, whose length must be a whole number of
        // blocks.
        ASSERT_EQ (demo.size(), (size_t) blocks * 512);
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                dry.copyFrom (ch, 0, demo.data() + (size_t) b * 512, 512);
            // processBlock writes its result over its input, so the dry samples stay in their own
            // buffer for the comparison.
            buffer.makeCopyOf (dry, true);
            p->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float* out = buffer.getReadPointer (ch);
                const float* in = dry.getReadPointer (ch);
                for (int i = 0; i < 512; ++i)
                {
                    ASSERT_TRUE (std::isfinite (out[i])) << "block " << b;
                    loudest = std::max (loudest, std::abs (out[i]));
                    airEnergy += (double) (out[i] - in[i]) * (out[i] - in[i]);
                }
            }
        }
        EXPECT_LE (loudest, 4.0f);
        // The sum covers 2 channels of blocks * 512 samples, so this is the RMS of output minus
        // input; 1e-4 is -80 dB.
        EXPECT_GT (std::sqrt (airEnergy / (2.0 * blocks * 512)), 1e-4) << "the air is silent";
    }
}

INSTANTIATE_TEST_SUITE_P (Presets, EveryPreset,
                          testing::Combine (testing::Range (0, 48), testing::Range (0, (int) std::size (kSettings))),
                          sweepName);

// The sweep reads the demo from the file the build rendered: it holds, bit for bit, what
// the demo chords play at each rate, block by block.
TEST (DemoMaterial, theBuildsFileHoldsWhatTheDemoChordsPlay)
{
    ASSERT_TRUE (juce::File (PLUMO_DEMO_MATERIAL).existsAsFile());
    for (double rate : kDemoRates)
    {
        const auto played = renderDemoMaterial (rate);
        const auto& read = demoMaterial (rate);
        ASSERT_EQ (read.size(), played.size()) << rate;
        // Comparing bytes is stricter than comparing floats, since 0.0f and -0.0f would differ
        // here. The size assertion above keeps memcmp inside both buffers.
        EXPECT_EQ (std::memcmp (read.data(), played.data(), played.size() * sizeof (float)), 0) << rate;
    }
}
