// The built Plumo.lv2 as LV2 hosts see it: Debian's lilv tools read the bundle, and the
// framework's LV2 host loads and runs it next to the VST3 build.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// An LV2 path names folders that hold bundles, not a bundle itself, so the lilv tools and the
// framework's host are both given this folder's parent.
const juce::File bundle { PLUMO_LV2_PATH };

// An LV2 path that holds the built bundle and LV2's core vocabulary bundle (which names the
// plug-in classes) and nothing else, so that no installed copy of the plug-in interferes.
juce::File lv2Path()
{
    struct Folder
    {
        Folder()
        {
            dir.createDirectory();
            bundle.createSymbolicLink (dir.getChildFile (bundle.getFileName()), true);
            juce::File (PLUMO_LV2_SCHEMA_DIR).getChildFile ("core.lv2").createSymbolicLink (dir.getChildFile ("core.lv2"), true);
        }
        ~Folder() { dir.deleteRecursively(); }
        const juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("plumo-lv2-path", "", false);
    };
    static const Folder folder;
    return folder.dir;
}

// Runs one of the lilv tools on that path.
juce::String runLilvTool (const juce::String& tool, const juce::StringArray& args)
{
    juce::StringArray command { "env", "LV2_PATH=" + lv2Path().getFullPathName(), tool };
    command.addArray (args);
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (30000);
    return output;
}

// The value of a "Key:   value" line of lv2info's report.
juce::String infoField (const juce::String& info, const juce::String& key)
{
    // The first matching line wins, so a key that appears again further down does not replace it.
    // Only the first colon splits the line, and a value with colons of its own stays whole.
    for (const auto& line : juce::StringArray::fromLines (info))
        if (line.trim().startsWith (key + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}
} // namespace

TEST (Lv2Bundle, lv2lsAndLv2infoFindItUnderItsUri)
{
    EXPECT_TRUE (juce::StringArray::fromLines (runLilvTool ("lv2ls", {})).contains (PLUMO_LV2_URI));

    const auto info = runLilvTool ("lv2info", { PLUMO_LV2_URI });
    EXPECT_EQ (infoField (info, "Name"), "Plumo") << info;
    EXPECT_EQ (infoField (info, "Author"), "ZINTU Audio");
    EXPECT_EQ (infoField (info, "Class"), "Filter Plugin");
    EXPECT_EQ (infoField (info, "Author Email"), "mailto:info@zintu.audio");
    EXPECT_EQ (infoField (info, "Author Homepage"), "https://zintu.audio");
    EXPECT_TRUE (infoField (info, "Binary").endsWith ("Plumo.lv2/libPlumo.so"));

    // Two audio inputs and two outputs, the control ports every host connects.
    for (auto symbol : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "in", "out", "latency", "enabled" })
        EXPECT_TRUE (info.contains ("Symbol:      " + juce::String (symbol) + "\n")) << symbol;
    EXPECT_FALSE (info.contains ("audio_in_3"));
}

TEST (Lv2Bundle, lv2infoListsTheFortyEightPresetsByTheirProgramNames)
{
    const auto info = runLilvTool ("lv2info", { PLUMO_LV2_URI });
    const auto lines = juce::StringArray::fromLines (info);
    // This has to equal the whole line, with its leading tab and trailing space.
    const int first = lines.indexOf ("\tPresets: ");
    ASSERT_GE (first, 0) << info;
    juce::StringArray presets;
    presets.add (lines[first].fromFirstOccurrenceOf ("Presets:", false, false).trim());
    // Entries are indented by a tab and a space. A blank line or a heading with only the tab ends
    // the list.
    for (int i = first + 1; i < lines.size() && lines[i].startsWith ("\t ") && lines[i].trim().isNotEmpty(); ++i)
        presets.add (lines[i].trim());
    // The heading matched above has nothing after its colon, so the entry taken from it is empty
    // and would make the count 49.
    presets.removeEmptyStrings();
    EXPECT_EQ (presets.size(), 48);
    EXPECT_TRUE (presets.contains ("air / air can"));
    EXPECT_TRUE (presets.contains ("breath / lung"));
    EXPECT_TRUE (presets.contains ("bloom / ghost choir"));
}

