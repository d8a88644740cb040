#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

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
