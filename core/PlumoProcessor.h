#pragma once

#include "core/DemoChords.h"
#include "engine/AirEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The plug-in's audio processor, one per instance: owns the parameters and the air engine,
// hands parameter values and preset changes to the engine once per host block, runs it in
// slices of at most 64 samples and publishes the level of the added air for the window.
class PlumoProcessor : public juce::AudioProcessor,
                       public juce::AudioProcessorValueTreeState::Listener,
                       public juce::AsyncUpdater
{
public:
    PlumoProcessor();
    ~PlumoProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The XML of a saved state block as loading takes it, or null for a block that loading
    // ignores (damaged, cut, foreign).
    std::unique_ptr<juce::XmlElement> readState (const void* data, int sizeInBytes) const;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    // Message thread: makes preset `index` (wrapped into the table) current and gives
    // "grainType" the preset's grain type.
    void selectPreset (int index);

    // Message thread: the current grain type 0..3.
    int getGrainType() const;

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float> airLevel { 0.0f }; // RMS of the added air over the last block

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    int currentPresetIndex() const;
    void setPresetParameter (int index);
    void applyPresetGrainType();
    void startAfresh();
    void passControls(); // the parameters' values into the engine's control inputs

    bool demoInput = false; // standalone only, from PLUMO_DEMO=1
    DemoChords demo;

public:
    AirEngine engine;

private:
    int lastPresetIndex = -1;
    std::atomic<bool> loadingState { false };

    std::atomic<float>* airValue = nullptr;
    std::atomic<float>* toneValue = nullptr;
    std::atomic<float>* grainValue = nullptr;
    std::atomic<float>* listenValue = nullptr;
    std::atomic<float>* grainTypeValue = nullptr;
    std::atomic<float>* rangeValue = nullptr;
    std::atomic<float>* crunchValue = nullptr;
    juce::RangedAudioParameter* presetParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumoProcessor)
};
