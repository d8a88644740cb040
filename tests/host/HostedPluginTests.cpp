#include "../ScratchHome.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The module's factory is read through the SDK's own interface; its headers are not
// written to our warning settings.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/ipluginbase.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <X11/extensions/XTest.h>
 #undef None // the X headers' macros clash with the framework's names
 #undef Status
 #undef Bool
#endif

#if JUCE_LINUX || JUCE_MAC
 #include <signal.h>
 #include <spawn.h>
 #include <sys/wait.h>
 #include <fcntl.h>
extern char** environ;
#endif

namespace
{
// A host hands parameter and program changes to the plug-in's controller on its message
// thread, and the plug-in's own follow-ups run there too.
void runMessageLoop (int milliseconds = 300)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// The plug-in's own state inside what the host saves for it: the host keeps the component's
// state as base64 in its "IComponent" element.
std::unique_ptr<juce::XmlElement> savedPlumoState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = hostXml != nullptr ? hostXml->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock block;
    if (component == nullptr || ! block.fromBase64Encoding (component->getAllSubText()))
        return {};
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

double savedValue (const juce::XmlElement& state, const char* id)
{
    auto* param = state.getChildByAttribute ("id", id);
    return param != nullptr ? param->getDoubleAttribute ("value", -1.0) : -1.0;
}
} // namespace

// The built Plumo.vst3, scanned and loaded the way a host does it.
class HostedPlugin : public testing::Test
{
protected:
    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, PLUMO_VST3_PATH);
        ASSERT_EQ (found.size(), 1) << "no plug-in in " << PLUMO_VST3_PATH;
        description = std::make_unique<juce::PluginDescription> (*found[0]);
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*description, 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
};

TEST_F (HostedPlugin, describesItselfAsAFilterEffectByZintuAudio)
{
    ASSERT_NE (description, nullptr);
    EXPECT_EQ (description->name, "Plumo");
    EXPECT_EQ (description->manufacturerName, "ZINTU Audio");
    EXPECT_EQ (description->category, "Fx|Filter");
    EXPECT_EQ (description->version, "1.1.0");
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);
}

TEST_F (HostedPlugin, listsTheEightParametersInOrder)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const auto& params = plugin->getParameters();
    ASSERT_GE (params.size(), 8);
    const char* names[] = { "Air", "Grain", "Tone", "Grain Type", "Preset", "Listen", "Range", "Sub Crunch" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (params[i]->getName (100), names[i]) << i;

    EXPECT_NEAR (params[0]->getValue(), 0.5f, 1e-6f);
    EXPECT_EQ (params[2]->getText (params[2]->getValue(), 10), "0");
    EXPECT_EQ (params[4]->getText (params[4]->getValue(), 100), "air / air can");
}

TEST_F (HostedPlugin, acceptsMonoAndStereoOnly)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto layoutOf = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    using Set = juce::AudioChannelSet;
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layoutOf (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layoutOf (Set::mono(), Set::mono())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layoutOf (Set::stereo(), Set::mono())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layoutOf (Set::create5point1(), Set::create5point1())));
}

TEST_F (HostedPlugin, processesAudioAndAddsAir)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (1);
    double difference = 0.0;
    for (int block = 0; block < 100; ++block)
    {
        juce::AudioBuffer<float> dry (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                dry.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);
        buffer.makeCopyOf (dry);
        plugin->processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
        {
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
            difference += std::abs (buffer.getSample (0, i) - dry.getSample (0, i));
        }
    }
    plugin->releaseResources();
    EXPECT_GT (difference, 0.1);
}

TEST_F (HostedPlugin, publishesTheFortyEightPresetsAsNamedPrograms)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getNumPrograms(), 48);
    EXPECT_EQ (plugin->getProgramName (0), "air / air can");
    EXPECT_EQ (plugin->getProgramName (11), "breath / lung");
    EXPECT_EQ (plugin->getProgramName (47), "bloom / ghost choir");

    // Every program is named as the preset choice it selects.
    auto* preset = plugin->getParameters()[4];
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ (plugin->getProgramName (i), preset->getText ((float) i / 47.0f, 100)) << i;
}

