// The window's ways to a control's parameter besides the mouse on the control itself: its
// menu (the host's or the window's own), the field for typing a value, and what the
// controls tell assistive technology.

#include "editor/PlumoEditor.h"

#include "core/PlumoProcessor.h"

namespace
{
const char* const kResetItem = "reset to default";
// The text holds UTF-8 bytes beyond ASCII, so it must pass through juce::CharPointer_UTF8 on its
// way into a juce::String; the plain char constructor expects ASCII only.
const char* const kEnterValueItem = "enter value\xe2\x80\xa6";
} // namespace

// One complete gesture, so a host records the change as one automation step.
void PlumoEditor::setAsOneGesture (juce::RangedAudioParameter& param, float normalised)
{
    param.beginChangeGesture();
    // The value here is the normalised 0..1 one, so callers holding a plain value convert it with
    // convertTo0to1 first.
    param.setValueNotifyingHost (normalised);
    param.endChangeGesture();
}

// Finds the parameter through the ID stored in the component's "parameter" property. A component
// without that property, or with an ID the processor does not know, gives null, so callers check
// the result.
juce::RangedAudioParameter* PlumoEditor::parameterOf (const juce::Component& control) const
{
    const auto id = control.getProperties()["parameter"].toString();
    return id.isEmpty() ? nullptr : processor.parameters.getParameter (id);
}

std::array<plumo::ui::Knob*, 5> PlumoEditor::knobList()
{
    return { &airKnob, &toneKnob, &grainKnob, &rangeKnob, &crunchKnob };
}

// Offers the host's own menu first and opens the window's menu only when there is no host context
// or it supplies no menu. `at` is in the control's own coordinates.
void PlumoEditor::showParameterMenu (juce::Component& control, juce::Point<float> at)
{
    auto* param = parameterOf (control);
    if (param == nullptr)
        return;
    // Closing comes first because it may give the focus back to the control that was being edited;
    // done later, it could take the focus from the menu opened below.
    closeValueField();

    if (auto* host = getHostContext())
    {
        if (auto menu = host->getContextMenuForParameter (param))
        {
            menu->showNativeMenu (getLocalPoint (&control, at).roundToInt());
            return;
        }
    }

    // The choice arrives later, in pickFromParameterMenu, which learns from this pointer which
    // control it is for. The host's menu never sets it.
    menuTarget = &control;
    juce::StringArray items;
    items.add (kResetItem);
    items.add (juce::String (juce::CharPointer_UTF8 (kEnterValueItem)));
    parameterMenu.open (items, canvas.getLocalPoint (&control, at).roundToInt());
    parameterMenu.grabKeyboardFocus();
}

// `item` counts in the order showParameterMenu added the entries. Only 1 is tested and every other
// value resets, so a further entry needs its own branch here.
void PlumoEditor::pickFromParameterMenu (int item)
{
    // Taking the target out and clearing it together means one opened menu acts at most once.
    auto* control = std::exchange (menuTarget, nullptr);
    if (control == nullptr)
        return;
    if (item == 1)
    {
        // The value field takes the focus itself, so this path leaves without returning it to the
        // control.
        openValueField (*control);
        return;
    }
    if (auto* param = parameterOf (*control))
        setAsOneGesture (*param, param->getDefaultValue());
    returnFocusTo (*control);
}

juce::Rectangle<int> PlumoEditor::valueTextArea (const juce::Slider& knob)
{
    // The value's own line of the caption; a large knob's is cut to the knob's width so
    // that neighbouring captions never share a click.
    const auto r = captionArea (knob);
    if (! knob.getProperties().contains ("small"))
        return { knob.getX(), r.getY() + 22, knob.getWidth(), 18 };
    const int half = r.getHeight() / 2;
    // Starts one pixel below the caption's middle and ends at its bottom edge: a caption 30 high
    // gives an area 16 down and 14 high.
    return { r.getX(), r.getY() + half + 1, r.getWidth(), r.getHeight() - half - 1 };
}

