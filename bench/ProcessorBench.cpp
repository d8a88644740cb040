// Real-time factors of the whole processor: audio seconds rendered per second of the
// thread's processor time, so the figure survives a busy machine. 500 means the processor
// needs 0.2 % of one core.
//
// Every case runs twice: a "reference" row with the engine's scalar reference (the unit
// code on one lane and no silence floor, as the engine computed before it used SIMD),
// then the engine's own row. The engine's row renders the same blocks through a reference
// processor in turn, a run of blocks each, timing each separately, so its counters compare
// the two on the same material at the same moment: `realtime` (the engine's real-time
// factor), `realtime_ref` and `ratio` (reference time over engine time).

#include "BenchMaterial.h"
#include "ThreadClock.h"
#include "core/PlumoProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
// Sound is timed in runs of this much audio: the clock's reading then costs under 1 % of a run.
constexpr double kTurnSeconds = 0.1;

struct Setting
{
    int preset;
    int grainType;
    float grain;
    float crunch;
};

constexpr Setting kDefault { 0, 0, 0.35f, 0.0f };
const char* const kTypes[] = { "tape", "vhs", "vinyl", "cloud" };

juce::AudioBuffer<float> material (int numSamples) { return benchMaterial (numSamples, kRate); }

void setParameter (PlumoProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

std::unique_ptr<PlumoProcessor> makeProcessor (const Setting& setting, int blockSize, AirEngine::Lanes lanes)
{
    auto p = std::make_unique<PlumoProcessor>();
    p->engine.lanes = lanes;
    if (lanes == AirEngine::Lanes::scalar)
        p->engine.silenceFloor = 0.0f; // the engine as it was
    p->setRateAndBufferSizeDetails (kRate, blockSize);
    p->prepareToPlay (kRate, blockSize);
    setParameter (*p, "preset", (float) setting.preset);
    setParameter (*p, "grainType", (float) setting.grainType);
    setParameter (*p, "grain", setting.grain);
    setParameter (*p, "crunch", setting.crunch);
    return p;
}

// One processor and its stream of blocks.
struct Player
{
    std::unique_ptr<PlumoProcessor> processor;
    const juce::AudioBuffer<float>* source;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    int position = 0;

    Player (const Setting& setting, int blockSize, AirEngine::Lanes lanes, const juce::AudioBuffer<float>& s)
        : processor (makeProcessor (setting, blockSize, lanes)), source (&s), block (2, blockSize) {}

    void sound()
    {
        const int n = block.getNumSamples();
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, *source, ch, position, n);
        position = (position + n) % (source->getNumSamples() - n);
        processor->processBlock (block, midi);
    }

    void silence()
    {
        block.clear();
        processor->processBlock (block, midi);
    }

    double seconds (int blocks) const { return blocks * block.getNumSamples() / kRate; }
};

// Times `next` on the reference and, on the engine's row, on the engine, a turn of
// `turnBlocks` blocks each in turn. `before` runs untimed ahead of each turn.
template <typename Before, typename Next>
void measure (benchmark::State& state, Player* engine, Player& reference, int turnBlocks, Before&& before, Next&& next)
{
    double engineTime = 0.0, referenceTime = 0.0;
    int64_t blocks = 0;
    auto turn = [&] (Player& p)
    {
        const double start = threadSeconds();
        for (int b = 0; b < turnBlocks; ++b)
            next (p);
        return threadSeconds() - start;
    };
    for (auto _ : state)
    {
        before();
        const double r = turn (reference);
        referenceTime += r;
        if (engine != nullptr)
        {
            const double e = turn (*engine);
            engineTime += e;
            state.SetIterationTime (e);
        }
        else
        {
            state.SetIterationTime (r);
        }
        blocks += turnBlocks;
    }

    const double audio = reference.seconds ((int) blocks);
    if (engine != nullptr)
    {
        state.counters["realtime"] = audio / engineTime;
        state.counters["realtime_ref"] = audio / referenceTime;
        state.counters["ratio"] = referenceTime / engineTime;
    }
    else
    {
        state.counters["realtime"] = audio / referenceTime;
    }
}

// Sound at a fixed setting, after a second to settle the preset fade.
void runSound (benchmark::State& state, const Setting& setting, int blockSize, bool engineRow)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const auto source = material ((int) kRate * 4);
    Player reference (setting, blockSize, AirEngine::Lanes::scalar, source);
    Player engine (setting, blockSize, AirEngine::Lanes::simd, source);
    for (int i = 0; i < (int) kRate / blockSize; ++i)
    {
        reference.sound();
        engine.sound();
    }
    const int turnBlocks = std::max (1, (int) (kTurnSeconds * kRate / blockSize));
    measure (state, engineRow ? &engine : nullptr, reference, turnBlocks, [] {}, [] (Player& p) { p.sound(); });
}