TEST_F (HostedPlugin, aProgramChangeSelectsThePresetAndItsGrainType)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    plugin->setCurrentProgram (47);
    runMessageLoop();
    EXPECT_EQ (plugin->getCurrentProgram(), 47);
    auto state = savedPlumoState (*plugin);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("presetName"), "ghost choir");
    EXPECT_EQ (savedValue (*state, "preset"), 47.0);
    EXPECT_EQ (savedValue (*state, "grainType"), 3.0);

    plugin->setCurrentProgram (12);
    runMessageLoop();
    state = savedPlumoState (*plugin);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("presetName"), "flute top");
    EXPECT_EQ (savedValue (*state, "grainType"), 0.0);
}

TEST_F (HostedPlugin, automatingThePresetMovesTheGrainTypeOnceTheMessageLoopRuns)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params[3]->getCurrentValueAsText(), "tape");

    params[4]->setValueNotifyingHost (5.0f / 47.0f); // "air / spray", cloud
    runMessageLoop();
    EXPECT_EQ (params[4]->getCurrentValueAsText(), "air / spray");
    EXPECT_EQ (params[3]->getCurrentValueAsText(), "cloud");
}

TEST_F (HostedPlugin, aSavedStateComesBackInANewInstance)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    first->setCurrentProgram (3); // "silk top", tape
    const float values[] = { 0.8f, 0.1f, 0.25f, 2.0f / 3.0f }; // normalised: air, grain, tone -0.5, vinyl
    for (int i = 0; i < 4; ++i)
        first->getParameters()[i]->setValueNotifyingHost (values[i]);
    juce::MemoryBlock state;
    first->getStateInformation (state);

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    const auto& params = second->getParameters();
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (params[i]->getValue(), values[i], 1.0e-6f) << i;
    EXPECT_EQ (second->getCurrentProgram(), 3);
    EXPECT_EQ (params[4]->getCurrentValueAsText(), "air / silk top");
    EXPECT_EQ (params[3]->getCurrentValueAsText(), "vinyl");
}

TEST_F (HostedPlugin, hasTheWrappersBypassWhichPassesTheInputThrough)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (plugin->getParameters().size(), 10); // the eight, the bypass and the program change

    plugin->prepareToPlay (48000.0, 512);
    bypass->setValueNotifyingHost (1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    for (int block = 0; block < 20; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);
        juce::AudioBuffer<float> dry (buffer);
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), dry.getSample (ch, i)) << "block " << block;
    }
    plugin->releaseResources();
}

namespace
{
// Two seconds of the same stereo noise through the hosted instance, in blocks of 512: both
// channels, one after the other.
std::vector<float> renderTwoSeconds (juce::AudioPluginInstance& plugin)
{
    constexpr int block = 512, blocks = 48000 * 2 / block;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (36);
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + block);
    }
    return out;
}

size_t differingSamples (const std::vector<float>& a, const std::vector<float>& b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += std::memcmp (&a[i], &b[i], sizeof (float)) != 0 ? 1 : 0;
    return n;
}
} // namespace

// A DAW deactivates and prepares the plug-in again before a bounce, or only resets it: the
// same input must then give the same output, bit for bit, as the first time.
TEST_F (HostedPlugin, rendersRepeatBitForBitAfterAReprepareAndAfterAReset)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->setCurrentProgram (36);
    plugin->getParameters()[1]->setValueNotifyingHost (0.7f); // grain
    runMessageLoop();

    plugin->prepareToPlay (48000.0, 512);
    const auto first = renderTwoSeconds (*plugin);

    plugin->releaseResources();
    plugin->prepareToPlay (48000.0, 512);
    const auto afterPrepare = renderTwoSeconds (*plugin);

    plugin->reset();
    const auto afterReset = renderTwoSeconds (*plugin);
    plugin->releaseResources();

    EXPECT_EQ (differingSamples (first, afterPrepare), 0u) << "of " << first.size() << " after releaseResources and prepareToPlay";
    EXPECT_EQ (differingSamples (first, afterReset), 0u) << "of " << first.size() << " after reset";
}

struct HostedBounceRow
{
    const char* name;
    bool reset;  // else releaseResources and prepareToPlay
    bool listen;
};

void PrintTo (const HostedBounceRow& row, std::ostream* os)
{
    *os << row.name;
}

