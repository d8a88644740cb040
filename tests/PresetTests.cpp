/*
 * Pins the contents of the preset table: its order, names, families, defaults and a sample of its
 * values. Presets are addressed by index here, so inserting or moving a record shifts the meaning
 * of the hard-coded indices and breaks several tests at once. Rules that hold across the table are
 * checked in loops, while single voicings are checked through the PresetRow parameters and the
 * list of chosen fields.
 */
#include "core/Presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

TEST (Presets, fortyEightRecordsInEightFamiliesOfSixInMenuOrder)
{
    const auto& presets = getPresets();
    const auto& families = getPresetFamilies();
    ASSERT_EQ (presets.size(), 48u);
    ASSERT_EQ (families, (std::vector<std::string> { "air", "breath", "flute", "sand", "waves", "wind", "chimes", "bloom" }));

    // Integer division maps six consecutive presets to one family: 0 to 5 give families[0], 6 to
    // 11 give families[1], so preset 11 has to be in "breath". A record in the wrong block fails
    // with its index and name.
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ (presets[i].family, families[i / 6]) << "preset " << i << " " << presets[i].name;
}

TEST (Presets, namesAreUniqueAndFoundByName)
{
    const auto& presets = getPresets();
    // A lookup returns one index per name, so two records sharing a name could not both get their
    // own index back. This one loop therefore proves uniqueness as well as the lookup.
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ (findPresetByName (presets[i].name), (int) i) << presets[i].name;
    EXPECT_EQ (findPresetByName ("Air Can"), -1); // case matters
    EXPECT_EQ (findPresetByName (""), -1);
    EXPECT_EQ (presets[11].name, "lung");
}

TEST (Presets, aRecordWithOnlyANameHasTheDefaults)
{
    // These are the values a record keeps for fields it does not list. Changing one here changes
    // the sound of each preset that leaves that field out, so a new default needs a look at those
    // presets too.
    const Preset& d = getDefaultPreset();
    EXPECT_EQ (d.name, "");
    EXPECT_EQ (d.family, "");
    EXPECT_EQ (d.voiceType, 0);
    EXPECT_FLOAT_EQ (d.voiceLevel, 1.0f);
    EXPECT_FLOAT_EQ (d.motionDepth, 0.5f);
    EXPECT_FLOAT_EQ (d.harmonicsAmount, 0.5f);
    EXPECT_FLOAT_EQ (d.harmonicsDrive, 3.0f);
    EXPECT_FLOAT_EQ (d.blurAmount, 0.85f);
    EXPECT_FLOAT_EQ (d.blurHz, 500.0f);
    EXPECT_FLOAT_EQ (d.harmonicsHpHz, 4000.0f);
    EXPECT_FLOAT_EQ (d.chimesAmount, 0.0f);
    EXPECT_FLOAT_EQ (d.chimesRate, 8.0f);
    EXPECT_FLOAT_EQ (d.chimeDecayMs, 90.0f);
    EXPECT_FLOAT_EQ (d.chimeLowHz, 6000.0f);
    EXPECT_FLOAT_EQ (d.chimeHighHz, 13000.0f);
    EXPECT_EQ (d.chimePartials, 1);
    EXPECT_FLOAT_EQ (d.chimeShimmer, 0.6f);
    EXPECT_FLOAT_EQ (d.holdMs, 8.0f);
    EXPECT_FLOAT_EQ (d.releaseMs, 5.0f);
    EXPECT_FLOAT_EQ (d.dynamics, 1.0f);
    EXPECT_FLOAT_EQ (d.envFollow, 0.3f);
    EXPECT_FLOAT_EQ (d.transient, 0.25f);
    EXPECT_FLOAT_EQ (d.width, 1.0f);
    EXPECT_FLOAT_EQ (d.brightPower, 0.7f);
    EXPECT_FLOAT_EQ (d.bandLowHz, 2500.0f);
    EXPECT_FLOAT_EQ (d.bandHighHz, 11000.0f);
    EXPECT_FLOAT_EQ (d.gainDb, 0.0f);
}

