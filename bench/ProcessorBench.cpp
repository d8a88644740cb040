// Real-time factors of the whole processor: audio seconds rendered per CPU second, so
// the figure survives a busy machine. 500 means the processor needs 0.2 % of one core.

#include "core/PlumoProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

struct Setting
{
    int preset;
    int grainType;
    float grain;
    float crunch;
};

// Stereo test material: a 220 Hz sine with noise under it.
juce::AudioBuffer<float> material (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    uint32_t seed = 2463534242u;
    for (int i = 0; i < numSamples; ++i)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const float n = (float) (int32_t) seed / 2147483648.0f;
        const float s = 0.4f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * i / kRate);
        buffer.setSample (0, i, s + 0.05f * n);
        buffer.setSample (1, i, s - 0.05f * n);
    }
    return buffer;
}

void setParameter (PlumoProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void runProcessor (benchmark::State& state, const Setting& setting, int blockSize, bool silent)
{
    juce::ScopedJuceInitialiser_GUI framework;
    auto p = std::make_unique<PlumoProcessor>();
    p->setRateAndBufferSizeDetails (kRate, blockSize);
    p->prepareToPlay (kRate, blockSize);
    setParameter (*p, "preset", (float) setting.preset);
    setParameter (*p, "grainType", (float) setting.grainType);
    setParameter (*p, "grain", setting.grain);
    setParameter (*p, "crunch", setting.crunch);

    const int length = (int) kRate * 4;
    auto source = material (length);
    if (silent)
        source.clear();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    // Settle the preset fade and, for silence, let the gate engage.
    int position = 0;
    auto next = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, position, blockSize);
        position = (position + blockSize) % (length - blockSize);
        p->processBlock (block, midi);
    };
    for (int i = 0; i < (int) kRate / blockSize; ++i)
        next();

    for (auto _ : state)
        next();

    state.counters["realtime"] = benchmark::Counter ((double) blockSize / kRate * (double) state.iterations(),
                                                     benchmark::Counter::kIsRate);
}
} // namespace

// The first preset of each family, at the default knobs.
static void BM_family (benchmark::State& state)
{
    const int preset = (int) state.range (0);
    runProcessor (state, { preset, 0, 0.35f, 0.0f }, 512, false);
    state.SetLabel (juce::String (presetDisplayText (getPresets()[(size_t) preset])).toStdString());
}
BENCHMARK (BM_family)->DenseRange (0, 42, 6)->Unit (benchmark::kMicrosecond);

// The default preset at the default knobs on 512-sample blocks.
static void BM_default (benchmark::State& state)
{
    runProcessor (state, { 0, 0, 0.35f, 0.0f }, 512, false);
}
BENCHMARK (BM_default)->Unit (benchmark::kMicrosecond);

// Digital silence once the gate has engaged.
static void BM_silence (benchmark::State& state)
{
    runProcessor (state, { 0, 0, 0.35f, 0.0f }, 512, true);
}
BENCHMARK (BM_silence)->Unit (benchmark::kMicrosecond);

// Silence in the first two seconds after the sound stops, once the gate has engaged but
// before the level followers have decayed all the way to zero.
static void BM_silenceAfterSound (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    auto p = std::make_unique<PlumoProcessor>();
    p->setRateAndBufferSizeDetails (kRate, 512);
    p->prepareToPlay (kRate, 512);
    auto sound = material (512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const int soundBlocks = (int) (0.5 * kRate / 512), gateBlocks = (int) (0.2 * kRate / 512), silentBlocks = (int) (2.0 * kRate / 512);
    int phase = 0;
    int64_t timed = 0;

    for (auto _ : state)
    {
        if (phase == 0)
        {
            state.PauseTiming();
            for (int b = 0; b < soundBlocks + gateBlocks; ++b)
            {
                block.makeCopyOf (sound, true);
                if (b >= soundBlocks)
                    block.clear();
                p->processBlock (block, midi);
            }
            state.ResumeTiming();
        }
        block.clear();
        p->processBlock (block, midi);
        ++timed;
        phase = (phase + 1) % silentBlocks;
    }

    state.counters["realtime"] = benchmark::Counter (512.0 / kRate * (double) timed, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_silenceAfterSound)->Unit (benchmark::kMicrosecond);

// The heaviest settings: every grain type at 1 with crunch 1, on the presets that run
// chimes and harmonics together, in 64- and 512-sample blocks.
static void BM_heaviest (benchmark::State& state)
{
    const int preset = (int) state.range (0);
    const int grainType = (int) state.range (1);
    const int blockSize = (int) state.range (2);
    runProcessor (state, { preset, grainType, 1.0f, 1.0f }, blockSize, false);
    static const char* types[] = { "tape", "vhs", "vinyl", "cloud" };
    state.SetLabel (getPresets()[(size_t) preset].name + ", " + types[grainType]);
}
BENCHMARK (BM_heaviest)
    ->ArgsProduct ({ { 36, 44, 17 }, { 0, 1, 2, 3 }, { 64, 512 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