class HostedBounceStart : public HostedPlugin, public testing::WithParamInterface<HostedBounceRow>
{
};

// A DAW recalls Air 0 (and Listen) and bounces: the output carries the setting from its
// first sample, whether the plug-in was prepared again or only reset.
TEST_P (HostedBounceStart, airZeroHoldsFromTheFirstSample)
{
    const auto& row = GetParam();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* air = plugin->getParameters()[0];
    auto* listen = plugin->getParameters()[5];
    plugin->prepareToPlay (48000.0, 512);
    renderTwoSeconds (*plugin); // with the default air

    air->setValueNotifyingHost (0.0f);
    listen->setValueNotifyingHost (row.listen ? 1.0f : 0.0f);
    if (row.reset)
    {
        // While it plays, the values reach the plug-in with the next block.
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        plugin->reset();
    }
    else
    {
        plugin->releaseResources();
        runMessageLoop();
        plugin->prepareToPlay (48000.0, 512);
    }

    constexpr int block = 512;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (5);
    for (int b = 0; b < 48000 / block; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
        const juce::AudioBuffer<float> dry (buffer);
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), row.listen ? 0.0f : dry.getSample (ch, i))
                    << "channel " << ch << " sample " << b * block + i;
    }
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (HostedPlugin, HostedBounceStart, testing::Values (
    HostedBounceRow { "afterPrepare", false, false },
    HostedBounceRow { "afterPrepareListening", false, true },
    HostedBounceRow { "afterReset", true, false },
    HostedBounceRow { "afterResetListening", true, true }),
    [] (const testing::TestParamInfo<HostedBounceRow>& param) { return std::string (param.param.name); });

TEST_F (HostedPlugin, reportsNoLatencyATenthOfASecondOfTailNoMidiAndSinglePrecision)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 0.1, 1.0 / 48000.0);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->supportsDoublePrecisionProcessing());
    EXPECT_TRUE (plugin->hasEditor());
    plugin->releaseResources();
}

//==============================================================================
#if JUCE_LINUX || JUCE_WINDOWS
namespace
{
// The module's binary inside the Plumo.vst3 bundle.
juce::File moduleBinary()
{
    const juce::File bundle (PLUMO_VST3_PATH);
   #if JUCE_WINDOWS
    const auto found = bundle.isDirectory() ? bundle.findChildFiles (juce::File::findFiles, true, "*.vst3")
                                            : juce::Array<juce::File> { bundle };
   #else
    const auto found = bundle.findChildFiles (juce::File::findFiles, true, "*.so");
   #endif
    return found.size() == 1 ? found.getFirst() : juce::File();
}

bool sameClassId (const Steinberg::TUID cid, const Steinberg::TUID expected)
{
    return std::memcmp (cid, expected, sizeof (Steinberg::TUID)) == 0;
}
} // namespace

// What a host reads from the module before it makes any instance.
TEST (Vst3Module, exportsItsEntryPointsAndAFactoryOfZintuAudio)
{
    juce::DynamicLibrary module;
    ASSERT_TRUE (module.open (moduleBinary().getFullPathName())) << moduleBinary().getFullPathName();

   #if JUCE_WINDOWS
    auto* enter = reinterpret_cast<bool (*)()> (module.getFunction ("InitDll"));
    auto* leave = reinterpret_cast<bool (*)()> (module.getFunction ("ExitDll"));
    ASSERT_NE (enter, nullptr);
    ASSERT_NE (leave, nullptr);
    ASSERT_TRUE (enter());
   #else
    auto* enter = reinterpret_cast<bool (*) (void*)> (module.getFunction ("ModuleEntry"));
    auto* leave = reinterpret_cast<bool (*)()> (module.getFunction ("ModuleExit"));
    ASSERT_NE (enter, nullptr);
    ASSERT_NE (leave, nullptr);
    ASSERT_TRUE (enter (module.getNativeHandle()));
   #endif

    using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*) ();
    auto* getFactory = reinterpret_cast<GetFactory> (module.getFunction ("GetPluginFactory"));
    ASSERT_NE (getFactory, nullptr);
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "ZINTU Audio");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_NE (info.flags & Steinberg::PFactoryInfo::kUnicode, 0);

    // The class IDs follow from the codes Zntu (0x5a6e7475) and Plmo (0x506c6d6f); hosts
    // find saved instances by them.
    const Steinberg::TUID processorId = INLINE_UID (0xABCDEF01, 0x9182FAEB, 0x5a6e7475, 0x506c6d6f);
    const Steinberg::TUID controllerId = INLINE_UID (0xABCDEF01, 0x1234ABCD, 0x5a6e7475, 0x506c6d6f);
    int processors = 0, controllers = 0;
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo c;
        ASSERT_EQ (factory->getClassInfo (i, &c), Steinberg::kResultOk);
        const std::string category (c.category);
        if (category == "Audio Module Class")
        {
            ++processors;
            EXPECT_TRUE (sameClassId (c.cid, processorId));
            EXPECT_STREQ (c.name, "Plumo");
        }
        else if (category == "Component Controller Class")
        {
            ++controllers;
            EXPECT_TRUE (sameClassId (c.cid, controllerId));
        }
    }
    EXPECT_EQ (processors, 1);
    EXPECT_EQ (controllers, 1);

    factory->release();
    EXPECT_TRUE (leave());
}
#endif

