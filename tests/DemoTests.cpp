/*
 * Checks when the demo chords replace the input, that the output is then silent, and how the
 * chords are timed. The switch tests go through runDemo, which feeds silence to a whole processor,
 * so a signal in the engine's scope buffer can come only from the demo. The chord test drives
 * DemoChords directly and measures its notes with bandEnergy.
 */
#include "TestSupport.h"

#include "core/DemoChords.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

using namespace test;

namespace
{
// Runs one second of silence through a processor in the given wrapper with PLUMO_DEMO.
struct DemoRun
{
    double outputRms;
    double scopeRms;
    float level;
};

DemoRun runDemo (juce::AudioProcessor::WrapperType wrapper, const char* value)
{
    // Wrapper type and variable are both set before the processor is made and stay set until the
    // run is over.
    ScopedWrapperType type (wrapper);
    ScopedEnvironment demo ("PLUMO_DEMO", value);
    auto p = makeProcessor();
    const auto out = run (*p, Signal (48000, 0.0f));

    double scope = 0.0;
    // The output is silent with or without the demo, so the engine's input scope is what tells the
    // two apart.
    for (int i = 0; i < 4096; ++i)
        scope += (double) p->engine.scopeIn[i].load() * p->engine.scopeIn[i].load();
    return { rms (out[0]) + rms (out[1]), std::sqrt (scope / 4096), p->airLevel.load() };
}

// Energy near `hz` in a spectrum of 32768 points (1.5 Hz apart at 48 kHz) from `start`.
double bandEnergy (const Signal& s, size_t start, double hz, double sampleRate)
{
    // Reads 32768 samples from `start`, about 0.68 s at 48 kHz; the signal must reach that far.
    constexpr int order = 15, size = 1 << order;
    juce::dsp::FFT fft (order);
    // The transform works in place and needs room for twice its size.
    std::vector<float> data (2 * size, 0.0f);
    for (int i = 0; i < size; ++i)
    {
        const float window = 0.5f - 0.5f * (float) std::cos (2.0 * test::pi * i / size);
        data[(size_t) i] = s[start + (size_t) i] * window;
    }
    fft.performFrequencyOnlyForwardTransform (data.data());
    // C3, 130.8 Hz, falls at 89.3 and so in bin 89; the neighbours on both sides catch what the
    // window spreads.
    const int bin = (int) std::lround (hz * size / sampleRate);
    double e = 0.0;
    for (int b = bin - 1; b <= bin + 1; ++b)
        e += (double) data[(size_t) b] * data[(size_t) b];
    return e;
}
} // namespace

struct DemoSwitchRow
{
    const char* value;
    bool on;
};

class DemoSwitch : public testing::TestWithParam<DemoSwitchRow> {};

std::string demoSwitchName (const testing::TestParamInfo<DemoSwitchRow>& info)
{
    // Indexed by position, so the order must follow the list of values below. Test names allow no
    // spaces and may not be empty, hence words instead of the values.
    static const char* names[] = { "one", "true", "yes", "zeroOne", "oneSpace", "empty", "unset" };
    return names[info.index];
}

TEST_P (DemoSwitch, onlyTheExactValueOneTurnsItOnInTheStandalone)
{
    const auto& row = GetParam();
    const auto r = runDemo (juce::AudioProcessor::wrapperType_Standalone, row.value);
    EXPECT_EQ (r.outputRms, 0.0); // silent either way: demo output is cleared, silence stays silence
    if (row.on)
    {
        EXPECT_GT (r.scopeRms, 0.01); // the engine and the window run on the chords
        EXPECT_GT (r.level, 0.0f);
    }
    else
    {
        EXPECT_EQ (r.scopeRms, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P (Demo, DemoSwitch, testing::Values (
    DemoSwitchRow { "1", true },
    DemoSwitchRow { "true", false },
    DemoSwitchRow { "yes", false },
    DemoSwitchRow { "01", false },
    DemoSwitchRow { "1 ", false },
    DemoSwitchRow { "", false },
    DemoSwitchRow { nullptr, false }),
    demoSwitchName);

TEST (Demo, thePlugInNeverPlaysTheDemo)
{
    // An undefined wrapper counts as not standalone, so the demo stays off there too.
    for (auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Undefined })
        EXPECT_EQ (runDemo (wrapper, "1").scopeRms, 0.0);
}

TEST (Demo, theDemoReplacesTheInputAndTheOutputIsSilent)
{
    ScopedWrapperType type (juce::AudioProcessor::wrapperType_Standalone);
    ScopedEnvironment demo ("PLUMO_DEMO", "1");
    auto p = makeProcessor();
    // Loud noise goes in, so a silent output shows that the input does not leak through either.
    const auto out = run (*p, noise (48000, 0.5f));
    EXPECT_EQ (rms (out[0]), 0.0);
    EXPECT_EQ (rms (out[1]), 0.0);
}

TEST (Demo, theChordChangesEvery2point5Seconds)
{
    const double sr = 48000.0;
    DemoChords demo;
    demo.prepare (sr);
    Signal s ((size_t) (10.0 * sr));
    // 480000 samples are 937.5 blocks, so the last call renders just 256.
    for (size_t start = 0; start < s.size(); start += 512)
    {
        float* ch[1] = { s.data() + start };
        demo.render (ch, 1, (int) std::min ((size_t) 512, s.size() - start));
    }

    auto hz = [] (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); };
    // Lowest notes of the four chords: C3, A2, F2, G2; each sounds only in its own chord.
    const int roots[4] = { 48, 45, 41, 43 };
    for (int chord = 0; chord < 4; ++chord)
    {
        // Starts 0.2 s into the chord, past its attack; the 0.68 s read ends before the chord
        // falls silent.
        const auto at = (size_t) ((chord * 2.5 + 0.2) * sr);
        for (int other = 0; other < 4; ++other)
        {
            const double e = bandEnergy (s, at, hz (roots[other]), sr);
            if (other == chord)
                EXPECT_GT (e, 1.0) << "chord " << chord;
            else
                EXPECT_LT (e, 0.05 * bandEnergy (s, at, hz (roots[chord]), sr)) << "chord " << chord << " other " << other;
        }
    }

    // After 1.91 s each chord falls silent until the next.
    EXPECT_EQ (rms (s.data() + (size_t) (1.92 * sr), (int) (0.5 * sr)), 0.0);
    // The second chord sounds here, so the silence before it is a gap and not the end of the demo.
    EXPECT_GT (rms (s.data() + (size_t) (2.6 * sr), (int) (0.5 * sr)), 0.01);
    // The attack takes 30 ms.
    EXPECT_LT (rms (s.data() + (size_t) (2.5 * sr), (int) (0.003 * sr)), 0.3 * rms (s.data() + (size_t) (2.6 * sr), (int) (0.003 * sr)));
}
