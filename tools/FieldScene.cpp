/*
 * Paints a component into an image at a chosen scale, and drives a processor and the field
 * watching it in lockstep from the demo chords. The processor is built and prepared before the
 * field takes its reference, and the grain type is set before any audio runs. Each pass of play()
 * then renders a block, processes it in place and ticks the field by that block's duration.
 */
#include "tools/FieldScene.h"

namespace plumo::tools
{
namespace
{
std::unique_ptr<PlumoProcessor> preparedProcessor (double rate, int blockSize)
{
    auto p = std::make_unique<PlumoProcessor>();
    p->setRateAndBufferSizeDetails (rate, blockSize);
    p->prepareToPlay (rate, blockSize);
    return p;
}
} // namespace

juce::Image renderAtScale (juce::Component& component, float scale)
{
    // At least one pixel each way, so a tiny scale still gives a valid image.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) component.getWidth() * scale)),
                       juce::jmax (1, juce::roundToInt ((float) component.getHeight() * scale)), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, false);
    return image;
}

FieldScene::FieldScene (int grainType, float s, int width, int height)
    : scale (s),
      processor (preparedProcessor (sampleRate, blockSize)),
      field (*processor)
{
    auto* type = processor->parameters.getParameter ("grainType");
    type->setValueNotifyingHost (type->convertTo0to1 ((float) grainType));
    demo.prepare (sampleRate);

    holder.setTransform (juce::AffineTransform::scale (scale));
    holder.setBounds (0, 0, width, height);
    field.setBounds (0, 0, width, height);
    holder.addAndMakeVisible (field);
}

FieldScene::~FieldScene()
{
    holder.removeChildComponent (&field);
}

void FieldScene::play (double seconds)
{
    // Rounds down to whole blocks: 3.5 s is 210 blocks, and a trailing part block is not played.
    const int blocks = (int) (seconds * sampleRate / blockSize);
    for (int i = 0; i < blocks; ++i)
    {
        demo.render (block.getArrayOfWritePointers(), block.getNumChannels(), blockSize);
        processor->processBlock (block, midi);
        field.tick ((float) blockSize / (float) sampleRate);
    }
}
} // namespace plumo::tools
