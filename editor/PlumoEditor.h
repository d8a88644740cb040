#pragma once

#include "editor/WindowVisibility.h"
#include "ui/Canvas.h"
#include "ui/Chevron.h"
#include "ui/ContextMenu.h"
#include "ui/EdgeGrip.h"
#include "ui/Field.h"
#include "ui/FocusRing.h"
#include "ui/GearButton.h"
#include "ui/Key.h"
#include "ui/Knob.h"
#include "ui/Look.h"
#include "ui/PresetButton.h"
#include "ui/PresetMenu.h"
#include "ui/Readout.h"
#include "ui/SettingsPanel.h"
#include "ui/UpdateChip.h"
#include "ui/ValueField.h"
#include "update/Updater.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>

class PlumoProcessor;

// The plug-in's window, owned by the host and never outliving its processor. It lays a
// fixed 760 x 512 design out once and draws it through one uniform scale; it moves once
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

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    // Assistive technology's order: the keyboard's, with the field and the readout where
    // the layout has them, and any open pop-up.
    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Resizes the window to the design times `s` (clamped to the window's range of scales).
    void setScale (float s);
    float getScale() const { return scale; }

    // Message thread, once per display refresh: frames closer than 13 ms to the last one
    // taken are skipped, so fast displays do not do more work.
    void frameCallback (double timestampSeconds);
    void frameTick (float dt);

    // The chip's click: the release's own page when it is an https address, else ours.
    void openDownloadPage();
    static juce::String downloadAddress (const plumo::upd::Updater::Result& result);
    // Where the chip's click goes with the update check's current result.
    juce::String downloadPageAddress() const;

    const juce::String& getHint() const { return hint; }
    const plumo::ui::UpdateChip& getUpdateChip() const { return updateChip; }

    // The design-unit area where a knob's name and value are drawn.
    static juce::Rectangle<int> captionArea (const juce::Slider& knob);
    static const char* familyDescription (const std::string& family);
    static juce::String toneCaption (double value);
    static juce::String rangeCaption (double value);
    static juce::String grainCaption (double value, int grainType);
    // The frame-time log's line for one window of frames.
    static juce::String perfLine (int frames, float seconds, float worstGap, double paintMs, int paintCount, float scale);
    static juce::File perfLogFile();

private:
    friend struct EditorProbe; // tests reach the children through it

    void paintCanvas (juce::Graphics& g);
    void drawKnobCaption (juce::Graphics& g, juce::Slider& knob, const juce::String& name, const juce::String& value);
    void drawSmallCaption (juce::Graphics& g, juce::Slider& knob, const juce::String& name, const juce::String& value);
    static void setTip (juce::Component& c, const juce::String& text);
    void setHint (const juce::String& text);
    void repaintHintStrip();

    int currentPresetIndex() const;
    void pickPreset (int index);
    void refreshPreset();
    void refreshGrainKeys();
    void togglePresetMenu();
    void toggleSettingsPanel();
    void closePresetMenu();
    void closeSettingsPanel();
    void setGrainType (int k);

    static void setAsOneGesture (juce::RangedAudioParameter& param, float normalised);
    // The parameter a knob or key stands for, from its "parameter" property.
    juce::RangedAudioParameter* parameterOf (const juce::Component& control) const;
    std::array<plumo::ui::Knob*, 5> knobList();
    // A right-click on a knob or key at `at` (in its own coordinates): the host's menu for
    // its parameter where the host has one, otherwise the window's own.
    void showParameterMenu (juce::Component& control, juce::Point<float> at);
    void pickFromParameterMenu (int item);
    // The typed-value field over a knob's value (or over a key).
    void openValueField (juce::Component& control);
    void applyValueField();
    void closeValueField();
    juce::String valueText (juce::Component& control);
    std::optional<float> typedValue (juce::Component& control, const juce::String& text); // normalised
    juce::Rectangle<int> valueFieldArea (const juce::Component& control);
    static juce::Rectangle<int> valueTextArea (const juce::Slider& knob); // where a click opens the field

    // Tab's order, as the layout reads: the top row, then listen and the knobs, then the grain keys.
    std::vector<juce::Component*> keyboardOrder();
    // The ring is around the focused control while the focus came from the keyboard.
    void refreshFocusRing();
    // After a pop-up or the value field closes, the focus goes back to what opened it when
    // it was in the window.
    void returnFocusTo (juce::Component& control);
    bool closePopUps(); // whether one was open

    // Titles, roles, values and actions of every control for assistive technology.
    void describeControls();
    void describeNumber (juce::Component& control, plumo::ui::Knob& knob, const juce::String& title,
                         const juce::String& valueName);
    void rebuildBackground();
    void logFrame (float dt);

    PlumoProcessor& processor;
    plumo::ui::Look look;
    plumo::ui::Canvas canvas;
    plumo::ui::PlumoField field;
    plumo::ui::Knob airKnob, toneKnob, grainKnob, rangeKnob, crunchKnob;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<SliderAttachment> airAttachment, toneAttachment, grainAttachment, rangeAttachment, crunchAttachment;
    plumo::ui::Chevron prevButton { true }, nextButton { false };
    plumo::ui::PresetButton presetButton;
    plumo::ui::GearButton gearButton;
    plumo::ui::UpdateChip updateChip;
    std::shared_ptr<plumo::upd::Updater> updater; // released with the window; the check ends with its last holder
    int lastUpdateGeneration = -1;                // the updater's generation last read
    plumo::ui::Key listenKey { "listen" };
    std::unique_ptr<juce::ButtonParameterAttachment> listenAttachment;
    plumo::ui::Key tapeKey { "tape" }, vhsKey { "vhs" }, vinylKey { "vinyl" }, cloudKey { "cloud" };
    std::array<plumo::ui::Key*, 4> grainKeys { &tapeKey, &vhsKey, &vinylKey, &cloudKey }; // by grain type
    plumo::ui::Readout readout;
    plumo::ui::PresetMenu presetMenu;
    plumo::ui::SettingsPanel settingsPanel;
    plumo::ui::ContextMenu parameterMenu;
    plumo::ui::ValueField valueField;
    juce::Component* menuTarget = nullptr; // the control whose own menu is open
    juce::Component* editing = nullptr;    // the control whose value is being typed
    plumo::ui::FocusRing focusRing;
    bool focusFromKeyboard = false; // the last focus move was the keyboard's, not the mouse's
    // Set first thing in the destructor: while the children go, the framework moves the
    // focus away from each one it removes and asks the traversers, which must not name
    // children that are already gone.
    bool closing = false;
    plumo::ui::EdgeGrip rightGrip, bottomGrip, cornerGrip;
    std::unique_ptr<juce::ParameterAttachment> presetWatch, grainTypeWatch;
    juce::Image background; // the window's backdrop at its pixel size, rebuilt on resize
    juce::String hint;      // the hint line; empty shows the preset family's description
    float scale = 1.0f;     // of the design in the current window
    bool ready = false;     // resized does nothing until the size limits are in force
    double lastFrameTime = 0.0; // seconds, of the last frame taken
    bool perfEnabled = false;   // PLUMO_PERF is exactly "1"
    int perfFrames = 0;
    float perfSeconds = 0.0f;
    float perfWorstGap = 0.0f;
    WindowVisibility visibility; // covered or unmapped windows, which the framework does not report
    juce::VBlankAttachment vblank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumoEditor)
};
