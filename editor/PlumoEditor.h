#pragma once

#include "ui/Look.h"
#include "ui/UpdateChip.h"
#include "update/Updater.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class PlumoProcessor;

// The plug-in's window, owned by the host and never outliving its processor. Moves once
// per display frame, never on a timer.
class PlumoEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 760;
    static constexpr int designHeight = 512;

    // The update check is the process's shared one unless another is given.
    explicit PlumoEditor (PlumoProcessor& processor,
                          std::shared_ptr<plumo::upd::Updater> updater = plumo::upd::Updater::shared());
    ~PlumoEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Message thread, once per display refresh: frames closer than 13 ms to the last one
    // taken are skipped, so fast displays do not do more work.
    void frameCallback (double timestampSeconds);
    void frameTick (float dt);

    // The chip's click: the release's own page when it is an https address, else ours.
    void openDownloadPage();
    static juce::String downloadAddress (const plumo::upd::Updater::Result& result);

    const plumo::ui::UpdateChip& getUpdateChip() const { return updateChip; }

private:
    PlumoProcessor& processor;
    plumo::ui::Look look;
    plumo::ui::UpdateChip updateChip;
    std::shared_ptr<plumo::upd::Updater> updater; // released with the window; the check ends with its last holder
    int lastUpdateGeneration = -1;                // the updater's generation last read
    double lastFrameTime = 0.0;                   // seconds, of the last frame taken
    juce::VBlankAttachment vblank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumoEditor)
};
