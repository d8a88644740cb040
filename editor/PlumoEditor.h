#pragma once

#include "update/Updater.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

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
    // Starts the process's update check, or joins the one running; released with the window.
    std::shared_ptr<plumo::upd::Updater> updater = plumo::upd::Updater::shared();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumoEditor)
};