//==============================================================================
// Both builds loaded through the framework's hosting, the way a DAW loads them.
class HostedFormats : public testing::Test
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> loadLv2()
    {
        // The LV2 is asked for by URI, which says nothing about where it is on disk, so the folder
        // has to be searched before the lookup in load().
        lv2.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        return load (lv2, PLUMO_LV2_URI);
    }

    std::unique_ptr<juce::AudioPluginInstance> loadVst3() { return load (vst3, PLUMO_VST3_PATH); }

    // Returns null after recording a failure, so callers check the result before using it. The
    // ASSERT macros cannot be used here because they return without a value.
    static std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& id)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, id);
        if (found.size() != 1)
        {
            ADD_FAILURE() << found.size() << " plug-ins found for " << id;
            return {};
        }
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // As fixture members, the formats outlive the instances that a test body holds in its locals.
    juce::LV2PluginFormat lv2;
    juce::VST3PluginFormat vst3;
};

namespace
{
// Looks parameters up by name because a format's wrapper may add some of its own, which makes
// indices unreliable across the two builds. The plug-in keeps ownership of the result.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// A sound to run through both: chords over noise, written to a WAV file and read back.
juce::AudioBuffer<float> soundFromAFile (int frames)
{
    juce::AudioBuffer<float> sound (2, frames);
    // The fixed seed gives the same noise on every run.
    juce::Random random (3);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const double t = i / 48000.0;
            const double chord = std::sin (2.0 * juce::MathConstants<double>::pi * 196.0 * t)
                               + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * (294.0 + 100.0 * ch) * t);
            // The peak stays within 0.25 * 1.5 + 0.025 = 0.4, so nothing clips in the file. The
            // upper note is 294 Hz on the left and 394 Hz on the right, so the channels differ.
            sound.setSample (ch, i, (float) (0.25 * chord) + (random.nextFloat() - 0.5f) * 0.05f);
        }

    const auto file = juce::File::createTempFile (".wav");
    {
        juce::WavAudioFormat wav;
        // The writer owns the stream. Leaving this scope destroys it, which completes the WAV
        // header and closes the file before the reader opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (sound, 0, frames);
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    // Replaces the computed samples with those from the file, now rounded to 24 bits.
    reader->read (&sound, 0, frames, 0, true, true);
    file.deleteFile();
    return sound;
}

juce::AudioBuffer<float> process (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input)
{
    // Works on a copy, so the caller can still compare the result with the dry input.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += 512)
    {
        // The last block may be short: 96000 frames make 187 blocks of 512 and one of 256.
        const int n = juce::jmin (512, output.getNumSamples() - start);
        // This buffer refers to the output's own memory, so processBlock writes its result
        // straight into place.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, n);
        plugin.processBlock (block, midi);
    }
    return output;
}

struct Setting
{
    const char* parameter;
    float plainValue;
};