juce::Rectangle<int> PlumoEditor::valueFieldArea (const juce::Component& control)
{
    auto* knob = dynamic_cast<const juce::Slider*> (&control);
    if (knob == nullptr)
        return control.getBounds(); // a key: over the key itself
    const auto r = captionArea (*knob);
    // The field spans 21 to 41 below the caption's top, one pixel more on either side than the
    // value line at 22 to 40 in valueTextArea.
    if (! knob->getProperties().contains ("small"))
        return { r.getCentreX() - 32, r.getY() + 21, 64, 20 };
    const int half = r.getHeight() / 2;
    // With "captionLeft" the field lines up with the caption's right edge: a caption from 10 to 90
    // puts it at 38. Otherwise it starts at the left edge.
    const int x = knob->getProperties().contains ("captionLeft") ? r.getRight() - 52 : r.getX();
    return { x, r.getY() + half, 52, 18 };
}

juce::String PlumoEditor::valueText (juce::Component& control)
{
    // A knob's field starts from the number printed under it; a key's from its parameter's text.
    if (&control == &toneKnob)
        return toneCaption (toneKnob.getValue());
    // The tone and range tests must stay ahead of the general slider case, which would start these
    // knobs from a plain percentage.
    if (&control == &rangeKnob)
        return rangeCaption (rangeKnob.getValue());
    if (auto* knob = dynamic_cast<juce::Slider*> (&control))
        return juce::String (juce::roundToInt (knob->getValue() * 100.0));
    auto* param = parameterOf (control);
    return param != nullptr ? param->getCurrentValueAsText() : juce::String();
}

// Turns typed text into a normalised value, both for the value field and for text set by assistive
// technology. An empty result means that nothing is to be changed.
std::optional<float> PlumoEditor::typedValue (juce::Component& control, const juce::String& text)
{
    auto* param = parameterOf (control);
    if (param == nullptr)
        return std::nullopt;

    if (dynamic_cast<juce::Slider*> (&control) != nullptr)
    {
        const auto number = plumo::ui::ValueField::parseNumber (text);
        if (! number)
            return std::nullopt;
        // The numbers read as the captions print them: range from -100 to +100 around its middle.
        const double value = &control == &rangeKnob ? *number / 200.0 + 0.5 : *number / 100.0;
        // A typed 50 becomes 0.75 on the range knob and 0.5 on any other; -100 on the range knob
        // becomes 0.
        return param->convertTo0to1 ((float) value); // clamped to the range
    }

    // A key takes its parameter's own words ("on", "vhs"); any other text is no value.
    const float normalised = param->getValueForText (text.trim());
    // getValueForText returns a number even for words it does not know, so the number is turned
    // back into text and compared. "VHS" passes for "vhs" because case is ignored.
    if (! param->getText (normalised, 0).equalsIgnoreCase (text.trim()))
        return std::nullopt;
    return normalised;
}

void PlumoEditor::openValueField (juce::Component& control)
{
    if (parameterOf (control) == nullptr)
        return;
    editing = &control;
    valueField.show (valueFieldArea (control), valueText (control));
    valueField.grabKeyboardFocus();
}

void PlumoEditor::applyValueField()
{
    auto* control = editing;
    if (control == nullptr)
        return;
    // The text is read before the field is closed, and the local pointer keeps the control after
    // closing has cleared `editing`. Text that is no value closes the field and changes nothing.
    const auto value = typedValue (*control, valueField.getText());
    closeValueField();
    if (auto* param = parameterOf (*control); param != nullptr && value)
        setAsOneGesture (*param, *value);
}

void PlumoEditor::closeValueField()
{
    // Clearing `editing` before the field is hidden makes a repeated or nested call return at
    // once, so callers need not check whether a field is open.
    auto* control = std::exchange (editing, nullptr);
    if (control == nullptr)
        return;
    // This has to be asked before hiding, since a hidden component loses the focus. If the focus
    // was already elsewhere, it stays there.
    const bool hadFocus = valueField.hasKeyboardFocus (true);
    valueField.setVisible (false);
    if (hadFocus)
        returnFocusTo (*control);
}