//==============================================================================
namespace
{
// The quoted text after `"key",` in a version resource script.
juce::String resourceValue (const juce::String& script, const juce::String& key)
{
    const auto rest = script.fromFirstOccurrenceOf ("\"" + key + "\",", false, false).trimStart();
    return rest.startsWithChar ('"') ? rest.substring (1).upToFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\\0", false, false)
                                     : juce::String();
}
} // namespace

// Both executables carry the version resource that the framework's build tool writes from
// the plug-in's settings (on Windows; elsewhere the same script is made here to read it).
TEST (Deliverables, carryTheVersionResourceOfZintuAudiosPlumo110)
{
    const auto script = test::scratchHome().getChildFile ("resources.rc");
    juce::ChildProcess tool;
    juce::StringArray command { PLUMO_JUCEAIDE, "rcfile", PLUMO_INFO_FILE };
    command.add (script.getFullPathName());
    ASSERT_TRUE (tool.start (command));
    ASSERT_TRUE (tool.waitForProcessToFinish (30000));
    ASSERT_EQ (tool.getExitCode(), 0u);

    const auto text = script.loadFileAsString();
    EXPECT_EQ (text.fromFirstOccurrenceOf ("FILEVERSION", false, false).upToFirstOccurrenceOf ("\n", false, false).trim(), "1,1,0,0");
    EXPECT_EQ (resourceValue (text, "CompanyName"), "ZINTU Audio");
    EXPECT_EQ (resourceValue (text, "FileDescription"), "Plumo");
    EXPECT_EQ (resourceValue (text, "ProductName"), "Plumo");
    EXPECT_EQ (resourceValue (text, "FileVersion"), "1.1.0");
    EXPECT_EQ (resourceValue (text, "ProductVersion"), "1.1.0");
}

//==============================================================================
#if JUCE_LINUX || JUCE_MAC
namespace
{
// Starts the standalone application with its own temporary home, its output in a log there.
pid_t startStandalone (const juce::File& home, const juce::File& log)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string variable (*e);
        if (variable.rfind ("HOME=", 0) != 0 && variable.rfind ("XDG_CONFIG_HOME=", 0) != 0)
            variables.push_back (variable);
    }
    variables.push_back ("HOME=" + home.getFullPathName().toStdString());
    variables.push_back ("XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName().toStdString());

    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);

    std::string path (PLUMO_STANDALONE_PATH);
    char* argv[] = { path.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    pid_t pid = -1;
    const int result = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return result == 0 ? pid : -1;
}

// The child's wait status once it has ended, or nothing when it is still running after `timeout`.
std::optional<int> waitForExit (pid_t pid, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do
    {
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}
} // namespace

