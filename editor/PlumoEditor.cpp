#include "editor/PlumoEditor.h"

#include "core/PlumoProcessor.h"

PlumoEditor::PlumoEditor (PlumoProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p)
{
    setSize (designWidth, designHeight);
}

PlumoEditor::~PlumoEditor() = default;

void PlumoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff11131a));
    g.setColour (juce::Colour (0xffdfe4ec));
    g.setFont (28.0f);
    g.drawText ("plumo", getLocalBounds().reduced (24), juce::Justification::topLeft, false);
}

void PlumoEditor::resized()
{
}