struct SettingsCase
{
    const char* name;
    std::vector<Setting> settings;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SettingsCase.
void PrintTo (const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

// Plain values into the normalised ones hosts send.
float normalised (const juce::String& parameter, float plainValue)
{
    // 48 presets make 47 steps: preset 25 becomes 25 / 47, about 0.532.
    if (parameter == "Preset")
        return plainValue / 47.0f;
    if (parameter == "Grain Type")
        return plainValue / 3.0f;
    // Tone runs from -1 to 1, so -0.4 becomes 0.3.
    if (parameter == "Tone")
        return (plainValue + 1.0f) * 0.5f;
    // The other parameters used here already run from 0 to 1. One with a different range needs its
    // own branch above.
    return plainValue;
}
} // namespace

TEST_F (HostedFormats, theLv2ListsTheEightParametersAsTheVst3Does)
{
    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr);
    for (auto name : { "Air", "Grain", "Tone", "Grain Type", "Preset", "Listen", "Range", "Sub Crunch" })
        EXPECT_NE (parameterNamed (*plugin, name), nullptr) << name;
    EXPECT_EQ (plugin->getNumPrograms(), 48);
    // The framework's LV2 hosting names a parameter's values only when the parameter
    // carries the port property lv2:enumeration, which the LV2 schemas allow on ports
    // alone; so it shows the plain program number. The names stand in the scale points.
    EXPECT_EQ (parameterNamed (*plugin, "Preset")->getText (1.0f, 100), "47");
    EXPECT_EQ (parameterNamed (*plugin, "Preset")->getText (25.0f / 47.0f, 100), "25");
}

class SameOutput : public HostedFormats, public testing::WithParamInterface<SettingsCase>
{
};

TEST_P (SameOutput, fromTheLv2AndTheVst3)
{
    const auto input = soundFromAFile (48000 * 2);
    juce::AudioBuffer<float> outputs[2];
    for (int which = 0; which < 2; ++which)
    {
        auto plugin = which == 0 ? loadLv2() : loadVst3();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);
        for (const auto& s : GetParam().settings)
        {
            auto* p = parameterNamed (*plugin, s.parameter);
            ASSERT_NE (p, nullptr) << s.parameter;
            p->setValueNotifyingHost (normalised (s.parameter, s.plainValue));
        }
        // Lets the parameter changes and their follow-ups on the message thread arrive before any
        // audio is rendered; otherwise the two builds could take them up at different samples.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        outputs[which] = process (*plugin, input);
        plugin->releaseResources();
    }

    double layer = 0.0;
    int differing = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const float lv2Sample = outputs[0].getSample (ch, i);
            ASSERT_TRUE (std::isfinite (lv2Sample));
            // The comparison is exact, with no tolerance, and a NaN from the VST3 counts as a
            // difference.
            differing += lv2Sample != outputs[1].getSample (ch, i);
            layer += std::pow (lv2Sample - input.getSample (ch, i), 2.0);
        }
    EXPECT_EQ (differing, 0);
    // Two builds that both passed the input through would match as well, so the RMS of what was
    // added over both channels must exceed 0.001.
    EXPECT_GT (std::sqrt (layer / (2.0 * input.getNumSamples())), 1.0e-3) << "the LV2 added no air";

    // The settings reached the processor: the LV2 at its defaults sounds different.
    if (! GetParam().settings.empty())
    {
        // Two builds that both ignored their settings would also agree, so a fresh instance is
        // rendered without any.
        auto plugin = loadLv2();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);
        const auto defaults = process (*plugin, input);
        int changed = 0;
        for (int i = 0; i < input.getNumSamples(); ++i)
            changed += defaults.getSample (0, i) != outputs[0].getSample (0, i);
        // Only the left channel is counted: more than 48000 of its 96000 samples must differ.
        EXPECT_GT (changed, input.getNumSamples() / 2);
    }
}

// Presets are chosen with their own grain types, so the grain type each format's
// processor moves to on its own after a preset change is the one set here too.
INSTANTIATE_TEST_SUITE_P (
    Settings, SameOutput,
    testing::Values (SettingsCase { "defaults", {} },
                     SettingsCase { "undertowLoud", { { "Preset", 25 }, { "Grain Type", 2 }, { "Air", 0.9f }, { "Tone", -0.4f } } },
                     SettingsCase { "stardustCrunch", { { "Preset", 41 }, { "Grain Type", 3 }, { "Grain", 0.8f }, { "Sub Crunch", 0.6f }, { "Range", 0.2f } } },
                     SettingsCase { "haloListen", { { "Preset", 42 }, { "Listen", 1 } } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
