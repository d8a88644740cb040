/*
 * Holds what the tests share: scoped changes to global settings, and helpers that drive the engine
 * or a whole processor over a signal. The scoped classes remember the old setting in the
 * constructor and put it back in the destructor, so nested ones must end in reverse order.
 * Processors come from makeProcessor() already prepared; run() then feeds them block by block
 * without resetting them, so a second run continues where the first stopped.
 */
#include "TestSupport.h"

#include <cstdlib>

namespace test
{
ScopedEnvironment::ScopedEnvironment (const char* n, const char* value)
    : name (n)
{
    // Copied into a String before the variable is set, because setting it may invalidate the
    // pointer getenv returned.
    const char* old = std::getenv (n);
    hadValue = old != nullptr;
    previous = old != nullptr ? juce::String (old) : juce::String();
#if JUCE_WINDOWS
    // An empty value removes the variable on Windows, which is how both a null value here and the
    // destructor unset it.
    _putenv_s (n, value == nullptr ? "" : value);
#else
    if (value == nullptr)
        unsetenv (n);
    else
        setenv (n, value, 1);
#endif
}

ScopedEnvironment::~ScopedEnvironment()
{
#if JUCE_WINDOWS
    _putenv_s (name.toRawUTF8(), hadValue ? previous.toRawUTF8() : "");
#else
    if (hadValue)
        setenv (name.toRawUTF8(), previous.toRawUTF8(), 1);
    else
        unsetenv (name.toRawUTF8());
#endif
}

// The wrappers announce themselves the same way before they create the processor.
ScopedWrapperType::ScopedWrapperType (juce::AudioProcessor::WrapperType type)
    : previous (juce::PluginHostType::jucePlugInClientCurrentWrapperType)
{
    // Both are set because a processor picks up its wrapper type while it is constructed; changing
    // them later does not reach an existing one.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
}

ScopedWrapperType::~ScopedWrapperType()
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
}

AssertionWatch::AssertionWatch()
    : previous (juce::Logger::getCurrentLogger())
{
    juce::Logger::setCurrentLogger (this);
}

AssertionWatch::~AssertionWatch()
{
    juce::Logger::setCurrentLogger (previous);
}

int AssertionWatch::count() const
{
    // Messages can arrive from any thread that logs, so the counter and the text are read under
    // the lock that logMessage() writes them under.
    const juce::ScopedLock held (lock);
    return failures;
}

std::string AssertionWatch::first() const
{
    const juce::ScopedLock held (lock);
    return firstFailure.toStdString();
}

void AssertionWatch::logMessage (const juce::String& message)
{
    // Other messages are dropped, not passed on to the previous logger.
    if (! message.startsWith ("JUCE Assertion failure"))
        return;
    const juce::ScopedLock held (lock);
    if (failures++ == 0)
        firstFailure = message;
}

const std::vector<int>& hostileBlockSizes()
{
    static const std::vector<int> sizes { 1, 16384, 63, 65, 4097, 2, 16383, 64, 1000, 127, 8192, 3, 513, 129, 7, 12345 };
    return sizes;
}

// The divisors differ so that the controls do not move in step. For n = 7: preset 7, grain type 3,
// grain 0.5, crunch 1, tone 0, range 1 and listen 1.
void moveEveryControl (PlumoProcessor& p, int n)
{
    setParameter (p, "preset", (float) (n % 48));
    setParameter (p, "grainType", (float) (n % 4));
    setParameter (p, "grain", (float) (n % 3) * 0.5f);
    setParameter (p, "crunch", (float) ((n / 2) % 2));
    setParameter (p, "tone", (float) (n % 3) - 1.0f);
    setParameter (p, "range", (float) ((n / 3) % 3) * 0.5f);
    setParameter (p, "listen", (float) ((n / 5) % 2));
}

// The last slice takes what is left: 150 samples in slices of 64 run as 64, 64 and 22. The slice
// must be positive or the loop never advances.
void runEngine (AirEngine& e, Signal& mono, int slice)
{
    for (size_t start = 0; start < mono.size(); start += (size_t) slice)
    {
        float* ch[2] = { mono.data() + start, nullptr };
        e.process (ch, 1, (int) std::min ((size_t) slice, mono.size() - start));
    }
}

// The left signal sets the length, so the right one must be at least as long.
void runEngine (AirEngine& e, Signal& left, Signal& right, int slice)
{
    for (size_t start = 0; start < left.size(); start += (size_t) slice)
    {
        float* ch[2] = { left.data() + start, right.data() + start };
        e.process (ch, 2, (int) std::min ((size_t) slice, left.size() - start));
    }
}

std::unique_ptr<PlumoProcessor> makeProcessor (double sampleRate, int channels, int blockSize)
{
    auto p = std::make_unique<PlumoProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout has to be in place before prepareToPlay(), which prepares for the channels set by
    // then.
    p->setBusesLayout (layout);
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

std::vector<Signal> run (PlumoProcessor& p, const Signal& input, int blockSize, int channels)
{
    std::vector<Signal> out ((size_t) channels, Signal (input.size()));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, input.size() - start);
        // Only the last block can be shorter; the final argument lets the buffer shrink without
        // allocating again.
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (input.begin() + (long) start, input.begin() + (long) start + n, buffer.getWritePointer (ch));
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, out[(size_t) ch].begin() + (long) start);
    }
    return out;
}
} // namespace test
