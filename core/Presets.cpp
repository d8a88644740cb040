/*
 * Builds the table of factory presets once and answers lookups in it. Each row starts as a default
 * Preset, gets its name, family, voice type and grain type, and then overrides only the fields its
 * own lambda names. Two passes over the finished rows fill in what is not written there: envFollow
 * by family and then by name, and gainDb from a separate list keyed by name. Those passes match on
 * text, so renaming a preset or family means changing the strings further down as well. A row's
 * place in the table is the index that findPresetByName returns.
 */
#include "core/Presets.h"

#include <functional>
#include <utility>

namespace
{
// Runs in a fixed order: the rows are added first, then envFollow and gainDb are written over
// them. A value for either field set in a row's lambda would not reliably survive: gainDb is reset
// for each row, and envFollow is replaced in five of the eight families.
std::vector<Preset> buildPresets()
{
    std::vector<Preset> table;
    // Room for all 48 rows, six in each of eight families, so that push_back does not move the
    // strings again while the table grows. More rows would still work, at the cost of a
    // reallocation.
    table.reserve (48);

    auto add = [&table] (const char* name, const char* family, int voiceType, int grainType,
                         const std::function<void (Preset&)>& voicing)
    {
        // A fresh Preset carries the defaults of the struct, so a field the lambda leaves out
        // keeps its default. Changing a default in the header therefore changes each row that does
        // not set that field.
        Preset p;
        p.name = name;
        p.family = family;
        p.voiceType = voiceType;
        p.grainType = grainType;
        // The lambda runs after the four fixed fields are set and could overwrite them; none of
        // the rows below does.
        voicing (p);
        table.push_back (std::move (p));
    };

    // Traced to the end: voice type 2, grain type 0, harmonicsAmount 0.25 and a band from 3000 Hz
    // up to the default 11000 Hz. The passes below then add envFollow 0.2 for its family and a
    // gain of 6.4 dB. The rows are in program order, so a row inserted in the middle shifts the
    // index of each one after it.
    add ("air can", "air", 2, 0, [] (Preset& p) { p.harmonicsAmount = 0.25f; p.bandLowHz = 3000.0f; });
    add ("pressurised", "air", 2, 1, [] (Preset& p) { p.toneOffset = 0.4f; p.motionDepth = 0.8f; p.motionSpeed = 1.6f; p.harmonicsAmount = 0.15f; p.transient = 0.5f; p.bandHighHz = 15000.0f; });
    // The family does not fix the voice type: this row uses 0 and the next one 1, while the other
    // four of the family use 2.
    add ("open window", "air", 0, 3, [] (Preset& p) { p.harmonicsAmount = 0.2f; p.dynamics = 0.6f; p.bandLowHz = 4000.0f; });
    add ("silk top", "air", 1, 0, [] (Preset& p) { p.blurAmount = 0.9f; p.blurHz = 900.0f; p.bandLowHz = 5000.0f; p.bandHighHz = 16000.0f; });
    add ("cold room", "air", 2, 2, [] (Preset& p) { p.toneOffset = -0.5f; p.motionDepth = 0.25f; p.harmonicsAmount = 0.1f; p.bandHighHz = 9000.0f; });
    add ("spray", "air", 2, 3, [] (Preset& p) { p.toneOffset = 0.2f; p.motionDepth = 1.0f; p.motionSpeed = 2.5f; p.harmonicsAmount = 0.0f; p.holdMs = 5.0f; p.releaseMs = 3.0f; p.transient = 0.8f; p.bandHighHz = 15000.0f; });
    // The six rows of this family share voice type 3 and differ in tone, motion, band and timing.
    add ("exhale", "breath", 3, 0, [] (Preset& p) { p.motionDepth = 0.6f; p.harmonicsAmount = 0.2f; p.releaseMs = 9.0f; });
    add ("whisper", "breath", 3, 2, [] (Preset& p) { p.toneOffset = 0.5f; p.motionDepth = 0.4f; p.harmonicsAmount = 0.1f; p.bandLowHz = 3500.0f; p.bandHighHz = 14000.0f; });
    add ("close mic", "breath", 3, 0, [] (Preset& p) { p.toneOffset = -0.3f; p.harmonicsAmount = 0.35f; p.blurAmount = 0.7f; p.transient = 0.5f; p.width = 0.5f; });
    add ("sigh", "breath", 3, 3, [] (Preset& p) { p.motionDepth = 1.0f; p.motionSpeed = 0.5f; p.harmonicsAmount = 0.15f; p.releaseMs = 12.0f; p.dynamics = 0.7f; });
    add ("steam", "breath", 3, 1, [] (Preset& p) { p.toneOffset = 0.9f; p.motionDepth = 0.7f; p.motionSpeed = 2.0f; p.harmonicsAmount = 0.0f; p.bandLowHz = 4000.0f; p.bandHighHz = 16000.0f; });
    add ("lung", "breath", 3, 0, [] (Preset& p) { p.toneOffset = -0.6f; p.blurHz = 150.0f; p.bandLowHz = 2000.0f; });
    add ("flute top", "flute", 4, 0, [] (Preset& p) { p.harmonicsAmount = 0.3f; p.blurAmount = 0.6f; p.blurHz = 200.0f; p.transient = 0.6f; });
    add ("pan pipe", "flute", 4, 2, [] (Preset& p) { p.toneOffset = -0.4f; p.motionDepth = 0.8f; p.harmonicsAmount = 0.1f; p.releaseMs = 9.0f; p.transient = 1.0f; });
    add ("overblow", "flute", 4, 1, [] (Preset& p) { p.toneOffset = 0.5f; p.harmonicsAmount = 0.6f; p.harmonicsDrive = 6.0f; p.blurAmount = 0.5f; });
    add ("reed air", "flute", 4, 0, [] (Preset& p) { p.toneOffset = -0.2f; p.motionDepth = 0.3f; p.harmonicsAmount = 0.45f; p.blurAmount = 0.4f; p.blurHz = 120.0f; });
    add ("hollow", "flute", 4, 3, [] (Preset& p) { p.toneOffset = -0.8f; p.motionDepth = 0.6f; p.harmonicsAmount = 0.0f; p.bandLowHz = 2000.0f; p.bandHighHz = 7500.0f; });
    // One of the few rows outside the last two families that turn the chimes on. chimesAmount is 0
    // by default, so the other chime fields matter only where a row raises it.
    add ("piccolo mist", "flute", 4, 3, [] (Preset& p) { p.toneOffset = 0.9f; p.motionSpeed = 2.0f; p.harmonicsAmount = 0.2f; p.chimesAmount = 0.15f; p.chimesRate = 5.0f; p.bandHighHz = 17000.0f; });
    add ("dunes", "sand", 5, 2, [] (Preset& p) { p.motionDepth = 0.9f; p.harmonicsAmount = 0.1f; });
    add ("hourglass", "sand", 5, 0, [] (Preset& p) { p.toneOffset = 0.3f; p.motionDepth = 0.2f; p.motionSpeed = 0.35f; p.harmonicsAmount = 0.0f; p.bandHighHz = 14000.0f; });
    add ("salt", "sand", 5, 3, [] (Preset& p) { p.toneOffset = 0.7f; p.motionSpeed = 2.5f; p.harmonicsAmount = 0.0f; p.bandLowHz = 6000.0f; p.bandHighHz = 18000.0f; });
    add ("fine grit", "sand", 5, 1, [] (Preset& p) { p.toneOffset = -0.3f; p.motionSpeed = 1.6f; p.harmonicsAmount = 0.3f; p.blurAmount = 1.0f; p.blurHz = 1500.0f; });
    add ("desert wind", "sand", 5, 0, [] (Preset& p) { p.toneOffset = -0.6f; p.motionDepth = 1.0f; p.motionSpeed = 0.6f; p.harmonicsAmount = 0.15f; p.releaseMs = 10.0f; p.dynamics = 0.6f; p.bandLowHz = 2000.0f; });
    add ("pumice", "sand", 5, 1, [] (Preset& p) { p.motionDepth = 0.3f; p.motionSpeed = 4.0f; p.harmonicsAmount = 0.4f; p.harmonicsDrive = 6.0f; p.blurAmount = 0.3f; });
    add ("shoreline", "waves", 6, 0, [] (Preset& p) { p.motionDepth = 0.8f; p.harmonicsAmount = 0.1f; p.releaseMs = 9.0f; p.dynamics = 0.7f; });
    add ("undertow", "waves", 6, 2, [] (Preset& p) { p.toneOffset = -0.6f; p.motionDepth = 1.0f; p.motionSpeed = 0.6f; p.harmonicsAmount = 0.2f; p.bandLowHz = 2000.0f; });
    add ("sea spray", "waves", 6, 3, [] (Preset& p) { p.toneOffset = 0.6f; p.motionDepth = 1.0f; p.motionSpeed = 2.0f; p.harmonicsAmount = 0.0f; p.chimesAmount = 0.1f; p.chimesRate = 20.0f; p.chimeDecayMs = 25.0f; p.bandHighHz = 16000.0f; });
    add ("tide pool", "waves", 6, 0, [] (Preset& p) { p.motionDepth = 0.35f; p.motionSpeed = 0.4f; p.harmonicsAmount = 0.35f; p.blurAmount = 0.9f; p.width = 0.8f; });
    add ("breaker", "waves", 6, 1, [] (Preset& p) { p.motionDepth = 1.0f; p.motionSpeed = 3.0f; p.harmonicsAmount = 0.1f; p.transient = 1.0f; });
    // Uses voice type 8 where the rest of its family uses 6; "through leaves" does the same among
    // the rows of type 7.
    add ("foam", "waves", 8, 3, [] (Preset& p) { p.toneOffset = 0.2f; p.motionDepth = 0.6f; p.motionSpeed = 1.5f; p.harmonicsAmount = 0.1f; p.bandHighHz = 15000.0f; });
    add ("high wind", "wind", 7, 0, [] (Preset& p) { p.toneOffset = 0.4f; p.motionDepth = 0.8f; p.harmonicsAmount = 0.1f; });
    add ("draught", "wind", 7, 2, [] (Preset& p) { p.toneOffset = -0.5f; p.motionDepth = 0.4f; p.motionSpeed = 0.5f; p.harmonicsAmount = 0.1f; p.bandLowHz = 2000.0f; });
    add ("ridge", "wind", 7, 1, [] (Preset& p) { p.toneOffset = 0.2f; p.motionDepth = 1.0f; p.motionSpeed = 2.0f; p.harmonicsAmount = 0.2f; });
    add ("weather vane", "wind", 7, 2, [] (Preset& p) { p.motionDepth = 0.7f; p.harmonicsAmount = 0.0f; p.chimesAmount = 0.25f; p.chimesRate = 3.0f; p.chimeDecayMs = 220.0f; p.chimeLowHz = 5000.0f; p.chimeHighHz = 9000.0f; p.chimePartials = 2; });
    add ("through leaves", "wind", 8, 0, [] (Preset& p) { p.toneOffset = -0.4f; p.motionDepth = 1.0f; p.motionSpeed = 3.0f; p.harmonicsAmount = 0.1f; });
    add ("jet stream", "wind", 7, 3, [] (Preset& p) { p.toneOffset = 1.0f; p.motionDepth = 0.2f; p.motionSpeed = 0.3f; p.harmonicsAmount = 0.3f; p.blurHz = 2000.0f; p.bandLowHz = 6000.0f; p.bandHighHz = 18000.0f; });
    // In this family the chimes lead: chimesAmount lies between 0.7 and 1.0, and voiceLevel is
    // lowered to between 0.25 and 0.5 from its default of 1.
    add ("wind chimes", "chimes", 7, 0, [] (Preset& p) { p.voiceLevel = 0.5f; p.motionDepth = 0.6f; p.harmonicsAmount = 0.0f; p.chimesAmount = 1.0f; p.chimesRate = 5.0f; p.chimeDecayMs = 260.0f; p.chimeLowHz = 5000.0f; p.chimeHighHz = 9000.0f; p.chimePartials = 3; p.chimeShimmer = 0.5f; p.bandHighHz = 14000.0f; });
    add ("tinkle", "chimes", 0, 2, [] (Preset& p) { p.voiceLevel = 0.25f; p.harmonicsAmount = 0.0f; p.chimesAmount = 1.0f; p.chimesRate = 14.0f; p.chimeDecayMs = 70.0f; p.chimeLowHz = 7000.0f; p.chimeHighHz = 14000.0f; p.chimeShimmer = 0.7f; p.bandHighHz = 18000.0f; });
    add ("glass beads", "chimes", 5, 3, [] (Preset& p) { p.voiceLevel = 0.5f; p.motionSpeed = 0.6f; p.harmonicsAmount = 0.0f; p.chimesAmount = 0.8f; p.chimesRate = 30.0f; p.chimeDecayMs = 22.0f; p.chimeHighHz = 12000.0f; p.chimeShimmer = 0.4f; p.bandHighHz = 16000.0f; });
    add ("far bells", "chimes", 1, 1, [] (Preset& p) { p.voiceLevel = 0.4f; p.harmonicsAmount = 0.0f; p.chimesAmount = 0.9f; p.chimesRate = 2.2f; p.chimeDecayMs = 420.0f; p.chimeLowHz = 4500.0f; p.chimeHighHz = 7000.0f; p.chimePartials = 3; p.chimeShimmer = 0.85f; p.bandHighHz = 10000.0f; });
    add ("frost", "chimes", 2, 0, [] (Preset& p) { p.voiceLevel = 0.4f; p.toneOffset = 0.6f; p.motionDepth = 0.2f; p.harmonicsAmount = 0.0f; p.chimesAmount = 0.7f; p.chimesRate = 9.0f; p.chimeDecayMs = 120.0f; p.chimeLowHz = 8000.0f; p.chimeHighHz = 15000.0f; p.chimePartials = 2; p.chimeShimmer = 0.5f; p.bandHighHz = 18000.0f; });
    add ("stardust", "chimes", 8, 3, [] (Preset& p) { p.voiceLevel = 0.5f; p.motionSpeed = 0.7f; p.harmonicsAmount = 0.15f; p.chimesAmount = 0.9f; p.chimesRate = 22.0f; p.chimeDecayMs = 45.0f; p.chimeLowHz = 9000.0f; p.chimeHighHz = 16000.0f; p.chimeShimmer = 0.8f; p.bandHighHz = 18000.0f; });
    // In this family the harmonic layer leads, with harmonicsAmount at 0.9 or 1.0 and voiceLevel
    // at 0.5 or less. "sheen" and "prism" set voiceLevel to 0, which switches the voice layer off,
    // so their voice type has no weight.
    add ("halo", "bloom", 0, 0, [] (Preset& p) { p.voiceLevel = 0.15f; p.harmonicsAmount = 1.0f; p.blurAmount = 0.9f; p.blurHz = 400.0f; });
    add ("sheen", "bloom", 0, 0, [] (Preset& p) { p.voiceLevel = 0.0f; p.harmonicsAmount = 1.0f; p.harmonicsDrive = 2.5f; p.blurAmount = 0.35f; p.blurHz = 150.0f; p.harmonicsHpHz = 3500.0f; });
    add ("overtone mist", "bloom", 1, 3, [] (Preset& p) { p.voiceLevel = 0.2f; p.harmonicsAmount = 1.0f; p.harmonicsDrive = 6.0f; p.blurAmount = 1.0f; p.blurHz = 1200.0f; p.harmonicsHpHz = 5000.0f; p.bandHighHz = 15000.0f; });
    add ("prism", "bloom", 0, 2, [] (Preset& p) { p.voiceLevel = 0.0f; p.harmonicsAmount = 1.0f; p.harmonicsDrive = 4.0f; p.blurAmount = 0.7f; p.blurHz = 60.0f; p.chimesAmount = 0.1f; });
    add ("silver", "bloom", 0, 1, [] (Preset& p) { p.voiceLevel = 0.2f; p.harmonicsAmount = 0.9f; p.harmonicsDrive = 8.0f; p.blurAmount = 0.8f; p.blurHz = 2500.0f; p.harmonicsHpHz = 6500.0f; p.bandLowHz = 5000.0f; p.bandHighHz = 18000.0f; });
    add ("ghost choir", "bloom", 3, 3, [] (Preset& p) { p.voiceLevel = 0.5f; p.toneOffset = -0.2f; p.harmonicsAmount = 0.9f; p.blurAmount = 0.95f; p.blurHz = 250.0f; p.releaseMs = 10.0f; });

    // How strongly the voice follows fast level fluctuations is a trait of the family,
    // with a few presets that want it off or stronger.
    for (auto& p : table)
    {
        // Sand, waves and wind have no branch here and keep the default of 0.3.
        if (p.family == "air" || p.family == "chimes")
            p.envFollow = 0.2f;
        else if (p.family == "breath")
            p.envFollow = 0.45f;
        else if (p.family == "flute" || p.family == "bloom")
            p.envFollow = 0.5f;

        // Must come after the family values, because it overrides them by name. "open window"
        // first gets 0.2 from its family and then ends at 0; "salt" goes from the default 0.3 to
        // 0; "close mic" goes from 0.45 to 0.7.
        if (p.name == "open window" || p.name == "salt")
            p.envFollow = 0.0f;
        else if (p.name == "close mic" || p.name == "reed air")
            p.envFollow = 0.7f;
    }

    // Output gains, levelled by ear so that every preset sits at a similar loudness.
    static const std::pair<const char*, float> gains[] =
    {
        { "air can", 6.4f },
        { "pressurised", 5.2f },
        { "open window", 6.6f },
        { "silk top", 15.3f },
        { "cold room", 6.3f },
        { "spray", 5.3f },
        { "exhale", 13.1f },
        { "whisper", 12.0f },
        { "close mic", 13.8f },
        { "sigh", 17.9f },
        { "steam", 14.4f },
        { "lung", 11.9f },
        { "flute top", 9.3f },
        { "pan pipe", 11.7f },
        { "overblow", 9.2f },
        { "reed air", 8.6f },
        { "hollow", 13.2f },
        { "piccolo mist", 7.8f },
        { "dunes", 1.8f },
        { "hourglass", 4.4f },
        { "salt", -1.9f },
        { "fine grit", 0.6f },
        { "desert wind", 2.4f },
        { "pumice", -2.1f },
        { "shoreline", 6.5f },
        { "undertow", 7.7f },
        { "sea spray", 2.8f },
        { "tide pool", 7.9f },
        { "breaker", 2.4f },
        { "foam", 0.2f },
        { "high wind", 8.0f },
        { "draught", 5.7f },
        { "ridge", 8.6f },
        { "weather vane", 7.3f },
        { "through leaves", -0.1f },
        { "jet stream", 1.7f },
        { "wind chimes", 2.6f },
        { "tinkle", 3.4f },
        { "glass beads", 4.8f },
        { "far bells", 3.4f },
        { "frost", 7.4f },
        { "stardust", 2.4f },
        { "halo", 15.2f },
        { "sheen", 17.8f },
        { "overtone mist", 12.9f },
        { "prism", 15.4f },
        { "silver", 14.8f },
        { "ghost choir", 14.4f },
    };

    // Matches the two lists by name and not by position, so rows can be reordered without touching
    // the gains. Building compares each preset with up to 48 names, which is cheap enough for
    // something done once.
    for (auto& p : table)
    {
        // A preset missing from the list stays at 0 dB, which is unity gain, and nothing reports
        // it. A new row therefore needs its own entry above to be levelled.
        p.gainDb = 0.0f;
        for (const auto& [name, db] : gains)
        {
            // Compares a std::string with a C string, so the text is compared and not the
            // pointers; case and spaces must agree exactly.
            if (p.name == name)
            {
                p.gainDb = db;
                // The first entry with the name wins, so a second one for the same preset would be
                // ignored.
                break;
            }
        }
    }

    return table;
}
} // namespace

