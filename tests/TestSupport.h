#pragma once

#include "core/PlumoProcessor.h"
#include "engine/AirEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace test
{
// A float's bits, for comparing values bit for bit (where -0 and +0 differ).
inline uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// A filter's signal state (not its coefficients), compared bit for bit.
inline bool sameFilterState (const Svf& a, const Svf& b)
{
    bool same = true;
    for (auto field : { &Svf::ic1eq, &Svf::ic2eq, &Svf::lp, &Svf::bp, &Svf::hp })
        same = same && bitsOf (a.*field) == bitsOf (b.*field);
    return same;
}

constexpr double pi = 3.14159265358979323846;

// A mono signal, one float per sample.
using Signal = std::vector<float>;

inline Signal sine (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f)
{
    Signal s ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * frequency * i / sampleRate);
    return s;
}

// Uniform white noise from a seeded generator of the test's own.
inline Signal noise (int numSamples, float amplitude = 0.3f, uint32_t seed = 12345)
{
    Signal s ((size_t) numSamples);
    for (auto& x : s)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        x = amplitude * ((float) (int32_t) seed / 2147483648.0f);
    }
    return s;
}

inline double rms (const float* data, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) data[i] * data[i];
    return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
}

inline double rms (const Signal& s) { return rms (s.data(), (int) s.size()); }

// Sets a parameter by its plain value, as a host or the window would.
inline void setParameter (PlumoProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float parameterValue (PlumoProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Sets an environment variable for the rest of the test, restoring it afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, const char* value);
    ~ScopedEnvironment();

private:
    juce::String name, previous;
    bool hadValue;
};

// Makes processors built in this scope believe they run inside the given wrapper.
class ScopedWrapperType
{
public:
    explicit ScopedWrapperType (juce::AudioProcessor::WrapperType type);
    ~ScopedWrapperType();

private:
    juce::AudioProcessor::WrapperType previous;
};

// Counts the framework's assertion failures while it lives. Only a build that logs them
// (the sanitizer builds) can see any; a release build compiles them out.
class AssertionWatch : private juce::Logger
{
public:
    AssertionWatch();
    ~AssertionWatch() override;

    int count() const;
    std::string first() const; // the first failure's text, for the test's message

private:
    void logMessage (const juce::String& message) override;

    juce::Logger* previous;
    juce::CriticalSection lock;
    int failures = 0;
    juce::String firstFailure;
};

// Host block sizes that a host may send in turn: 1 to 16384, most of them no multiple of 64.
const std::vector<int>& hostileBlockSizes();

// Moves every parameter to the n-th of a cycle of settings that reaches every path of the
// engine: every preset and grain type, grain, crunch, tone and range at their ends, listen.
void moveEveryControl (PlumoProcessor& p, int n);

// Runs the engine in place over one channel (or two), in slices of `slice` samples.
void runEngine (AirEngine& e, Signal& mono, int slice = 64);
void runEngine (AirEngine& e, Signal& left, Signal& right, int slice = 64);

// A processor prepared for the given layout and rate.
std::unique_ptr<PlumoProcessor> makeProcessor (double sampleRate = 48000.0, int channels = 2, int blockSize = 512);

// Runs `input` (mono, copied to every channel) through the processor in host blocks of
// `blockSize`; returns the output of every channel.
std::vector<Signal> run (PlumoProcessor& p, const Signal& input, int blockSize = 512, int channels = 2);
} // namespace test
