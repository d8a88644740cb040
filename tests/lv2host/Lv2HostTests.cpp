// The built Plumo.lv2 run by a small host on Debian's lilv, as Ardour, jalv and Audacity
// run it, and compared with the built Plumo.vst3 run through the framework's VST3 hosting.

#include "LilvHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// Both hosts get this rate and block length, since the LV2 and VST3 outputs are compared bit for
// bit; changing them for one side alone would let the two runs differ.
constexpr double sampleRate = 48000.0;
constexpr int blockLength = 512;

// Chords over a little noise, two seconds of them.
lv2host::Stereo testSound (int frames = 2 * (int) sampleRate)
{
    lv2host::Stereo sound { std::vector<float> ((size_t) frames), std::vector<float> ((size_t) frames) };
    // The fixed seed makes each call return the same samples. The noise is drawn left then right
    // within a frame, so a short sound equals the start of a longer one. The tones peak below
    // 0.375 and the noise adds at most 0.025, which keeps the input under 0.4.
    juce::Random random (3);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / sampleRate;
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        const double root = std::sin (twoPi * 196.0 * t);
        sound.left[(size_t) i] = (float) (0.25 * (root + 0.5 * std::sin (twoPi * 294.0 * t))) + (random.nextFloat() - 0.5f) * 0.05f;
        sound.right[(size_t) i] = (float) (0.25 * (root + 0.5 * std::sin (twoPi * 394.0 * t))) + (random.nextFloat() - 0.5f) * 0.05f;
    }
    return sound;
}

// Compares sample by sample with no tolerance and counts the channels separately, so the largest
// result is twice the frame count. A NaN counts as different even from another NaN. The length
// comes from a, so b must hold at least as many frames.
size_t differingSamples (const lv2host::Stereo& a, const lv2host::Stereo& b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.frames(); ++i)
        n += (a.left[i] != b.left[i]) + (a.right[i] != b.right[i]);
    return n;
}

// Squares the differences of both channels and averages over 2 * frames values: if every sample is
// off by 0.001, the result is 0.001. The first argument must hold at least one frame, as the sum
// is divided by its length.
double rmsDifference (const lv2host::Stereo& a, const lv2host::Stereo& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.frames(); ++i)
        sum += std::pow (a.left[i] - b.left[i], 2.0) + std::pow (a.right[i] - b.right[i], 2.0);
    return std::sqrt (sum / (2.0 * (double) a.frames()));
}

// How much the plug-in added to the input: the RMS of output minus input.
double addedRms (const lv2host::Stereo& output, const lv2host::Stereo& input) { return rmsDifference (output, input); }

// Returns the plug-in instantiated but not yet active, or null once the failure is recorded. Fatal
// assertions need a void function, so this uses ADD_FAILURE and each caller stops itself with
// ASSERT_NE.
std::unique_ptr<lv2host::Plugin> instantiatedLv2 (lv2host::BlockLengthAtom form = lv2host::BlockLengthAtom::int4)
{
    auto plugin = std::make_unique<lv2host::Plugin> (PLUMO_LV2_PATH, PLUMO_LV2_URI);
    if (! plugin->found())
    {
        ADD_FAILURE() << PLUMO_LV2_URI << " not found in " << PLUMO_LV2_PATH;
        return {};
    }
    if (! plugin->instantiate (sampleRate, blockLength, form))
    {
        ADD_FAILURE() << "the plug-in refused to instantiate";
        return {};
    }
    return plugin;
}

// The URI the bundle gives the factory program with this number.
std::string presetUri (int program) { return std::string (PLUMO_LV2_URI) + ":preset" + std::to_string (program + 1); }

// The parameters as plain values, keyed by ID, the way a patch:Set carries them.
const std::map<std::string, float> defaults { { "air", 0.5f }, { "grain", 0.35f }, { "tone", 0.0f }, { "grainType", 0.0f },
                                              { "preset", 0.0f }, { "listen", 0.0f }, { "range", 0.5f }, { "crunch", 0.0f } };
} // namespace