// Silence from `after` seconds after 0.5 s of sound stops, timed over windows of `window`
// seconds; the sound and the silence before each window are not timed.
void runSilence (benchmark::State& state, double after, double window, bool engineRow)
{
    juce::ScopedJuceInitialiser_GUI framework;
    constexpr int kBlock = 512;
    const auto source = material ((int) kRate * 4);
    Player reference (kDefault, kBlock, AirEngine::Lanes::scalar, source);
    Player engine (kDefault, kBlock, AirEngine::Lanes::simd, source);
    const int soundBlocks = (int) (0.5 * kRate / kBlock), quietBlocks = (int) (after * kRate / kBlock);
    const int windowBlocks = std::max (1, (int) (window * kRate / kBlock));

    auto refill = [&]
    {
        for (auto* p : { &reference, &engine })
        {
            for (int b = 0; b < soundBlocks; ++b)
                p->sound();
            for (int b = 0; b < quietBlocks; ++b)
                p->silence();
        }
    };
    measure (state, engineRow ? &engine : nullptr, reference, windowBlocks, refill, [] (Player& p) { p.silence(); });
}

// The engine's rows name the SIMD form the run-time choice gave this processor.
void label (benchmark::State& state, const std::string& text, bool engineRow)
{
    const bool avx2 = AirEngine::formToRun (AirEngine::Lanes::simd) == AirEngine::Lanes::avx2;
    state.SetLabel (text + (engineRow ? (avx2 ? " [AVX2]" : " [SSE2]") : " (reference)"));
}
} // namespace

// Row argument 0: the reference; 1: the engine, compared with the reference.

// The default preset at the default knobs, in 512- and 64-sample host blocks.
static void BM_default (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool engineRow = state.range (1) != 0;
    runSound (state, kDefault, blockSize, engineRow);
    label (state, "default, " + std::to_string (blockSize) + " samples", engineRow);
}
BENCHMARK (BM_default)->ArgsProduct ({ { 512, 64 }, { 0, 1 } })->UseManualTime()->Unit (benchmark::kMicrosecond);

// The first preset of each family, at the default knobs.
static void BM_family (benchmark::State& state)
{
    const int preset = (int) state.range (0);
    const bool engineRow = state.range (1) != 0;
    runSound (state, { preset, 0, 0.35f, 0.0f }, 512, engineRow);
    label (state, "family " + presetDisplayText (getPresets()[(size_t) preset]), engineRow);
}
BENCHMARK (BM_family)->ArgsProduct ({ { 0, 6, 12, 18, 24, 30, 36, 42 }, { 0, 1 } })->UseManualTime()->Unit (benchmark::kMicrosecond);

// The heaviest settings: grain 1 of every type with crunch 1, on the chimes and bloom
// presets (wind chimes and stardust run chimes, halo and ghost choir the harmonics at full).
static void BM_heaviest (benchmark::State& state)
{
    const int preset = (int) state.range (0);
    const int grainType = (int) state.range (1);
    const int blockSize = (int) state.range (2);
    const bool engineRow = state.range (3) != 0;
    runSound (state, { preset, grainType, 1.0f, 1.0f }, blockSize, engineRow);
    label (state, "heaviest " + getPresets()[(size_t) preset].name + ", " + kTypes[grainType] + " 1, crunch 1, "
                      + std::to_string (blockSize) + " samples", engineRow);
}
BENCHMARK (BM_heaviest)
    ->ArgsProduct ({ { 36, 41, 42, 47 }, { 0, 1, 2, 3 }, { 512, 64 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);

// Silence 0.2 s, 2 s and 60 s after the sound stops, in windows of 0.2 s, 1 s and 4 s.
static void BM_silence (benchmark::State& state)
{
    const double after = (double) state.range (0) / 10.0;
    const bool engineRow = state.range (1) != 0;
    const double window = after < 1.0 ? 0.2 : (after < 10.0 ? 1.0 : 4.0);
    runSilence (state, after, window, engineRow);
    label (state, "silence from " + juce::String (after, 1).toStdString() + " s after the sound", engineRow);
}
BENCHMARK (BM_silence)->ArgsProduct ({ { 2, 20, 600 }, { 0, 1 } })->UseManualTime()->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