TEST (Presets, envFollowComesFromTheFamilyWithFourNamedExceptions)
{
    const std::map<std::string, float> byFamily { { "air", 0.2f }, { "chimes", 0.2f }, { "breath", 0.45f },
                                                  { "flute", 0.5f }, { "bloom", 0.5f }, { "sand", 0.3f },
                                                  { "waves", 0.3f }, { "wind", 0.3f } };
    const std::map<std::string, float> byName { { "open window", 0.0f }, { "salt", 0.0f },
                                                { "close mic", 0.7f }, { "reed air", 0.7f } };

    for (const auto& p : getPresets())
    {
        // A name entry wins over the family entry: "close mic" is a breath preset and would get
        // 0.45, but its own entry makes it 0.7. A family absent from the first map makes at()
        // throw, which fails the test instead of letting the preset through.
        const auto named = byName.find (p.name);
        const float expected = named != byName.end() ? named->second : byFamily.at (p.family);
        EXPECT_FLOAT_EQ (p.envFollow, expected) << p.name;
    }
}

TEST (Presets, gainsRunFromPumiceToSigh)
{
    const auto& presets = getPresets();
    // The lambda orders by gainDb alone, so lo and hi are iterators to the quietest and loudest
    // entries of the gain column. A preset retuned below -2.1 dB or above 17.9 dB takes over one
    // end and fails the name check.
    const auto [lo, hi] = std::minmax_element (presets.begin(), presets.end(),
                                               [] (const Preset& a, const Preset& b) { return a.gainDb < b.gainDb; });
    EXPECT_EQ (lo->name, "pumice");
    EXPECT_FLOAT_EQ (lo->gainDb, -2.1f);
    EXPECT_EQ (hi->name, "sigh");
    EXPECT_FLOAT_EQ (hi->gainDb, 17.9f);

    // Every preset has its own gain entry: none is left at the record's 0 dB.
    for (const auto& p : presets)
        EXPECT_NE (p.gainDb, 0.0f) << p.name;
}

// One expected table entry. The index selects the preset and the other fields are compared with
// it, so a record that moved shows up as a name mismatch.
struct PresetRow
{
    int index;
    const char* name;
    const char* family;
    int voiceType;
    int grainType;
    float gainDb;
};

class PresetTable : public testing::TestWithParam<PresetRow> {};

TEST_P (PresetTable, rowHoldsItsVoicing)
{
    const auto& row = GetParam();
    const Preset& p = getPresets()[(size_t) row.index];
    EXPECT_EQ (p.name, row.name);
    EXPECT_EQ (p.family, row.family);
    EXPECT_EQ (p.voiceType, row.voiceType);
    EXPECT_EQ (p.grainType, row.grainType);
    EXPECT_FLOAT_EQ (p.gainDb, row.gainDb);
    // The display text joins family and name with " / ", so row 11 gives "breath / lung". The
    // program names use the same form.
    EXPECT_EQ (presetDisplayText (p), std::string (row.family) + " / " + row.name);
}

// The rows touch each of the eight families at least once. The index also forms the test name, as
// in "preset11", so two rows may not share an index.
INSTANTIATE_TEST_SUITE_P (Presets, PresetTable, testing::Values (
    PresetRow { 0, "air can", "air", 2, 0, 6.4f },
    PresetRow { 5, "spray", "air", 2, 3, 5.3f },
    PresetRow { 11, "lung", "breath", 3, 0, 11.9f },
    PresetRow { 17, "piccolo mist", "flute", 4, 3, 7.8f },
    PresetRow { 20, "salt", "sand", 5, 3, -1.9f },
    PresetRow { 29, "foam", "waves", 8, 3, 0.2f },
    PresetRow { 34, "through leaves", "wind", 8, 0, -0.1f },
    PresetRow { 36, "wind chimes", "chimes", 7, 0, 2.6f },
    PresetRow { 39, "far bells", "chimes", 1, 1, 3.4f },
    PresetRow { 44, "overtone mist", "bloom", 1, 3, 12.9f },
    PresetRow { 47, "ghost choir", "bloom", 3, 3, 14.4f }),
    [] (const testing::TestParamInfo<PresetRow>& param) { return "preset" + std::to_string (param.param.index); });