//==============================================================================
class Lv2BlockLengthOptions : public testing::TestWithParam<lv2host::BlockLengthAtom>
{
};

// Runs once for each way of writing the block-length options. A plug-in that misread its block
// length could refuse to start, give broken samples or pass the input through, and each of these
// has its own check here.
TEST_P (Lv2BlockLengthOptions, areUnderstoodInEveryFormHostsUse)
{
    auto plugin = instantiatedLv2 (GetParam());
    ASSERT_NE (plugin, nullptr);
    plugin->activate();
    // One second is 48000 frames: 93 full blocks of 512 and a last one of 384, so a block shorter
    // than the announced maximum is covered too.
    const auto input = testSound ((int) sampleRate);
    const auto output = plugin->render (input);
    plugin->deactivate();
    // Asserted before the RMS check, because one NaN would turn the whole RMS into NaN. ASSERT
    // also stops at the first bad frame instead of reporting thousands.
    for (size_t i = 0; i < output.frames(); ++i)
        ASSERT_TRUE (std::isfinite (output.left[i]) && std::isfinite (output.right[i])) << i;
    EXPECT_GT (addedRms (output, input), 1.0e-3) << "no air was added";
}

// The lambda turns each form into the suffix of its test's name. These must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (Forms, Lv2BlockLengthOptions,
                          testing::Values (lv2host::BlockLengthAtom::int4, lv2host::BlockLengthAtom::long8, lv2host::BlockLengthAtom::int8),
                          [] (const auto& form)
                          {
                              switch (form.param)
                              {
                                  case lv2host::BlockLengthAtom::int4: return "int4Bytes";
                                  case lv2host::BlockLengthAtom::long8: return "long8Bytes";
                                  case lv2host::BlockLengthAtom::int8: return "int8Bytes";
                              }
                              // An enum class variable can hold a value outside its enumerators,
                              // so the function still needs a return after the switch.
                              return "unknown";
                          });

//==============================================================================
TEST (Lv2Activation, twoRendersAroundDeactivateAndActivateAreBitIdentical)
{
    auto plugin = instantiatedLv2();
    ASSERT_NE (plugin, nullptr);
    const auto input = testSound();
    // The values arrive as a host's controls send them, in a run of their own; each
    // activation then starts at them, as an export of a session does.
    plugin->activate();
    plugin->queueSet ("air", 0.8f);
    plugin->queueSet ("crunch", 0.4f);
    // 512 frames are exactly one block, enough to carry both queued values, because queued
    // messages go with the first block of a render.
    plugin->render (testSound (512));
    plugin->deactivate();
    plugin->activate();
    const auto first = plugin->render (input);
    plugin->deactivate();
    // The second render must start from a fresh activation just as the first did; otherwise tails
    // or random state left over from the first would show up as differing samples.
    plugin->activate();
    const auto second = plugin->render (input);
    plugin->deactivate();
    EXPECT_EQ (differingSamples (first, second), 0u) << "of " << 2 * input.frames() << ", difference RMS " << rmsDifference (first, second);
    // Two untouched copies of the input would also be identical, so this makes sure the plug-in
    // was really processing.
    EXPECT_GT (addedRms (first, input), 1.0e-3);
}

//==============================================================================
TEST (Lv2Parameters, everyValueIsAnnouncedOnceAfterInstantiation)
{
    auto plugin = instantiatedLv2();
    ASSERT_NE (plugin, nullptr);
    plugin->activate();
    plugin->render (testSound (blockLength));
    EXPECT_EQ (plugin->announced, defaults);
    // A parameter announced twice just overwrites its entry in the map, so only the counter can
    // show a repeat. Eight is one announcement for each entry of defaults.
    EXPECT_EQ (plugin->announcements, 8);

    // Then only what changes.
    plugin->clearAnnounced();
    plugin->render (testSound (4 * blockLength));
    EXPECT_EQ (plugin->announcements, 0);
}

