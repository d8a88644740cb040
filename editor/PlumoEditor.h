#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class PlumoProcessor;

// The plug-in's window, owned by the host and never outliving its processor.
class PlumoEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 760;
    static constexpr int designHeight = 512;

    explicit PlumoEditor (PlumoProcessor& processor);
    ~PlumoEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    PlumoProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumoEditor)
};
