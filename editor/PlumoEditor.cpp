#include "editor/PlumoEditor.h"

#include "core/PlumoProcessor.h"
#include "ui/Palette.h"

namespace
{
constexpr double kShortestFrame = 0.013; // a faster display is thinned to about 77 frames a second
} // namespace

PlumoEditor::PlumoEditor (PlumoProcessor& p, std::shared_ptr<plumo::upd::Updater> sharedUpdater)
    : juce::AudioProcessorEditor (p),
      processor (p),
      updater (std::move (sharedUpdater)),
#if JUCE_MAJOR_VERSION >= 8
      vblank (this, [this] (double timestamp) { frameCallback (timestamp); })
#else
      vblank (this, [this] { frameCallback (juce::Time::getMillisecondCounterHiRes() * 0.001); })
#endif
{
    setLookAndFeel (&look);

    addChildComponent (updateChip);
    updateChip.onClick = [this] { openDownloadPage(); };
    updateChip.setBounds (592, 14, 110, 36);

    setSize (designWidth, designHeight);
}

PlumoEditor::~PlumoEditor()
{
    setLookAndFeel (nullptr);
}

void PlumoEditor::paint (juce::Graphics& g)
{
    g.fillAll (plumo::ui::Palette::fieldBack);
    g.setColour (plumo::ui::Palette::text);
    g.setFont (28.0f);
    g.drawText ("plumo", juce::Rectangle<int> (24, 13, 140, 38), juce::Justification::centredLeft, false);
}

void PlumoEditor::resized()
{
}

void PlumoEditor::frameCallback (double t)
{
    float dt = 1.0f / 60.0f;
    if (lastFrameTime > 0.0)
    {
        if (t - lastFrameTime < kShortestFrame)
            return;
        dt = (float) (t - lastFrameTime);
    }
    lastFrameTime = t;
    frameTick (dt);
}

void PlumoEditor::frameTick (float)
{
    // A new answer from the update check, read once per change of its generation.
    if (updater != nullptr)
    {
        const int generation = updater->generation.load();
        if (generation != lastUpdateGeneration)
        {
            lastUpdateGeneration = generation;
            const auto result = updater->getResult();
            updateChip.setButtonText ("update " + result.version);
            updateChip.setVisible (result.updateAvailable);
            updateChip.getProperties().set ("tip", "plumo " + result.version + " is out: click to download it");
        }
    }
}

juce::String PlumoEditor::downloadAddress (const plumo::upd::Updater::Result& result)
{
    // Only a secure page from the release document is opened; anything else goes to ours.
    return result.url.startsWith ("https://") ? result.url : juce::String (PLUMO_PRODUCT_PAGE);
}

void PlumoEditor::openDownloadPage()
{
    if (updater != nullptr)
        juce::URL (downloadAddress (updater->getResult())).launchInDefaultBrowser();
}
