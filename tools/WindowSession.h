#pragma once

// The window as a user sees it in the standalone with the demo playing: a processor that
// plays the demo chords, and its editor ticked at 60 frames a second as the audio runs.
// Shared by the window pictures and the window benchmark.

#include "core/PlumoProcessor.h"
#include "editor/PlumoEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <memory>

namespace plumo::tools
{
// The demo input runs only in the standalone form, when PLUMO_DEMO is exactly "1".
inline std::unique_ptr<PlumoProcessor> makeDemoProcessor (double sampleRate = 48000.0, int blockSize = 800)
{
    const auto previous = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
#if JUCE_WINDOWS
    _putenv_s ("PLUMO_DEMO", "1");
#else
    setenv ("PLUMO_DEMO", "1", 1);
#endif
    auto processor = std::make_unique<PlumoProcessor>();
    processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous;
    return processor;
}

struct WindowSession
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int frameSamples = 800; // one 60 Hz display frame of audio

    WindowSession()
        : processor (makeDemoProcessor (sampleRate, frameSamples)),
          editor (std::make_unique<PlumoEditor> (*processor))
    {
    }

    ~WindowSession()
    {
        editor.reset();
        processor->releaseResources();
    }

    // One display frame: a frame's worth of audio, then the window's refresh.
    void frame()
    {
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        time += 1.0 / 60.0;
        editor->frameCallback (time);
    }

    void play (double seconds)
    {
        for (int i = 0; i < juce::roundToInt (seconds * 60.0); ++i)
            frame();
    }

    // The whole window as the software renderer draws it, at its pixel size.
    juce::Image paint()
    {
        juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        return image;
    }

    // A child of the window by its component name ("preset", "settings", ...).
    juce::Component* find (const juce::String& name) const { return find (*editor, name); }

    static juce::Component* find (juce::Component& parent, const juce::String& name)
    {
        for (auto* child : parent.getChildren())
        {
            if (child->getName() == name)
                return child;
            if (auto* inner = find (*child, name))
                return inner;
        }
        return nullptr;
    }

    std::unique_ptr<PlumoProcessor> processor;
    std::unique_ptr<PlumoEditor> editor;
    juce::AudioBuffer<float> buffer { 2, frameSamples };
    double time = 1.0;
};
} // namespace plumo::tools