const std::vector<Preset>& getPresets()
{
    // A local static is initialised once, even when several threads make the first call together.
    // That first call pays for the whole build, with its string allocations; later calls only
    // return the reference.
    static const std::vector<Preset> table = buildPresets();
    // The reference and the addresses of the presets stay good until the program's static objects
    // are destroyed, because the table is const and never grows after this.
    return table;
}

const std::vector<std::string>& getPresetFamilies()
{
    // The same eight spellings as in the rows above and in the envFollow pass, in the order in
    // which the families appear in the table. A new family has to be added here by hand.
    static const std::vector<std::string> families { "air", "breath", "flute", "sand",
                                                     "waves", "wind", "chimes", "bloom" };
    return families;
}

const Preset& getDefaultPreset()
{
    // Has neither name nor family and is not part of the table, so findPresetByName cannot lead to
    // it. Its gain is 0 dB and its envFollow 0.3, as neither pass touches it.
    static const Preset defaults;
    return defaults;
}

int findPresetByName (const std::string& name)
{
    // Taken once by reference; a copy here would duplicate 48 records and their strings on each
    // lookup.
    const auto& table = getPresets();
    // A plain search from the front, with case and spaces significant: "air can" gives 0,
    // "pressurised" gives 1, "Air Can" gives -1.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name)
            return (int) i;
    // Not a valid index, so a caller has to test for it before using the result on the table.
    return -1;
}

std::string presetDisplayText (const Preset& preset)
{
    // For the first preset this gives "air / air can".
    return preset.family + " / " + preset.name;
}