TEST (Lv2Parameters, setThroughPatchSetAndReadBackThroughPatchGet)
{
    auto plugin = instantiatedLv2();
    ASSERT_NE (plugin, nullptr);
    plugin->activate();
    // Each value differs from its default, so a message that got lost would show. The map iterates
    // in key order, which queues preset after grainType; grainType must still read back as 2.
    const std::map<std::string, float> set { { "air", 0.8f }, { "grain", 0.1f }, { "tone", -0.4f }, { "grainType", 2.0f },
                                             { "preset", 25.0f }, { "listen", 1.0f }, { "range", 0.2f }, { "crunch", 0.6f } };
    for (const auto& [id, value] : set)
        plugin->queueSet (id, value);
    plugin->render (testSound (blockLength));

    // Cleared after the run that took the values in, so that what is counted below comes from the
    // run that carries the patch:Get.
    plugin->clearAnnounced();
    plugin->queueGet();
    plugin->render (testSound (blockLength));
    // Checked before the loop because operator[] inserts a missing ID with the value 0, which
    // would hide that it was never announced.
    ASSERT_EQ (plugin->announced.size(), set.size());
    for (const auto& [id, value] : set)
        EXPECT_NEAR (plugin->announced[id], value, 1.0e-6) << id;
    EXPECT_EQ (plugin->announcements, 8);
}

TEST (Lv2Parameters, aRestoredPresetAnnouncesEveryValueOnce)
{
    auto plugin = instantiatedLv2();
    ASSERT_NE (plugin, nullptr);
    plugin->activate();
    plugin->queueSet ("air", 0.7f);
    plugin->render (testSound (blockLength));

    // "air / spray" is program 5, with the cloud grain.
    plugin->clearAnnounced();
    ASSERT_TRUE (plugin->restorePreset (presetUri (5)));
    plugin->render (testSound (blockLength));
    // The preset is expected to change only the program and its grain type. The air of 0.7 set
    // earlier stays, and the rest keep their defaults, yet all eight are announced, including
    // those that did not change.
    auto expected = defaults;
    expected["air"] = 0.7f;
    expected["preset"] = 5.0f;
    expected["grainType"] = 3.0f;
    EXPECT_EQ (plugin->announced, expected);
    EXPECT_EQ (plugin->announcements, 8);
}

//==============================================================================
// The VST3 as the framework hosts it, set to the same plain values.
namespace
{
// Returns the hosted VST3, or null when the file doesn't describe exactly one plug-in or the
// instance can't be created; the caller asserts on null.
std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    // Static, so one format object serves every call and outlives the instances created through
    // it.
    static juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, PLUMO_VST3_PATH);
    if (found.size() != 1)
        return {};
    juce::String error;
    return format.createInstanceFromDescription (*found[0], sampleRate, blockLength, error);
}

// Finds the parameter by its displayed name and sets it in the 0 to 1 form the hosting API takes.
// The ranges must match the plug-in's own, or the VST3 would run at other values than the LV2.
void setPlain (juce::AudioPluginInstance& plugin, const std::string& id, float plain)
{
    // The hosted parameters are known by their names and take normalised values.
    struct Known
    {
        const char* name;
        juce::NormalisableRange<float> range;
    };
    // The ranges are linear and without steps: a grainType of 2 in 0 to 3 becomes 0.667, and a
    // tone of -0.4 in -1 to 1 becomes 0.3.
    static const std::map<std::string, Known> known { { "air", { "Air", { 0.0f, 1.0f } } },
                                                      { "grain", { "Grain", { 0.0f, 1.0f } } },
                                                      { "tone", { "Tone", { -1.0f, 1.0f } } },
                                                      { "grainType", { "Grain Type", { 0.0f, 3.0f } } },
                                                      { "preset", { "Preset", { 0.0f, 47.0f } } },
                                                      { "listen", { "Listen", { 0.0f, 1.0f } } },
                                                      { "range", { "Range", { 0.0f, 1.0f } } },
                                                      { "crunch", { "Sub Crunch", { 0.0f, 1.0f } } } };
    // at() throws for an ID missing from the table, so a new parameter needs an entry here before
    // a settings case can use it.
    const auto& k = known.at (id);
    for (auto* p : plugin.getParameters())
    {
        if (p->getName (100) == k.name)
        {
            p->setValueNotifyingHost (k.range.convertTo0to1 (plain));
            return;
        }
    }
    ADD_FAILURE() << "the VST3 has no parameter " << k.name;
}

