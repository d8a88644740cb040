// Plumo beside its peers, in one process: the built VST3 and Debian's LV2s (zam-plugins,
// calf-plugins), all loaded through the framework's hosting, fed the same material in
// 512-sample blocks. Each entry's cost is the thread CPU time it takes for the same
// seconds of audio; the entries take turns, round after round, and each keeps the median
// of its rounds. The counters give each entry's real-time factor (`rt_...`) and Plumo's
// share (`share_...`): the cost of Plumo at its defaults as a share of the entry's own,
// so a share below 1 means Plumo costs less than that entry.

#include "BenchMaterial.h"
#include "ThreadClock.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kRounds = 3;
constexpr double kSecondsPerRound = 8.0;
constexpr double kSettleSeconds = 1.0; // untimed, so that presets have faded in

struct Hosts
{
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2; // reads the system's LV2 folders as it starts

    std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& id)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, id);
        if (found.isEmpty())
            return {};
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], kRate, kBlock, error);
        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->setRateAndBufferSizeDetails (kRate, kBlock);
            instance->prepareToPlay (kRate, kBlock);
        }
        return instance;
    }
};

void setByName (juce::AudioPluginInstance& plugin, const juce::String& name, float normalised)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            p->setValueNotifyingHost (normalised);
}

// One row of the table: one stereo instance, two mono ones (one per channel), or none
// (the block's copy alone, the floor every entry stands on).
struct Entry
{
    std::string label, counter;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    juce::AudioBuffer<float> block { 2, kBlock };
    std::vector<juce::AudioBuffer<float>> channelBlocks;
    juce::MidiBuffer midi;
    std::vector<double> costs;

    void prepareBuffers()
    {
        for (auto& i : instances)
        {
            const int channels = std::max (i->getTotalNumInputChannels(), i->getTotalNumOutputChannels());
            channelBlocks.emplace_back (std::max (1, channels), kBlock);
        }
    }

    void play (const juce::AudioBuffer<float>& source, int position)
    {
        if (instances.size() == 1 && channelBlocks[0].getNumChannels() >= 2)
        {
            auto& b = channelBlocks[0];
            b.clear();
            for (int ch = 0; ch < 2; ++ch)
                b.copyFrom (ch, 0, source, ch, position, kBlock);
            instances[0]->processBlock (b, midi);
            midi.clear();
            return;
        }
        if (instances.empty())
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, source, ch, position, kBlock);
            return;
        }
        // Mono instances, one per channel.
        for (size_t k = 0; k < instances.size(); ++k)
        {
            auto& b = channelBlocks[k];
            b.clear();
            b.copyFrom (0, 0, source, (int) k % 2, position, kBlock);
            instances[k]->processBlock (b, midi);
            midi.clear();
        }
    }

    double median() const
    {
        auto sorted = costs;
        std::sort (sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

void BM_peers (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    Hosts hosts;
    const auto source = benchMaterial ((int) (4.0 * kRate), kRate);

    std::vector<std::unique_ptr<Entry>> entries;
    auto add = [&] (const char* label, const char* counter) -> Entry&
    {
        entries.push_back (std::make_unique<Entry>());
        entries.back()->label = label;
        entries.back()->counter = counter;
        return *entries.back();
    };
    auto loadInto = [&] (Entry& e, juce::AudioPluginFormat& format, const juce::String& id, int count)
    {
        for (int k = 0; k < count; ++k)
        {
            auto instance = hosts.load (format, id);
            if (instance == nullptr)
                return false;
            e.instances.push_back (std::move (instance));
        }
        e.prepareBuffers();
        return true;
    };

    auto& plumo = add ("Plumo defaults", "plumo");
    auto& heaviest = add ("Plumo wind chimes + grain 1 + crunch 1", "plumo_heaviest");
    if (! loadInto (plumo, hosts.vst3, PLUMO_VST3_PATH, 1) || ! loadInto (heaviest, hosts.vst3, PLUMO_VST3_PATH, 1))
    {
        state.SkipWithError ("The built Plumo.vst3 could not be loaded");
        return;
    }
    setByName (*heaviest.instances[0], "Preset", 36.0f / 47.0f); // wind chimes
    setByName (*heaviest.instances[0], "Grain Type", 0.0f);      // tape
    setByName (*heaviest.instances[0], "Grain", 1.0f);
    setByName (*heaviest.instances[0], "Crunch", 1.0f);

    struct Peer
    {
        const char* label;
        const char* counter;
        const char* uri;
        int instances;
    };
    const Peer peers[] = {
        { "Calf Exciter", "calf_exciter", "http://calf.sourceforge.net/plugins/Exciter", 1 },
        { "Calf Saturator", "calf_saturator", "http://calf.sourceforge.net/plugins/Saturator", 1 },
        { "ZamGrains (two mono instances)", "zamgrains", "urn:zamaudio:ZamGrains", 2 },
    };
    for (const auto& peer : peers)
    {
        auto& e = add (peer.label, peer.counter);
        if (! loadInto (e, hosts.lv2, peer.uri, peer.instances))
        {
            state.SkipWithError ((std::string ("Not installed or not loadable: ") + peer.uri + " (make bench installs zam-plugins and calf-plugins)").c_str());
            return;
        }
    }
    add ("in-process pass-through (the block's copy alone)", "pass_through");
    for (auto* p : heaviest.instances[0]->getParameters())
        if (p->getName (100) == "Preset")
            std::printf ("The heaviest entry runs preset %s.\n", p->getCurrentValueAsText().toRawUTF8());

    const int blocksPerRound = (int) (kSecondsPerRound * kRate / kBlock);
    const int lastStart = source.getNumSamples() - kBlock;
    for (auto& e : entries)
        for (int b = 0, at = 0; b < (int) (kSettleSeconds * kRate / kBlock); ++b, at = (at + kBlock) % lastStart)
            e->play (source, at);

    double total = 0.0;
    for (auto _ : state)
    {
        for (int round = 0; round < kRounds; ++round)
            for (auto& e : entries)
            {
                const double start = threadSeconds();
                for (int b = 0, at = 0; b < blocksPerRound; ++b, at = (at + kBlock) % lastStart)
                    e->play (source, at);
                const double cost = threadSeconds() - start;
                e->costs.push_back (cost);
                total += cost;
            }
        state.SetIterationTime (total);
    }

    const double audio = blocksPerRound * kBlock / kRate;
    const double plumoCost = plumo.median();
    std::printf ("\n%-52s %14s %10s\n", "entry", "real-time", "share");
    for (auto& e : entries)
    {
        const double cost = e->median();
        state.counters["rt_" + e->counter] = audio / cost;
        state.counters["share_" + e->counter] = plumoCost / cost;
        std::printf ("%-52s %13.0fx %10.2f\n", e->label.c_str(), audio / cost, plumoCost / cost);
    }
    std::printf ("(%d interleaved rounds of %.0f s of audio each, median, thread CPU time)\n\n", kRounds, audio);
}
} // namespace

BENCHMARK (BM_peers)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
