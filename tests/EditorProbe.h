/*
 * Opens the editor's private state to tests, so that they can send mouse events to one control and
 * read back its bounds, flags and text. The references returned point into the editor passed in:
 * nothing is copied or owned here, and they dangle once that window is closed.
 */
#pragma once

#include "editor/PlumoEditor.h"

// The window's private children, for the tests only.
struct EditorProbe
{
    static juce::Component& canvas (PlumoEditor& e) { return e.canvas; }
    static plumo::ui::PlumoField& field (PlumoEditor& e) { return e.field; }
    static plumo::ui::Knob& knob (PlumoEditor& e, const juce::String& name)
    {
        if (name == "air") return e.airKnob;
        if (name == "tone") return e.toneKnob;
        if (name == "grain") return e.grainKnob;
        if (name == "range") return e.rangeKnob;
        // Names other than the four above land here, so a caller has to spell those exactly.
        return e.crunchKnob;
    }
    static plumo::ui::Chevron& prev (PlumoEditor& e) { return e.prevButton; }
    static plumo::ui::Chevron& next (PlumoEditor& e) { return e.nextButton; }
    static plumo::ui::PresetButton& presetButton (PlumoEditor& e) { return e.presetButton; }
    static plumo::ui::GearButton& gear (PlumoEditor& e) { return e.gearButton; }
    static plumo::ui::UpdateChip& chip (PlumoEditor& e) { return e.updateChip; }
    static plumo::ui::Key& listenKey (PlumoEditor& e) { return e.listenKey; }
    // No range check: k has to be 0 to 3, one per grain type.
    static plumo::ui::Key& grainKey (PlumoEditor& e, int k) { return *e.grainKeys[(size_t) k]; }
    static plumo::ui::Readout& readout (PlumoEditor& e) { return e.readout; }
    static plumo::ui::PresetMenu& menu (PlumoEditor& e) { return e.presetMenu; }
    static plumo::ui::SettingsPanel& panel (PlumoEditor& e) { return e.settingsPanel; }
    static plumo::ui::EdgeGrip& grip (PlumoEditor& e, int kind)
    {
        // 0 is the right edge, 1 the bottom edge; other values, such as the tests' 2, give the
        // corner.
        return kind == 0 ? e.rightGrip : kind == 1 ? e.bottomGrip : e.cornerGrip;
    }
    static plumo::ui::ContextMenu& parameterMenu (PlumoEditor& e) { return e.parameterMenu; }
    static plumo::ui::ValueField& valueField (PlumoEditor& e) { return e.valueField; }
    static void setHint (PlumoEditor& e, const juce::String& text) { e.setHint (text); }
    static double lastFrameTime (PlumoEditor& e) { return e.lastFrameTime; }
};