// Copies the input into one buffer, processes it in place and copies the result out. The caller
// must have called prepareToPlay with blockLength as the maximum, since no block passed here is
// longer.
lv2host::Stereo renderVst3 (juce::AudioPluginInstance& plugin, const lv2host::Stereo& input)
{
    juce::AudioBuffer<float> buffer (2, (int) input.frames());
    buffer.copyFrom (0, 0, input.left.data(), (int) input.frames());
    buffer.copyFrom (1, 0, input.right.data(), (int) input.frames());
    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += blockLength)
    {
        // This buffer only refers to the samples of the big one from start onwards, so
        // processBlock writes its output straight into it. Two seconds make 187 full blocks and a
        // last one of 256 frames.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, juce::jmin (blockLength, buffer.getNumSamples() - start));
        plugin.processBlock (block, midi);
    }
    lv2host::Stereo output { std::vector<float> (input.frames()), std::vector<float> (input.frames()) };
    std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + input.frames(), output.left.begin());
    std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + input.frames(), output.right.begin());
    return output;
}

struct SettingsCase
{
    const char* name;
    // Applied in this order after the program, so they win over whatever the program sets.
    std::vector<std::pair<std::string, float>> settings;
    int program; // a factory program chosen first, or -1
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SettingsCase. Without it a failing case would be printed as raw bytes.
void PrintTo (const SettingsCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class Lv2AndVst3 : public testing::TestWithParam<SettingsCase>
{
};

// Takes both formats through the same steps: start, choose the program, apply the settings,
// render, stop, start again, render. Each render is compared with its counterpart in the other
// format; the second is not required to equal the first.
TEST_P (Lv2AndVst3, giveTheSameOutputInTheFirstAndTheSecondRender)
{
    const auto input = testSound();

    auto lv2 = instantiatedLv2();
    ASSERT_NE (lv2, nullptr);
    lv2->activate();
    if (GetParam().program >= 0)
    {
        // Restored before the settings are queued, matching the VST3 side, where setCurrentProgram
        // comes before setPlain.
        ASSERT_TRUE (lv2->restorePreset (presetUri (GetParam().program)));
    }
    for (const auto& [id, value] : GetParam().settings)
        lv2->queueSet (id, value);
    const auto lv2First = lv2->render (input);
    // Stopping and starting again with no new settings queued shows whether the state that
    // activation resets, and the values it keeps, agree between the formats.
    lv2->deactivate();
    lv2->activate();
    const auto lv2Second = lv2->render (input);
    lv2->deactivate();

    auto vst3 = loadVst3();
    ASSERT_NE (vst3, nullptr);
    vst3->prepareToPlay (sampleRate, blockLength);
    if (GetParam().program >= 0)
        vst3->setCurrentProgram (GetParam().program);
    for (const auto& [id, value] : GetParam().settings)
        setPlain (*vst3, id, value);
    // Nothing else runs the message loop in this test, so it is run here for 200 ms to deliver
    // whatever the program and parameter changes posted before the first block is rendered.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    const auto vst3First = renderVst3 (*vst3, input);
    // releaseResources and prepareToPlay stand for the deactivate and activate of the LV2 side.
    vst3->releaseResources();
    vst3->prepareToPlay (sampleRate, blockLength);
    const auto vst3Second = renderVst3 (*vst3, input);
    vst3->releaseResources();

    EXPECT_EQ (differingSamples (lv2First, vst3First), 0u)
        << "first render, of " << 2 * input.frames() << ", difference RMS " << rmsDifference (lv2First, vst3First);
    EXPECT_EQ (differingSamples (lv2Second, vst3Second), 0u)
        << "second render, of " << 2 * input.frames() << ", difference RMS " << rmsDifference (lv2Second, vst3Second);
    // Checking the LV2 alone is enough here, because the VST3 output has already been compared
    // with it sample by sample.
    EXPECT_GT (addedRms (lv2First, input), 1.0e-3) << "the LV2 added no air";
}

// The names become test names, so they must be unique and free of spaces and punctuation. The four
// grain cases raise grain from its default of 0.35 to 0.8; for grainTape that is the only change,
// as type 0 is already the default.
INSTANTIATE_TEST_SUITE_P (
    Settings, Lv2AndVst3,
    testing::Values (SettingsCase { "defaults", {}, -1 },
                     SettingsCase { "air1Listen", { { "air", 1.0f }, { "listen", 1.0f } }, -1 },
                     SettingsCase { "programWindRidge", {}, 32 },
                     SettingsCase { "grainTape", { { "grainType", 0.0f }, { "grain", 0.8f } }, -1 },
                     SettingsCase { "grainVhs", { { "grainType", 1.0f }, { "grain", 0.8f } }, -1 },
                     SettingsCase { "grainVinyl", { { "grainType", 2.0f }, { "grain", 0.8f } }, -1 },
                     SettingsCase { "grainCloud", { { "grainType", 3.0f }, { "grain", 0.8f } }, -1 },
                     SettingsCase { "subCrunch1", { { "crunch", 1.0f } }, -1 }),
    [] (const auto& settingsCase) { return std::string (settingsCase.param.name); });

//==============================================================================
// The bundle's description as lilv reads it.
namespace
{
// Copies the text, so the result stays valid after the node is freed. A missing node gives an
// empty string, which then fails a comparison instead of crashing the test.
std::string asString (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : ""; }

// The scale points of the parameter with this ID: label by plain value.
std::map<float, std::string> scalePoints (const lv2host::Plugin& plugin, const std::string& id)
{
    auto* world = plugin.lilvWorld();
    auto* subject = lilv_new_uri (world, (std::string (PLUMO_LV2_URI) + ":" + id).c_str());
    auto* scalePoint = lilv_new_uri (world, LV2_CORE__scalePoint);
    auto* label = lilv_new_uri (world, LILV_NS_RDFS "label");
    auto* value = lilv_new_uri (world, LILV_NS_RDF "value");
    std::map<float, std::string> points;
    // The null object is a wildcard: this finds every scale point attached to the subject. A
    // parameter without any yields an empty map, which the test below expects of air.
    auto* nodes = lilv_world_find_nodes (world, subject, scalePoint, nullptr);
    LILV_FOREACH (nodes, i, nodes)
    {
        const auto* point = lilv_nodes_get (nodes, i);
        auto* v = lilv_world_get (world, point, value, nullptr);
        auto* l = lilv_world_get (world, point, label, nullptr);
        // A point without a value lands at -1, a key none of the expected maps has, so it shows up
        // as a mismatch. Points that share a value collapse into one entry, and the size then
        // comes out too small.
        points[v != nullptr ? lilv_node_as_float (v) : -1.0f] = asString (l);
        // lilv_world_get hands over new nodes that must be freed here, while point belongs to the
        // collection and goes with it.
        lilv_node_free (v);
        lilv_node_free (l);
    }
    lilv_nodes_free (nodes);
    for (auto* n : { subject, scalePoint, label, value })
        lilv_node_free (n);
    return points;
}
} // namespace

TEST (Lv2Description, namesAFilterPluginByZintuAudioWithItsAddresses)
{
    // Loading the bundle is enough: the description is read from its data, so nothing is
    // instantiated.
    lv2host::Plugin plugin (PLUMO_LV2_PATH, PLUMO_LV2_URI);
    ASSERT_TRUE (plugin.found());
    const auto* p = plugin.lilvPlugin();
    auto* world = plugin.lilvWorld();
    auto* type = lilv_new_uri (world, LILV_NS_RDF "type");
    auto* filter = lilv_new_uri (world, LV2_CORE__FilterPlugin);
    // Asks whether the bundle states this exact triple, so further types on the plug-in would not
    // disturb the check.
    EXPECT_TRUE (lilv_world_ask (world, lilv_plugin_get_uri (p), type, filter)) << "not a " LV2_CORE__FilterPlugin;
    lilv_node_free (type);
    lilv_node_free (filter);
    auto* name = lilv_plugin_get_author_name (p);
    auto* email = lilv_plugin_get_author_email (p);
    auto* homepage = lilv_plugin_get_author_homepage (p);
    // The getters return null for an entry the bundle lacks. asString turns that into an empty
    // string, so the comparison reports it.
    EXPECT_EQ (asString (name), "ZINTU Audio");
    EXPECT_EQ (asString (email), "mailto:info@zintu.audio");
    EXPECT_EQ (asString (homepage), "https://zintu.audio");
    for (auto* n : { name, email, homepage })
        lilv_node_free (n);
}

TEST (Lv2Description, putsTheScalePointsAtThePlainValues)
{
    lv2host::Plugin plugin (PLUMO_LV2_PATH, PLUMO_LV2_URI);
    ASSERT_TRUE (plugin.found());
    EXPECT_EQ (scalePoints (plugin, "grainType"),
               (std::map<float, std::string> { { 0.0f, "tape" }, { 1.0f, "vhs" }, { 2.0f, "vinyl" }, { 3.0f, "cloud" } }));
    EXPECT_EQ (scalePoints (plugin, "listen"), (std::map<float, std::string> { { 0.0f, "Off" }, { 1.0f, "On" } }));

    const auto presets = scalePoints (plugin, "preset");
    ASSERT_EQ (presets.size(), 48u);
    // Together with the size of 48, finding each key from 0 to 47 proves that there are no gaps,
    // duplicates or stray values.
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ (presets.count ((float) i), 1u) << i;
    EXPECT_EQ (presets.at (0.0f), "air / air can");
    EXPECT_EQ (presets.at (25.0f), "waves / undertow");
    EXPECT_EQ (presets.at (47.0f), "bloom / ghost choir");
    EXPECT_TRUE (scalePoints (plugin, "air").empty());
}

// Hosts keep a chosen preset by its URI (Ardour writes it into the session), so each URI
// stays with its program: the program's name as its label, and restoring it selects that
// program.
TEST (Lv2Presets, eachUriKeepsItsProgram)
{
    auto plugin = instantiatedLv2();
    ASSERT_NE (plugin, nullptr);
    auto* world = plugin->lilvWorld();
    auto* presetClass = lilv_new_uri (world, "http://lv2plug.in/ns/ext/presets#Preset");
    auto* label = lilv_new_uri (world, LILV_NS_RDFS "label");
    std::map<std::string, std::string> labels;
    auto* presets = lilv_plugin_get_related (plugin->lilvPlugin(), presetClass);
    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        // A preset's label can sit in a file of its own that the world has not read yet, so the
        // resource is loaded before the label is looked up.
        lilv_world_load_resource (world, preset);
        auto* name = lilv_world_get (world, preset, label, nullptr);
        // The key is copied into a string because preset belongs to the collection that is freed
        // after the loop.
        labels[lilv_node_as_uri (preset)] = asString (name);
        lilv_node_free (name);
    }
    lilv_nodes_free (presets);
    lilv_node_free (label);
    lilv_node_free (presetClass);

    const auto programNames = scalePoints (*plugin, "preset");
    ASSERT_EQ (labels.size(), 48u);
    ASSERT_EQ (programNames.size(), 48u);
    plugin->activate();
    for (int program = 0; program < 48; ++program)
    {
        // The URIs count from 1 and the programs from 0: program 0 is looked up as :preset1 and
        // program 47 as :preset48.
        const auto uri = presetUri (program);
        ASSERT_EQ (labels.count (uri), 1u) << uri;
        EXPECT_EQ (labels[uri], programNames.at ((float) program)) << uri;
        // One instance goes through all the programs, so the announcements of the previous one are
        // dropped before the next is restored and given a block to announce itself in.
        plugin->clearAnnounced();
        ASSERT_TRUE (plugin->restorePreset (uri)) << uri;
        plugin->render (testSound (blockLength));
        EXPECT_EQ (plugin->announced["preset"], (float) program) << uri;
    }
}

// sord_validate (Debian's sordi) checks every statement of the bundle against the LV2
// vocabularies and schemas that Debian's lv2-dev installs.
TEST (Lv2Description, validatesAgainstTheLv2Schemas)
{
    // Each path is added as an argument of its own, so a folder name with spaces stays in one
    // piece.
    juce::StringArray command { "sord_validate" };
    for (const auto* vocabulary : { "atom", "buf-size", "core", "data-access", "dynmanifest", "event", "instance-access", "log",
                              "midi", "morph", "options", "parameters", "patch", "port-groups", "port-props", "presets",
                              "resize-port", "schemas", "state", "time", "ui", "units", "uri-map", "urid", "worker" })
    {
        const juce::File bundle = juce::File (PLUMO_LV2_SCHEMA_DIR).getChildFile (juce::String (vocabulary) + ".lv2");
        // Stops at a missing vocabulary and names its folder; carrying on would validate the
        // bundle against an incomplete set of schemas.
        ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
        for (const auto& f : bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
            command.add (f.getFullPathName());
    }
    const auto own = juce::File (PLUMO_LV2_PATH).findChildFiles (juce::File::findFiles, false, "*.ttl");
    // Pins the number of Turtle files, so that a file missing from the bundle can't pass as a
    // valid description. It has to change when the build writes more or fewer of them.
    ASSERT_EQ (own.size(), 3);
    for (const auto& f : own)
        command.add (f.getFullPathName());

    juce::ChildProcess validator;
    ASSERT_TRUE (validator.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    // Read to the end before waiting for the exit: a validator with a long report could otherwise
    // block on a full pipe while this test waits for it to finish.
    const auto report = validator.readAllProcessOutput();
    validator.waitForProcessToFinish (60000);
    EXPECT_EQ (validator.getExitCode(), 0u) << report;
    EXPECT_TRUE (report.contains ("Found 0 errors")) << report;
}

//==============================================================================
// The plug-in's window as jalv.gtk3, Ardour and Qtractor open it: the host asks the
// library for its UI descriptor and hands it the plug-in instance and a parent window.
#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
 #include <dlfcn.h>
 #include <lv2/instance-access/instance-access.h>
 #include <lv2/ui/ui.h>
 #undef None // the X headers' macros clash with the framework's names
 #undef Status
 #undef Bool

TEST (Lv2Window, opensInsideTheHostsWindowOnThePluginInstance)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "no X display";
    // As GTK and Qt hosts do: an X error of a request the window makes is not fatal.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 700, 0, 0, 0);
    XMapWindow (display, parent);
    // Makes sure the server has handled the creation of the parent before its ID goes to code that
    // may use another connection.
    XSync (display, 0);

    auto plugin = instantiatedLv2();
    ASSERT_NE (plugin, nullptr);
    plugin->activate();

    // The library lilv loaded for the instance, asked for its window.
    auto* library = dlopen ((std::string (PLUMO_LV2_PATH) + "/libPlumo.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE (library, nullptr);
    const auto descriptorFunction = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (descriptorFunction, nullptr);
    const auto* ui = descriptorFunction (0);
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (std::string (ui->URI), std::string (PLUMO_LV2_URI) + ":UI");

    const LV2_Feature map { LV2_URID__map, plugin->uridMap() };
    const LV2_Feature access { LV2_INSTANCE_ACCESS_URI, plugin->instanceHandle() };
    // The X window ID itself travels in the data pointer; it doesn't point to anything.
    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
    const LV2_Feature idle { LV2_UI__idleInterface, nullptr };
    // The null at the end marks the end of the list, as LV2 feature arrays carry no length.
    const LV2_Feature* features[] { &map, &access, &parentFeature, &idle, nullptr };
    LV2UI_Widget widget = nullptr;
    // The write callback does nothing, because this window reaches the plug-in through
    // instance-access. The bundle path ends in a slash, as LV2 asks for.
    auto* handle = ui->instantiate (ui, PLUMO_LV2_URI, PLUMO_LV2_PATH "/", [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {},
                                    nullptr, &widget, features);
    ASSERT_NE (handle, nullptr);
    ASSERT_NE (widget, nullptr);

    const auto* idleInterface = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idleInterface, nullptr);
    // Gives the window about 200 ms of event handling to lay itself out and paint before it is
    // measured and captured. A non-zero result from idle would mean that the window has closed.
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (idleInterface->idle (handle), 0);
        juce::Thread::sleep (10);
    }

    // The window sits inside the host's.
    XSync (display, 0);
    Window root = 0, parentOfWidget = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // The widget is an X window ID in pointer form, hence the cast. XQueryTree allocates the list
    // of children, which is null when there are none and must otherwise be freed.
    ASSERT_NE (XQueryTree (display, (Window) reinterpret_cast<uintptr_t> (widget), &root, &parentOfWidget, &children, &count), 0);
    if (children != nullptr)
        XFree (children);
    EXPECT_EQ (parentOfWidget, parent);
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, (Window) reinterpret_cast<uintptr_t> (widget), &attributes);
    EXPECT_GE (attributes.width, 380) << attributes.width << " x " << attributes.height;
    EXPECT_GE (attributes.height, 256);

    // What the host shows, kept as a picture to look at: lv2-window.png beside the test.
    if (auto* shot = XGetImage (display, (Window) reinterpret_cast<uintptr_t> (widget), 0, 0, (unsigned) attributes.width,
                                (unsigned) attributes.height, AllPlanes, ZPixmap))
    {
        juce::Image picture (juce::Image::RGB, attributes.width, attributes.height, true);
        int lit = 0;
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto pixel = XGetPixel (shot, x, y);
                // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, the casts
                // dropping the rest: 0x336699 gives 0x33, 0x66 and 0x99.
                const auto colour = juce::Colour ((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8), (juce::uint8) pixel);
                picture.setPixelAt (x, y, colour);
                lit += colour.getBrightness() > 0.05f;
            }
        XDestroyImage (shot);
        // More than a tenth of the pixels must be brighter than 0.05. At 380 x 256 that means over
        // 9728 of 97280.
        EXPECT_GT (lit, attributes.width * attributes.height / 10) << "the window stayed dark";
        juce::FileOutputStream out (juce::File::getCurrentWorkingDirectory().getChildFile ("lv2-window.png"));
        if (out.openedOk())
        {
            // FileOutputStream opens an existing file at its end, so without these two calls a new
            // picture would be appended to the one from the last run.
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (picture, out);
        }
    }

    // The order matters: the window goes first, while its library, the plug-in instance and the
    // parent window it sits in all still exist. The instance itself lives until the test returns.
    ui->cleanup (handle);
    dlclose (library);
    plugin->deactivate();
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
#endif
