// Where threads meet: instances side by side, and the window opened and closed while the
// audio runs. `make test-tsan` runs these under ThreadSanitizer too.

#include "ComponentTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace test;

namespace
{
struct Instance
{
    std::unique_ptr<PlumoProcessor> processor;
    Signal input;
};

// The i-th of a set of differently voiced instances, each with an input of its own.
Instance makeInstance (int i)
{
    Instance instance { makeProcessor(), noise (48000, 0.3f, 1000u + (uint32_t) i) };
    auto& p = *instance.processor;
    setParameter (p, "preset", (float) ((i * 7) % 48));
    setParameter (p, "grainType", (float) (i % 4));
    setParameter (p, "grain", 0.2f + 0.05f * (float) i);
    setParameter (p, "tone", -0.8f + 0.1f * (float) i);
    setParameter (p, "crunch", (float) (i % 3) * 0.5f);
    return instance;
}
} // namespace

TEST (Threads, sixteenInstancesOnSixteenThreadsPlayWhatEachPlaysAlone)
{
    constexpr int count = 16;
    std::vector<std::vector<Signal>> alone;
    for (int i = 0; i < count; ++i)
    {
        auto instance = makeInstance (i);
        alone.push_back (run (*instance.processor, instance.input, 256));
    }

    std::vector<Instance> instances;
    for (int i = 0; i < count; ++i)
        instances.push_back (makeInstance (i));
    std::vector<std::vector<Signal>> together ((size_t) count);
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back ([&, i]
        {
            // All start at once, so the instances really run side by side.
            ready.fetch_add (1);
            while (ready.load() < count)
                std::this_thread::yield();
            together[(size_t) i] = run (*instances[(size_t) i].processor, instances[(size_t) i].input, 256);
        });
    for (auto& t : threads)
        t.join();

    for (int i = 0; i < count; ++i)
        EXPECT_TRUE (together[(size_t) i] == alone[(size_t) i]) << "instance " << i;
}

// A host opens and closes the window on its message thread whenever the user asks, while
// its audio thread goes on calling processBlock: neither may wait for the other.
TEST (Threads, theEditorOpensAndClosesFiftyTimesWhileAudioRuns)
{
    const HostLikeXErrors xErrors;
    auto p = makeProcessor (48000.0, 2, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        const auto in = noise (256 * 64, 0.3f, 5);
        for (int b = 0; ! stop.load(); ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, in.data() + (b % 64) * 256, 256);
            p->processBlock (buffer, midi);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    auto audioMovesOn = [&]
    {
        const int before = blocks.load();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (blocks.load() < before + 3 && std::chrono::steady_clock::now() < end)
            runMessages (5);
        return blocks.load() >= before + 3;
    };

    for (int k = 0; k < 50; ++k)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        // The window paints and refreshes from the published values while audio runs.
        runMessages (20);
        editor->repaint();
        ASSERT_TRUE (audioMovesOn()) << "the audio thread stalled with the window open, round " << k;
        editor.reset();
        ASSERT_TRUE (audioMovesOn()) << "the audio thread stalled after the window closed, round " << k;
    }

    stop.store (true);
    audio.join();
    EXPECT_TRUE (std::isfinite (p->airLevel.load()));
}
