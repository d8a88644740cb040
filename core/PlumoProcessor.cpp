#include "core/PlumoProcessor.h"

#include "core/Presets.h"
#include "editor/PlumoEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace
{
// Whether a block may go to the framework's reader. Its parser accepts a text cut inside the
// root tag (such a block would load as a state of defaults), it loops forever on a
// processing instruction inside an element that text follows, and it reads past the end of
// a text that ends in a cut UTF-8 sequence. So the text must end where the length says
// (with or without the length counting the terminating zero), be valid UTF-8, and hold no
// processing instruction but the XML declaration at its start.
bool isWholeStateText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;
    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int64_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto* text = bytes + 8;
    const auto textLength = (size_t) (std::find (text, bytes + sizeInBytes, '\0') - text);
    if ((int64_t) textLength != length && (int64_t) textLength + 1 != length)
        return false;
    return juce::CharPointer_UTF8::isValidString (text, (int) textLength)
        && std::string_view (text, textLength).find ("<?", 1) == std::string_view::npos;
}

// A value that is no number would reach the engine as such; it counts as missing and so
// takes the parameter's default, as a missing value does.
void dropValuesThatAreNoNumber (juce::ValueTree& state)
{
    static const juce::Identifier value ("value");
    for (auto child : state)
        if (child.hasProperty (value) && std::isnan ((float) child.getProperty (value)))
            child.removeProperty (value, nullptr);
}
} // namespace

PlumoProcessor::PlumoProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PLUMO"), createLayout())
{
    airValue = parameters.getRawParameterValue ("air");
    toneValue = parameters.getRawParameterValue ("tone");
    grainValue = parameters.getRawParameterValue ("grain");
    listenValue = parameters.getRawParameterValue ("listen");
    rangeValue = parameters.getRawParameterValue ("range");
    crunchValue = parameters.getRawParameterValue ("crunch");
    grainTypeValue = parameters.getRawParameterValue ("grainType");
    presetParameter = parameters.getParameter ("preset");

    parameters.addParameterListener ("preset", this);
}

PlumoProcessor::~PlumoProcessor()
{
    parameters.removeParameterListener ("preset", this);
    cancelPendingUpdate();
}

const juce::String PlumoProcessor::getName() const
{
    return "Plumo";
}

double PlumoProcessor::getTailLengthSeconds() const
{
    return 0.1;
}

juce::AudioProcessorEditor* PlumoProcessor::createEditor()
{
    return new PlumoEditor (*this);
}

bool PlumoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

void PlumoProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);
    startAfresh();

    demoInput = false;
    if (wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        demoInput = juce::SystemStats::getEnvironmentVariable ("PLUMO_DEMO", {}) == "1";

    demo.prepare (engine.getSampleRate()); // the rate the engine could use
}

// A host resets the plug-in when it stops processing, and prepares it again before a
// bounce: either way the same input must then give what a new instance gives.
void PlumoProcessor::reset()
{
    startAfresh();
}

void PlumoProcessor::startAfresh()
{
    // The settings recalled before a bounce hold from its first sample, not faded in.
    passControls();
    engine.restart();
    lastPresetIndex = -1; // the next block hands the current preset over again
    airLevel.store (0.0f);
}

void PlumoProcessor::passControls()
{
    // A host may send any normalised value: one that is no number keeps the last value.
    auto number = [] (const std::atomic<float>* value, float last)
    {
        const float v = value->load();
        return std::isfinite (v) ? v : last;
    };
    engine.grain = number (grainValue, engine.grain);
    engine.air = number (airValue, engine.air);
    engine.tone = juce::jlimit (-1.0f, 1.0f, number (toneValue, engine.tone));
    engine.range = juce::jlimit (0.0f, 1.0f, number (rangeValue, engine.range));
    engine.crunch = juce::jlimit (0.0f, 1.0f, number (crunchValue, engine.crunch));
    engine.grainType = juce::jlimit (0, 3, juce::roundToInt (number (grainTypeValue, (float) engine.grainType)));
    engine.listen = listenValue->load() > 0.5f;
}

int PlumoProcessor::currentPresetIndex() const
{
    if (presetParameter == nullptr)
        return 0;
    const int last = (int) getPresets().size() - 1;
    return juce::jlimit (0, last, juce::roundToInt (presetParameter->convertFrom0to1 (presetParameter->getValue())));
}

void PlumoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (demoInput)
        demo.render (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);

    const int presetIndex = currentPresetIndex();
    if (presetIndex != lastPresetIndex)
    {
        engine.pendingPreset = &getPresets()[(size_t) presetIndex];
        engine.presetChanged.exchange (true);
        lastPresetIndex = presetIndex;
    }

    passControls();

    const int channels = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels(), 2);
    float* const* writePointers = buffer.getArrayOfWritePointers();

    if (channels > 0 && numSamples > 0)
    {
        float* pointers[2] = { writePointers[0], channels == 2 ? writePointers[1] : nullptr };
        engine.processBlock (pointers, channels, numSamples);
    }

    airLevel.store (engine.airRms);

    if (demoInput)
        buffer.clear();
}

//==============================================================================
int PlumoProcessor::getNumPrograms()
{
    return (int) getPresets().size();
}

int PlumoProcessor::getCurrentProgram()
{
    return presetParameter != nullptr ? juce::roundToInt (presetParameter->convertFrom0to1 (presetParameter->getValue())) : 0;
}

void PlumoProcessor::setCurrentProgram (int index)
{
    selectPreset (index);
}

const juce::String PlumoProcessor::getProgramName (int index)
{
    const auto& presets = getPresets();
    if (index < 0 || index >= (int) presets.size())
        return {};
    return juce::String (presetDisplayText (presets[(size_t) index]));
}

void PlumoProcessor::setPresetParameter (int index)
{
    if (presetParameter == nullptr)
        return;
    const auto& range = presetParameter->getNormalisableRange();
    presetParameter->setValueNotifyingHost (presetParameter->convertTo0to1 (range.snapToLegalValue ((float) index)));
}

void PlumoProcessor::selectPreset (int index)
{
    const int n = (int) getPresets().size();
    const int i = ((index % n) + n) % n;
    setPresetParameter (i);
    // The follow-up that this change posted would only repeat what happens here, and would
    // undo a grain type chosen before it ran.
    cancelPendingUpdate();
    applyPresetGrainType();
}

void PlumoProcessor::applyPresetGrainType()
{
    const int g = getPresets()[(size_t) currentPresetIndex()].grainType;

    auto* p = parameters.getParameter ("grainType");
    if (p == nullptr)
        return;

    const auto& range = p->getNormalisableRange();
    const int current = juce::roundToInt (range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p->getValue()))));
    if (current == g)
        return;
    p->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) g)));
}

int PlumoProcessor::getGrainType() const
{
    auto* p = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter ("grainType"));
    if (p == nullptr)
        return 0;
    return juce::jlimit (0, 3, p->getIndex());
}

void PlumoProcessor::parameterChanged (const juce::String&, float)
{
    if (loadingState.load())
        return;
    triggerAsyncUpdate();
}

void PlumoProcessor::handleAsyncUpdate()
{
    applyPresetGrainType();
}

//==============================================================================
void PlumoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    const auto& preset = getPresets()[(size_t) currentPresetIndex()];
    state.setProperty ("presetName", juce::String (preset.name), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> PlumoProcessor::readState (const void* data, int sizeInBytes) const
{
    if (! isWholeStateText (data, sizeInBytes))
        return {};

    auto xml = getXmlFromBinary (data, sizeInBytes);
    // The tag must match exactly: hasTagName ignores case, and a state of another type
    // would become the tree's type and be saved under it from then on.
    if (xml == nullptr || xml->getTagName() != parameters.state.getType().toString())
        return {};
    return xml;
}

void PlumoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = readState (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto newState = juce::ValueTree::fromXml (*xml);
    dropValuesThatAreNoNumber (newState);
    const auto name = newState.getProperty ("presetName").toString();

    // The preset changes that loading causes must not move "grainType": a saved state
    // keeps its own grain type. A follow-up still pending from before belongs to a preset
    // that the state replaces, so it goes too.
    loadingState.exchange (true);
    cancelPendingUpdate();
    parameters.replaceState (newState);

    if (name.isNotEmpty())
    {
        const int index = findPresetByName (name.toStdString());
        if (index >= 0)
            setPresetParameter (index);
    }

    loadingState.exchange (false);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PlumoProcessor();
}