TEST (Standalone, startsStaysUpAndQuitsCleanlyWhenAsked)
{
    const auto home = test::scratchHome().getChildFile ("standalone");
    ASSERT_TRUE (home.createDirectory());
    const auto log = home.getChildFile ("output.txt");

    const pid_t pid = startStandalone (home, log);
    ASSERT_GT (pid, 0);
    const auto early = waitForExit (pid, std::chrono::seconds (3));
    EXPECT_FALSE (early.has_value()) << "ended by itself:\n" << log.loadFileAsString();

    // The framework's application quits on an interrupt, as on Ctrl+C in a terminal.
    auto status = early;
    if (! status.has_value())
    {
        kill (pid, SIGINT);
        status = waitForExit (pid, std::chrono::seconds (10));
    }
    if (! status.has_value())
    {
        kill (pid, SIGKILL);
        status = waitForExit (pid, std::chrono::seconds (5));
        FAIL() << "did not quit when asked:\n" << log.loadFileAsString();
    }
    ASSERT_TRUE (WIFEXITED (*status)) << "ended by signal " << (WIFSIGNALED (*status) ? WTERMSIG (*status) : 0) << ":\n" << log.loadFileAsString();
    EXPECT_EQ (WEXITSTATUS (*status), 0) << log.loadFileAsString();

   #if JUCE_LINUX
    // The wrapper keeps its audio device settings in a file of its own, apart from the
    // settings file that the plug-in's window uses.
    auto settings = juce::parseXML (home.getChildFile (".config/Plumo.settings"));
    ASSERT_NE (settings, nullptr);
    EXPECT_NE (settings->getChildByAttribute ("name", "audioSetup"), nullptr);
   #endif
}
#endif

#if JUCE_LINUX
// A real click, made by the X server itself, into the plug-in's own window as a host
// embeds it: a preset chosen there must reach what the host shows as the program.
TEST_F (HostedPlugin, aPresetChosenInItsWindowIsTheProgramTheHostReads)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->setCurrentProgram (4);
    runMessageLoop();
    ASSERT_EQ (plugin->getCurrentProgram(), 4);

    std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    // Without a window manager some of the window hints name atoms that the server does
    // not have; the framework's windows work regardless, so those refusals are let pass.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    window->setTopLeftPosition (40, 40);
    window->addToDesktop (0);
    window->setVisible (true);
    runMessageLoop (1500);
    ASSERT_EQ (window->getWidth(), 760); // the design at scale 1, with no stored scale
    ASSERT_EQ (window->getHeight(), 512);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    ASSERT_TRUE (XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor));
    const auto clickAt = [&] (juce::Point<int> designPoint)
    {
        const auto screen = window->localPointToGlobal (designPoint);
        // XSync, not XFlush: each event has then been made by the server and queued for the
        // window before the next one is sent, so a slow server cannot hold a click back
        // until after the test has given up on it and clicked again.
        XTestFakeMotionEvent (display, -1, screen.x, screen.y, CurrentTime);
        XSync (display, False);
        runMessageLoop (200);
        XTestFakeButtonEvent (display, 1, 1, CurrentTime);
        XSync (display, False);
        runMessageLoop (100);
        XTestFakeButtonEvent (display, 1, 0, CurrentTime);
        XSync (display, False);
        runMessageLoop (400);
    };

    // The host learns of the program through its own messages, which a loaded machine may
    // deliver late: each click waits for the program it should lead to, for up to 6 s. On a
    // heavily loaded machine the test extension's virtual pointer now and then loses a click
    // before the window sees it (the program then stays put); such a click is given again,
    // at most twice. The wait is long enough that a click which landed late is not given
    // again, which would move the program twice.
    const auto clickFor = [&] (juce::Point<int> designPoint, int expected)
    {
        const int before = plugin->getCurrentProgram();
        for (int attempt = 0; attempt < 3 && plugin->getCurrentProgram() == before; ++attempt)
        {
            clickAt (designPoint);
            for (int waited = 0; waited < 6000 && plugin->getCurrentProgram() == before; waited += 50)
                runMessageLoop (50);
        }
        return plugin->getCurrentProgram() == expected;
    };

    EXPECT_TRUE (clickFor ({ 551, 32 }, 5)) << plugin->getCurrentProgram(); // the next chevron
    EXPECT_EQ (plugin->getParameters()[4]->getCurrentValueAsText(), "air / spray");

    ASSERT_TRUE (clickFor ({ 209, 32 }, 4)) << plugin->getCurrentProgram(); // the previous chevron, twice
    EXPECT_TRUE (clickFor ({ 209, 32 }, 3)) << plugin->getCurrentProgram();

    XCloseDisplay (display);
    window.reset();
    runMessageLoop();
}
#endif