// `control` is what gets described, while `knob` supplies the parameter, the number and the menu;
// they differ only for the field. The callbacks keep references to the knob and the editor, so
// both must outlive them.
void PlumoEditor::describeNumber (juce::Component& control, plumo::ui::Knob& knob, const juce::String& title,
                                  const juce::String& valueName)
{
    // A knob, or the field that moves the tone knob's parameter, read as the host shows it.
    plumo::ui::Accessible::Ptr d = new plumo::ui::Accessible();
    d->title = title;
    d->role = juce::AccessibilityRole::slider;
    d->value = [this, &knob, valueName] {
        auto* param = parameterOf (knob);
        return valueName + ": " + (param != nullptr ? param->getCurrentValueAsText() : juce::String());
    };
    // The limits are copied once, so the knob needs its final range before this runs. A range of 0
    // to 1 gives a step of 0.01.
    d->range = { knob.getMinimum(), knob.getMaximum() };
    d->step = 0.01 * d->range.getLength();
    d->number = [&knob] { return knob.getValue(); };
    d->setNumber = [this, &knob] (double v) {
        if (auto* param = parameterOf (knob))
            setAsOneGesture (*param, param->convertTo0to1 ((float) v));
    };
    // Takes the same route as the value field, so the same texts are accepted and others are
    // ignored.
    d->setText = [this, &knob] (const juce::String& text) {
        auto* param = parameterOf (knob);
        if (const auto v = typedValue (knob, text); param != nullptr && v)
            setAsOneGesture (*param, *v);
    };
    d->press = [this, &knob] { openValueField (knob); };
    d->showMenu = [this, &knob] { showParameterMenu (knob, knob.getLocalBounds().getCentre().toFloat()); };
    plumo::ui::describe (control, d);
}

void PlumoEditor::describeControls()
{
    using plumo::ui::Accessible;
    setTitle ("plumo");
    describeNumber (airKnob, airKnob, "air", "air");
    describeNumber (toneKnob, toneKnob, "tone", "tone");
    describeNumber (grainKnob, grainKnob, "grain", "grain");
    describeNumber (rangeKnob, rangeKnob, "range", "range");
    describeNumber (crunchKnob, crunchKnob, "sub crunch", "sub crunch");
    describeNumber (field, toneKnob, "air band", "tone"); // a drag on the field moves the tone

    // Builds a callback that looks the parameter up at each call and so reports its current text.
    // It keeps the bare character pointers, which is why literals are passed.
    const auto parameterText = [this] (const char* id, const char* name) {
        return [this, id, name] {
            auto* param = processor.parameters.getParameter (id);
            return juce::String (name) + ": " + (param != nullptr ? param->getCurrentValueAsText() : juce::String());
        };
    };
    // Returns the description after registering it, so that callers can add a menu or a checked
    // state to that same object.
    const auto describeButton = [&] (juce::Button& button, const juce::String& title, juce::AccessibilityRole role,
                                     std::function<juce::String()> value) {
        Accessible::Ptr d = new Accessible();
        d->title = title;
        d->role = role;
        d->value = std::move (value);
        d->press = [&button] { button.triggerClick(); };
        plumo::ui::describe (button, d);
        return d;
    };
    using Role = juce::AccessibilityRole;
    describeButton (prevButton, "previous preset", Role::button, parameterText ("preset", "preset"));
    auto preset = describeButton (presetButton, "preset", Role::button, parameterText ("preset", "preset"));
    // Asking again while the preset menu is showing does nothing, as the toggle is skipped.
    preset->showMenu = [this] {
        if (! presetMenu.isVisible())
            togglePresetMenu();
    };
    describeButton (nextButton, "next preset", Role::button, parameterText ("preset", "preset"));
    describeButton (gearButton, "settings", Role::button, [this] { return "ui scale: " + settingsPanel.scaleText(); });
    describeButton (updateChip, "update", Role::button, [this] { return updateChip.getButtonText(); });

    auto listen = describeButton (listenKey, "listen", Role::toggleButton, parameterText ("listen", "listen"));
    listen->checked = [this] { return listenKey.getToggleState(); };
    listen->showMenu = [this] { showParameterMenu (listenKey, listenKey.getLocalBounds().getCentre().toFloat()); };
    for (auto* key : grainKeys)
    {
        auto d = describeButton (*key, key->getName(), Role::radioButton, parameterText ("grainType", "grain type"));
        // The grain keys report their `lit` flag, whereas the listen key reports its toggle state.
        // The pointer is captured by value because the loop variable ends with each pass.
        d->checked = [key] { return key->lit; };
        d->showMenu = [this, key] { showParameterMenu (*key, key->getLocalBounds().getCentre().toFloat()); };
    }

    Accessible::Ptr level = new Accessible();
    level->title = "added";
    level->role = Role::staticText;
    // The texts are fetched from the readout at each call, and an empty note is read out as
    // "none".
    level->value = [this] {
        const auto note = readout.getNoteText();
        return "added: " + readout.getLevelText() + ", sub: " + (note.isEmpty() ? juce::String ("none") : note);
    };
    plumo::ui::describe (readout, level);
}