TEST (Presets, listedFieldsDifferFromTheDefaults)
{
    // Spot checks that listed fields override the defaults: spray's transient is 0.8 where the
    // default is 0.25, and wind chimes has 3 partials where the default is 1. A field that is not
    // listed must still fall back.
    const auto& p = getPresets();
    // spray: a fast, jumpy hiss
    EXPECT_FLOAT_EQ (p[5].toneOffset, 0.2f);
    EXPECT_FLOAT_EQ (p[5].motionDepth, 1.0f);
    EXPECT_FLOAT_EQ (p[5].motionSpeed, 2.5f);
    EXPECT_FLOAT_EQ (p[5].harmonicsAmount, 0.0f);
    EXPECT_FLOAT_EQ (p[5].holdMs, 5.0f);
    EXPECT_FLOAT_EQ (p[5].releaseMs, 3.0f);
    EXPECT_FLOAT_EQ (p[5].transient, 0.8f);
    EXPECT_FLOAT_EQ (p[5].bandHighHz, 15000.0f);
    EXPECT_FLOAT_EQ (p[5].bandLowHz, 2500.0f); // not listed: the default
    // wind chimes: every chime field set
    EXPECT_FLOAT_EQ (p[36].voiceLevel, 0.5f);
    EXPECT_FLOAT_EQ (p[36].chimesAmount, 1.0f);
    EXPECT_FLOAT_EQ (p[36].chimesRate, 5.0f);
    EXPECT_FLOAT_EQ (p[36].chimeDecayMs, 260.0f);
    EXPECT_FLOAT_EQ (p[36].chimeLowHz, 5000.0f);
    EXPECT_FLOAT_EQ (p[36].chimeHighHz, 9000.0f);
    EXPECT_EQ (p[36].chimePartials, 3);
    EXPECT_FLOAT_EQ (p[36].chimeShimmer, 0.5f);
    EXPECT_FLOAT_EQ (p[36].bandHighHz, 14000.0f);
    // close mic: a narrower image
    EXPECT_FLOAT_EQ (p[8].width, 0.5f);
    EXPECT_FLOAT_EQ (p[8].blurAmount, 0.7f);
    // silver: its own harmonic colour
    EXPECT_FLOAT_EQ (p[46].harmonicsDrive, 8.0f);
    EXPECT_FLOAT_EQ (p[46].blurHz, 2500.0f);
    EXPECT_FLOAT_EQ (p[46].harmonicsHpHz, 6500.0f);
    EXPECT_FLOAT_EQ (p[46].bandLowHz, 5000.0f);
    EXPECT_FLOAT_EQ (p[46].bandHighHz, 18000.0f);
}

TEST (Presets, bloomIsMostlyHarmonics)
{
    // The loop skips other families, and the family order test above ensures that six presets do
    // reach the checks.
    for (const auto& p : getPresets())
    {
        if (p.family != "bloom")
            continue;
        // Exact float comparison works here because the table value and the literal round to the
        // same float; 0.95 would be rejected.
        EXPECT_TRUE (p.harmonicsAmount == 0.9f || p.harmonicsAmount == 1.0f) << p.name;
        if (p.name == "sheen" || p.name == "prism")
        {
            // The default voiceLevel is 1.0, so these two must set it to zero explicitly.
            EXPECT_EQ (p.voiceLevel, 0.0f) << p.name;
        }
        if (p.name == "halo" || p.name == "silver")
        {
            EXPECT_LE (p.voiceLevel, 0.2f) << p.name;
        }
    }
}
