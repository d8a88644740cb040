/*
 * Builds the plug-in window, keeps its controls in step with the processor's parameters and drives
 * its animation. The controls sit on a canvas with fixed design coordinates, and one scale factor,
 * worked out on a resize, fits that canvas to the window. Parameter changes come back through
 * attachments that refresh the preset button, the grain keys and the captions painted on the
 * canvas. Display callbacks pass a visibility check and a rate limit before they move the field
 * and the readout, look for an update answer and feed the optional frame-time log. Pop-ups, focus
 * ring and hint line share state on the message thread, and a closing flag cuts off focus handling
 * during destruction.
 */
#include "editor/PlumoEditor.h"

#include "core/PlumoProcessor.h"
#include "core/Presets.h"
#include "core/Settings.h"
#include "editor/BackdropCache.h"
#include "editor/PerfLog.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Grain.h"
#include "ui/Palette.h"
#include "ui/Popup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr double kShortestFrame = 0.013; // a faster display is thinned to about 77 frames a second
constexpr float kAspect = 1.484375f;     // 760 / 512, kept by every resize
// Frame times are added up until they reach this many seconds; then one log line is written and
// the counting starts again.
constexpr float kPerfWindowSeconds = 2.0f;

// These rectangles are x, y, width and height in the canvas's unscaled design units, so a resize
// never changes them.
const juce::Rectangle<int> kTitleArea { 24, 13, 140, 38 };
const juce::Rectangle<int> kMakerArea { 24, 478, 712, 24 };
const juce::Rectangle<int> kHintArea { 24, 478, 652, 24 }; // ends short of the maker's name
// Spans the whole width at the height of the two text areas above, so one repaint of it renews
// both the hint and the maker's name.
const juce::Rectangle<int> kHintStrip { 0, 478, 760, 24 };
// Encloses the grain knob and its four keys. It ends at y 474, exactly where the knob's caption
// ends: knob bottom 432, plus a gap of 2, plus 40 of caption.
const juce::Rectangle<float> kGrainWell { 508.0f, 308.0f, 228.0f, 166.0f };

// A whole number with its sign; zero and negative values carry no plus.
juce::String signedNumber (int m)
{
    return m > 0 ? "+" + juce::String (m) : juce::String (m);
}

// One row of the constructor's knob table. It refers to a knob that the editor owns, so the table
// itself can be a short-lived local.
struct KnobSetting
{
    plumo::ui::Knob& knob;
    const char* parameterId;
    // In the slider's own value units, not the host's 0 to 1 form.
    double resetValue;
};
} // namespace

// The slider attachments are made in the initialiser list, so the knobs already have their range
// and value when the body runs. The updater may be null, and the code that uses it checks for
// that. Until `ready` is set near the end, resized() does nothing, because the children have no
// final layout yet.
PlumoEditor::PlumoEditor (PlumoProcessor& p, std::shared_ptr<plumo::upd::Updater> sharedUpdater)
    : juce::AudioProcessorEditor (p),
      processor (p),
      field (p),
      airAttachment (std::make_unique<SliderAttachment> (p.parameters, "air", airKnob)),
      toneAttachment (std::make_unique<SliderAttachment> (p.parameters, "tone", toneKnob)),
      grainAttachment (std::make_unique<SliderAttachment> (p.parameters, "grain", grainKnob)),
      rangeAttachment (std::make_unique<SliderAttachment> (p.parameters, "range", rangeKnob)),
      crunchAttachment (std::make_unique<SliderAttachment> (p.parameters, "crunch", crunchKnob)),
      updater (std::move (sharedUpdater)),
      readout (p),
      rightGrip (*this, 0),
      bottomGrip (*this, 1),
      cornerGrip (*this, 2),
#if JUCE_MAJOR_VERSION >= 8
      vblank (this, [this] (double timestamp) { frameCallback (timestamp); })
#else
      vblank (this, [this] { frameCallback (juce::Time::getMillisecondCounterHiRes() * 0.001); })
#endif
{
    // An unknown parameter id gives null; the key then simply stays without an attachment.
    if (auto* listen = p.parameters.getParameter ("listen"))
        listenAttachment = std::make_unique<juce::ButtonParameterAttachment> (*listen, listenKey, p.parameters.undoManager);

    // The destructor takes this pointer away again, as a component must not keep a look-and-feel
    // that is being destroyed.
    setLookAndFeel (&look);
    // Read once per window: changing the variable later has no effect on an editor that is already
    // open. An unset variable arrives as null, which the helper accepts.
    perfEnabled = perfLoggingRequested (std::getenv ("PLUMO_PERF"));

    // The controls become children of the canvas rather than of the editor, so the single
    // transform set in resized() scales their drawing and their mouse positions together.
    addAndMakeVisible (canvas);
    canvas.onPaint = [this] (juce::Graphics& g) { paintCanvas (g); };
    // The canvas itself lets clicks through while its children still take theirs. A press on bare
    // canvas therefore reaches the editor as its own event, which mouseDown() relies on to find
    // the value texts.
    canvas.setInterceptsMouseClicks (false, true);
    // The design keeps what it drew over the backdrop at the window's pixel size and redraws
    // only what asked to be repainted: with the sound playing, the field, not the knobs.
    canvas.setCachedComponentImage (new BackdropCache (canvas, background));

    const KnobSetting knobs[] = { { airKnob, "air", 0.5 },
                               { toneKnob, "tone", 0.0 },
                               { grainKnob, "grain", 0.35 },
                               { rangeKnob, "range", 0.5 },
                               { crunchKnob, "crunch", 0.0 } };
    for (const auto& setting : knobs)
    {
        // This names the editor's member, not the table row, so the lambdas below that capture it
        // stay valid after the table has gone out of scope.
        auto& knob = setting.knob;
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // Angles run clockwise from the top. 1.25 pi is 225 degrees, lower left, and 2.75 pi is
        // 495, the same as 135, lower right. The sweep is 270 degrees and the middle value, at 2
        // pi, points straight up.
        knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
        knob.setMouseDragSensitivity (220);
        // The number under a knob is painted by the canvas, not by the knob, so without this
        // repaint it would keep showing the old value.
        knob.onValueChange = [this, &knob] { canvas.repaint (captionArea (knob)); };
        knob.getProperties().set ("parameter", setting.parameterId);
        knob.onMenu = [this, &knob] (juce::Point<float> at) { showParameterMenu (knob, at); };
        canvas.addAndMakeVisible (knob);
    }
    // The slider attachments have already set a double-click value from the parameter's default;
    // setting it here, after them, makes the table's value the one that counts.
    for (const auto& setting : knobs)
        setting.knob.setDoubleClickReturnValue (true, setting.resetValue);
    toneKnob.getProperties().set ("bipolar", true);
    rangeKnob.getProperties().set ("bipolar", true);
    rangeKnob.getProperties().set ("captionLeft", true);
    for (auto* small : { &rangeKnob, &crunchKnob })
    {
        // captionArea() reads this mark to put the caption beside the knob instead of below it.
        // The marked knobs must be the ones paintCanvas() hands to drawSmallCaption(), or the text
        // and its repaint area would not match the layout.
        small->getProperties().set ("small", true);
        small->setMouseDragSensitivity (180);
    }

    listenKey.setClickingTogglesState (true);
    listenKey.getProperties().set ("parameter", "listen");
    for (auto* key : { &listenKey, &tapeKey, &vhsKey, &vinylKey, &cloudKey })
    {
        // The four grain keys stand for the values of one parameter, so they share its id; the
        // listen key already has its own.
        if (key != &listenKey)
            key->getProperties().set ("parameter", "grainType");
        key->onMenu = [this, key] (juce::Point<float> at) { showParameterMenu (*key, at); };
    }

    for (juce::Component* c : std::initializer_list<juce::Component*> { &field, &prevButton, &nextButton, &presetButton,
                                                                         &gearButton, &listenKey, &readout })
        canvas.addAndMakeVisible (c);
    // Added without being made visible: these appear only when something calls for them.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &focusRing, &updateChip, &presetMenu,
                                                                         &settingsPanel, &parameterMenu, &valueField })
        canvas.addChildComponent (c);

    updateChip.onClick = [this] { openDownloadPage(); };
    prevButton.onClick = [this] { pickPreset (currentPresetIndex() - 1); };
    nextButton.onClick = [this] { pickPreset (currentPresetIndex() + 1); };
    presetButton.onClick = [this] { togglePresetMenu(); };
    presetMenu.onPick = [this] (int index) { pickPreset (index); };
    // Runs after the list has been hidden, whichever way it was closed, so the button's open look
    // and the focus are put right in this one place.
    presetMenu.onClose = [this] {
        if (presetButton.open)
        {
            presetButton.open = false;
            presetButton.repaint();
        }
        returnFocusTo (presetButton);
    };
    gearButton.onClick = [this] { toggleSettingsPanel(); };
    settingsPanel.onPick = [this] (float s) {
        // setSize() inside this call runs resized() before it returns, so `scale` is already the
        // new value when it is saved below.
        setScale (s);
        saveUiScale (scale); // what the resize gave, which the host may have constrained
    };
    settingsPanel.onClose = [this] {
        if (gearButton.active)
        {
            gearButton.active = false;
            gearButton.repaint();
        }
        returnFocusTo (gearButton);
    };

    parameterMenu.onPick = [this] (int item) { pickFromParameterMenu (item); };
    parameterMenu.onClose = [this] {
        // The target is cleared before the focus moves, so a second close in the meantime finds
        // null and does nothing.
        if (auto* control = std::exchange (menuTarget, nullptr))
            returnFocusTo (*control);
    };
    valueField.onReturnKey = [this] { applyValueField(); };
    valueField.onEscapeKey = [this] { closeValueField(); };
    valueField.onFocusLost = [this] { closeValueField(); };

    static const char* const grainTips[] = {
        "tape: a slow comb sweeps through the air with the wow, the level flutters, tape saturation",
        "vhs: a 50 Hz head buzz chops the air, dropouts, a jittering comb, a narrow resonant band",
        "vinyl: crackle with a body, pops, surface noise turning at 33 rpm, clean air underneath",
        "cloud: granular. the air is cut into grains and replayed with gaps: lower, higher, backwards",
    };
    // The index k ties together the tip, the key and the parameter value: the same order has to
    // hold in the tips, in grainKeys and in the names used by grainCaption(). It is captured by
    // value because the loop variable ends with the loop.
    for (int k = 0; k < 4; ++k)
    {
        canvas.addAndMakeVisible (*grainKeys[(size_t) k]);
        setTip (*grainKeys[(size_t) k], grainTips[k]);
        grainKeys[(size_t) k]->onClick = [this, k] { setGrainType (k); };
    }

    setTip (airKnob, "air: how much air is put on the sound. double-click to reset");
    setTip (toneKnob, "tone: moves the air down or up the spectrum, an octave each way. double-click to reset");
    setTip (grainKnob, "grain: how far the grain type works on the air. 0 is clean. double-click to reset");
    setTip (rangeKnob, "range: the air's band narrower or wider, up to half the spectrum. double-click to reset");
    setTip (crunchKnob, "sub crunch: the air chopped by every cycle of the sub note under it. bass only: chords are left alone");
    setTip (presetButton, "presets: click for the list");
    setTip (prevButton, "previous preset");
    setTip (nextButton, "next preset");
    setTip (gearButton, "settings: the size of this window");
    setTip (listenKey, "listen: hear only what plumo adds");
    setTip (field, "the sound (matte) and the air on it (light). drag left or right to move the air. double-click to reset");
    setTip (readout, "level of the added layer, and the sub note that sub crunch locks to");

    // The watch reports later changes only, wherever they come from, including host automation.
    // The first state is therefore fetched by the direct refreshPreset() call below, which
    // refreshes the grain keys as well.
    if (auto* preset = p.parameters.getParameter ("preset"))
        presetWatch = std::make_unique<juce::ParameterAttachment> (*preset, [this] (float) { refreshPreset(); });
    if (auto* grainType = p.parameters.getParameter ("grainType"))
        grainTypeWatch = std::make_unique<juce::ParameterAttachment> (*grainType, [this] (float) { refreshGrainKeys(); });

    refreshPreset();

    canvas.setBounds (0, 0, designWidth, designHeight);
    presetButton.setBounds (230, 14, 300, 36);
    // Placed from the preset button so that both arrows keep a gap of 4: this one spans 192 to 226
    // before the button's 230, and the next one starts at 534 after its 530.
    prevButton.setBounds (presetButton.getX() - 38, 14, 34, 36);
    nextButton.setBounds (presetButton.getRight() + 4, 14, 34, 36);
    gearButton.setBounds (710, 19, 26, 26);
    updateChip.setBounds (gearButton.getX() - 118, 14, 110, 36);
    field.setBounds (24, 62, 712, 238);
    airKnob.setBounds (152, 316, 116, 116);
    rangeKnob.setBounds (345, 305, 46, 46);
    crunchKnob.setBounds (249, 397, 46, 46);
    toneKnob.setBounds (372, 316, 116, 116);
    grainKnob.setBounds (516, 316, 116, 116);
    readout.setBounds (24, 316, 110, 70);
    listenKey.setBounds (24, 406, 110, 26);
    tapeKey.setBounds (644, 316, 84, 26);
    vhsKey.setBounds (644, 346, 84, 26);
    vinylKey.setBounds (644, 376, 84, 26);
    cloudKey.setBounds (644, 406, 84, 26);
    presetMenu.setBounds (canvas.getLocalBounds());
    presetMenu.setListArea ({ 24, 54, 712, 194 });
    settingsPanel.setBounds (canvas.getLocalBounds());
    settingsPanel.box = { 450, 54, 286, 96 };
    parameterMenu.setBounds (canvas.getLocalBounds());

    for (auto* grip : { &rightGrip, &bottomGrip, &cornerGrip })
    {
        // The grips are children of the editor, not of the canvas, so they keep their pixel size
        // at any scale.
        addAndMakeVisible (grip);
        // A width of 1140 over a design width of 760 asks for scale 1.5; setScale() then applies
        // the limits. The settings are written only when the drag ends, not at its steps.
        grip->onResize = [this] (float width) { setScale (width / (float) designWidth); };
        grip->onResizeEnd = [this] { saveUiScale (scale); };
    }
    setTip (cornerGrip, "drag to resize");
    // The grips lie outside the canvas, so the corner's hint is collected from it directly.
    cornerGrip.addMouseListener (this, false);

    // The second argument includes nested children, so enter, exit and press events from any
    // control on the canvas also reach the editor's mouse methods.
    canvas.addMouseListener (this, true);

    describeControls();

    // Tab keeps to the window's own controls, in the order of the layout.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    // The host may resize the window, but the framework's own corner handle is left out because
    // the three grips do that work.
    setResizable (true, false);
    setResizeLimits (designWidth / 2, designHeight / 2, designWidth * 2, designHeight * 2);
    if (auto* sizeRules = getConstrainer())
        sizeRules->setFixedAspectRatio ((double) kAspect);
    // From here on resized() does its work; the resize caused by setting the limits above was
    // ignored.
    ready = true;

    // Setting the limits has already sized the window to the smallest one; when the stored
    // scale asks for exactly that size, no resize follows, so the layout is scaled here.
    const float s = readUiScale (settingsFile());
    // At a stored scale of 1.25 a 760 by 512 design asks for 950 by 640. Local bounds start at 0,
    // 0, so comparing the rectangles compares sizes only.
    const juce::Rectangle<int> wanted (juce::roundToInt ((float) designWidth * s), juce::roundToInt ((float) designHeight * s));
    if (getLocalBounds() == wanted)
        resized();
    else
        setSize (wanted.getWidth(), wanted.getHeight());
}

PlumoEditor::~PlumoEditor()
{
    // The focus leaves while every child is still there; after that, nothing the framework
    // does while the children go may reach one that is already gone.
    if (auto* focused = getCurrentlyFocusedComponent(); focused != nullptr && (focused == this || isParentOf (focused)))
        focused->giveAwayKeyboardFocus();
    // Set after the focus has left, because that step still uses the children. From now on the
    // focus orders come back empty and refreshFocusRing() returns at once.
    closing = true;
    cornerGrip.removeMouseListener (this);
    canvas.removeMouseListener (this);
    setLookAndFeel (nullptr);
}

//==============================================================================
void PlumoEditor::paint (juce::Graphics& g)
{
    // The design draws the backdrop under itself; only what lies outside it (a host may
    // force another shape) is drawn here.
    g.excludeClipRegion ({ 0, 0, (int) std::floor ((float) designWidth * scale), (int) std::floor ((float) designHeight * scale) });
    // Usually the canvas fills the window, the clip is empty and nothing is drawn. The excluded
    // size is rounded down, so an edge pixel that the canvas covers only in part still gets its
    // backdrop. The image is invalid after a resize to an empty window.
    if (background.isValid() && ! g.isClipEmpty())
        g.drawImageAt (background, 0, 0);
}

void PlumoEditor::resized()
{
    if (! ready)
        return;

    const int w = getWidth();
    const int h = getHeight();
    // The smaller ratio wins, so the whole design fits. A 900 by 512 window gives the smaller of
    // 1.0 and 1.18, that is 1.0, and the 140 pixels left over on the right are filled by paint().
    scale = juce::jmin ((float) h * (1.0f / (float) designHeight), (float) w / (float) designWidth);
    canvas.setTransform (juce::AffineTransform::scale (scale));

    // The tolerance keeps rounding differences in the scale from repainting the panel.
    if (std::abs (scale - settingsPanel.shownScale) > 0.001f)
    {
        settingsPanel.shownScale = scale;
        settingsPanel.repaint();
    }

    rebuildBackground();
    canvas.repaint(); // drawn again over the new backdrop

    // The two edge strips stop 16 pixels short so that they do not overlap the corner grip.
    rightGrip.setBounds (w - 6, 0, 6, h - 16);
    bottomGrip.setBounds (0, h - 6, w - 16, 6);
    cornerGrip.setBounds (w - 16, h - 16, 16, 16);
}

// Redraws the backdrop at the window's exact pixel size. It must run before the canvas is
// repainted, since the design is drawn over this image.
void PlumoEditor::rebuildBackground()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
    {
        // An image cannot have an empty size; dropping the old one makes the isValid() test in
        // paint() fail until there is a size again.
        background = {};
        return;
    }

    background = juce::Image (juce::Image::RGB, w, h, true, juce::NativeImageType());
    juce::Graphics g (background);
    g.fillAll (plumo::ui::Palette::fieldBack);
    const auto fw = (float) w;
    const auto fh = (float) h;
    // Centres and sizes are fractions of the window, so the glows keep their place relative to it
    // at any size.
    plumo::ui::drawGlow (g, { 0.16f * fw, 0.10f * fh }, 0.5f * fw, plumo::ui::Palette::mint, 0.05f);
    plumo::ui::drawGlow (g, { 0.90f * fw, 0.86f * fh }, 0.55f * fw, plumo::ui::Palette::lavender, 0.06f);
    plumo::ui::tileImage (g, plumo::ui::grainImage (256, 24301, 0.11f), { 0, 0, w, h }, 1.0f);
}

// Only asks for a size. `scale` itself is set by resized(), from the size the window really got,
// so it can differ from s by rounding or by a host's limits.
void PlumoEditor::setScale (float s)
{
    s = juce::jlimit (minUiScale, maxUiScale, s);
    setSize (juce::roundToInt ((float) designWidth * s), juce::roundToInt ((float) designHeight * s));
}

//==============================================================================
int PlumoEditor::currentPresetIndex() const
{
    const int last = (int) getPresets().size() - 1;
    const auto* preset = processor.parameters.getParameter ("preset");
    if (preset == nullptr)
        return 0;
    // The parameter holds 0 to 1; it is converted back to its own range, rounded to a whole index
    // and clamped to the list, so the callers can index the presets directly. The list must hold
    // at least one preset.
    return juce::jlimit (0, last, juce::roundToInt (preset->convertFrom0to1 (preset->getValue())));
}

void PlumoEditor::pickPreset (int index)
{
    processor.selectPreset (index);
    // Hosts that show the current program follow a choice made in the window too.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

void PlumoEditor::togglePresetMenu()
{
    // Only one of the two panels is open at a time; toggleSettingsPanel() does the same in the
    // other direction.
    if (settingsPanel.isVisible())
        closeSettingsPanel();

    if (presetMenu.isVisible())
    {
        closePresetMenu();
        return;
    }

    // The mark is brought up to date before the list is shown, and any row highlighted last time
    // is forgotten.
    presetMenu.current = currentPresetIndex();
    presetMenu.hover = -1;
    presetMenu.setVisible (true);
    presetMenu.toFront (false);
    presetMenu.repaint();
    // The focus moves only when the button already had it, so opening the list with the mouse does
    // not take the keyboard from the host.
    if (presetButton.hasKeyboardFocus (false))
        presetMenu.grabKeyboardFocus(); // its arrows and Return work from the keyboard
    if (! presetButton.open)
    {
        presetButton.open = true;
        presetButton.repaint();
    }
}

void PlumoEditor::toggleSettingsPanel()
{
    if (presetMenu.isVisible())
        closePresetMenu();

    if (! settingsPanel.isVisible())
    {
        settingsPanel.hover = -1;
        settingsPanel.setVisible (true);
        settingsPanel.toFront (false);
        settingsPanel.repaint();
        if (gearButton.hasKeyboardFocus (false))
            settingsPanel.grabKeyboardFocus();
        if (! gearButton.active)
        {
            gearButton.active = true;
            gearButton.repaint();
        }
        return;
    }

    closeSettingsPanel();
}

void PlumoEditor::closePresetMenu()
{
    presetMenu.setVisible (false);
    // Calling an empty std::function throws, hence the test. The list is hidden first, so the
    // callback sees it closed.
    if (presetMenu.onClose)
        presetMenu.onClose();
}

void PlumoEditor::closeSettingsPanel()
{
    settingsPanel.setVisible (false);
    if (settingsPanel.onClose)
        settingsPanel.onClose();
}

void PlumoEditor::setGrainType (int k)
{
    // Only the parameter is set here. The keys light up when the grain type watch calls
    // refreshGrainKeys(), so a click and a change from the host take the same path.
    if (auto* param = processor.parameters.getParameter ("grainType"))
        setAsOneGesture (*param, param->convertTo0to1 ((float) k));
}

//==============================================================================
std::vector<juce::Component*> PlumoEditor::keyboardOrder()
{
    if (closing)
        return {};
    // The first and last entries matter to keyPressed(): with no control focused, Tab starts at
    // the previous-preset button and Shift+Tab at the cloud key.
    return { &prevButton, &presetButton, &nextButton, &updateChip, &gearButton, &listenKey, &airKnob,
             &crunchKnob, &rangeKnob, &toneKnob, &grainKnob, &tapeKey, &vhsKey, &vinylKey, &cloudKey };
}

std::unique_ptr<juce::ComponentTraverser> PlumoEditor::createFocusTraverser()
{
    // This wider order also holds the pop-ups, the value field, the sound field and the readout,
    // which the Tab order leaves out. The list is built anew when asked for, so `closing` is seen
    // as it is at that moment.
    return std::make_unique<plumo::ui::FixedFocusOrder> ([this] {
        if (closing)
            return std::vector<juce::Component*>();
        return std::vector<juce::Component*> { &presetMenu, &settingsPanel, &parameterMenu, &valueField, &prevButton,
                                               &presetButton, &nextButton, &updateChip, &gearButton, &field, &readout,
                                               &listenKey, &airKnob, &crunchKnob, &rangeKnob, &toneKnob, &grainKnob,
                                               &tapeKey, &vhsKey, &vinylKey, &cloudKey };
    });
}

std::unique_ptr<juce::ComponentTraverser> PlumoEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<plumo::ui::FixedFocusOrder> ([this] { return keyboardOrder(); });
}

void PlumoEditor::refreshFocusRing()
{
    if (closing)
        return;
    auto* focused = getCurrentlyFocusedComponent();
    const auto order = keyboardOrder();
    const bool inOrder = std::find (order.begin(), order.end(), focused) != order.end();
    // The ring shows only if the latest input was a Tab press rather than a mouse press, and only
    // around a control in the Tab order.
    auto* target = focusFromKeyboard && inOrder ? focused : nullptr;
    if (target != focusRing.getTarget() || (target != nullptr && ! focusRing.isVisible()))
        focusRing.showAround (target);
}

void PlumoEditor::returnFocusTo (juce::Component& control)
{
    auto* focused = getCurrentlyFocusedComponent();
    // Focus is handed back only if it is still inside this window; otherwise closing a pop-up
    // would pull the keyboard away from the host. A component that is not showing cannot take the
    // focus.
    if (focused != nullptr && (focused == this || isParentOf (focused)) && control.isShowing())
        control.grabKeyboardFocus();
    refreshFocusRing();
}

void PlumoEditor::focusOfChildComponentChanged (FocusChangeType)
{
    refreshFocusRing();
}

bool PlumoEditor::closePopUps()
{
    // Read before the closing below, which hides them. keyPressed() returns this for Escape, so
    // with nothing open the key goes on to the host.
    const bool open = parameterMenu.isVisible() || presetMenu.isVisible() || settingsPanel.isVisible();
    plumo::ui::closePopUp (parameterMenu, parameterMenu.onClose);
    plumo::ui::closePopUp (presetMenu, presetMenu.onClose);
    plumo::ui::closePopUp (settingsPanel, settingsPanel.onClose);
    return open;
}

bool PlumoEditor::keyPressed (const juce::KeyPress& key)
{
    // Only keys that arrive here unused by the focused control: Tab, Escape, and the open
    // preset list's or settings panel's keys. Everything else, Space above all, goes on to
    // the host.
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::tabKey && ! (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown()))
    {
        // Closed first because closing can return the focus to the control that opened the pop-up,
        // and the step to the next control then starts from there.
        closePopUps();
        focusFromKeyboard = true;
        auto* focused = getCurrentlyFocusedComponent();
        if (focused != nullptr && isParentOf (focused))
            focused->moveKeyboardFocusToSibling (! mods.isShiftDown());
        else
        {
            const auto order = keyboardOrder();
            (mods.isShiftDown() ? order.back() : order.front())->grabKeyboardFocus();
        }
        refreshFocusRing();
        return true;
    }
    if (code == juce::KeyPress::escapeKey)
        return closePopUps();
    if (presetMenu.isVisible())
        return presetMenu.keyPressed (key);
    if (settingsPanel.isVisible())
        return settingsPanel.keyPressed (key);
    return false;
}

//==============================================================================
void PlumoEditor::frameCallback (double t)
{
    // The display calls back also while nobody can see the window (on Linux from a timer
    // at the display's rate, whatever the window's state): a window that is hidden, inside
    // a hidden host window, minimised, fully covered by other windows or unmapped (on
    // another workspace) neither analyses nor asks for paints. Without a peer the frames
    // come from a caller of its own (an offline render), which wants them.
    if (auto* peer = getPeer())
    {
        visibility.follow (peer->getNativeHandle());
        if (! isShowing() || ! visibility.canBeSeen (t))
        {
            // The first frame seen again steps one display frame, as a newly opened
            // window's does, not the whole time nobody looked.
            lastFrameTime = 0.0;
            return;
        }
    }

    float dt = 1.0f / 60.0f;
    if (lastFrameTime > 0.0)
    {
        // A skipped frame leaves lastFrameTime alone, so the gaps add up. At 120 Hz the first
        // callback, after 8.3 ms, is dropped and the second, after 16.7 ms, passes: 60 frames a
        // second. At 144 Hz two steps make 13.9 ms, which gives 72. At 60 Hz none is dropped.
        if (t - lastFrameTime < kShortestFrame)
            return;
        dt = (float) (t - lastFrameTime);
    }
    lastFrameTime = t;
    frameTick (dt);
}

void PlumoEditor::frameTick (float dt)
{
    field.tick (dt);
    readout.tick (dt);

    // A new answer from the update check, read once per change of its generation.
    if (updater != nullptr)
    {
        const int generation = updater->generation.load();
        if (generation != lastUpdateGeneration)
        {
            // Noted before the result is read: if another answer arrives in between, the number
            // differs again at the next frame and the result is read once more.
            lastUpdateGeneration = generation;
            const auto result = updater->getResult();
            updateChip.setButtonText ("update " + result.version);
            updateChip.setVisible (result.updateAvailable);
            setTip (updateChip, "plumo " + result.version + " is out: click to download it");
        }
    }

    if (perfEnabled)
        logFrame (dt);
}

juce::String PlumoEditor::downloadAddress (const plumo::upd::Updater::Result& result)
{
    // Only a secure page from the release document is opened; anything else goes to ours.
    return result.url.startsWith ("https://") ? result.url : juce::String (PLUMO_PRODUCT_PAGE);
}

juce::String PlumoEditor::downloadPageAddress() const
{
    // Without an updater there is no answer to take an address from, so the product page is used.
    return updater != nullptr ? downloadAddress (updater->getResult()) : juce::String (PLUMO_PRODUCT_PAGE);
}

void PlumoEditor::openDownloadPage()
{
    juce::URL (downloadPageAddress()).launchInDefaultBrowser();
}

void PlumoEditor::refreshPreset()
{
    const int i = currentPresetIndex();
    const auto& preset = getPresets()[(size_t) i];
    presetButton.familyText = juce::String (preset.family);
    presetButton.nameText = juce::String (preset.name);
    presetButton.repaint();

    // Keeps an open list's mark on the current preset when the host changes it; an unchanged index
    // costs no repaint.
    if (presetMenu.current != i)
    {
        presetMenu.current = i;
        presetMenu.repaint();
    }

    refreshGrainKeys();
    repaintHintStrip(); // the family's description may have changed
}

void PlumoEditor::refreshGrainKeys()
{
    const int g = processor.getGrainType();
    for (int k = 0; k < 4; ++k)
    {
        auto& key = *grainKeys[(size_t) k];
        // Only keys whose state changes are repainted, at most the old one and the new one.
        if (key.lit != (g == k))
        {
            key.lit = (g == k);
            key.repaint();
        }
    }
    // The grain caption also names the type, so it has to be redrawn although the knob has not
    // moved.
    canvas.repaint (captionArea (grainKnob));
}

//==============================================================================
juce::Rectangle<int> PlumoEditor::captionArea (const juce::Slider& k)
{
    const auto& props = k.getProperties();
    if (props.contains ("small"))
    {
        // The sub crunch knob ends at 295, so its caption spans 296 to 364. The range knob starts
        // at 345, so its caption spans 276 to 344, on the left.
        const int x = props.contains ("captionLeft") ? k.getX() - 69 : k.getRight() + 1;
        return { x, k.getY() + 4, 68, k.getHeight() - 8 };
    }
    // For the air knob, at 152, 316 and 116 square, this gives x 132, y 434, 156 wide and 40 high.
    // It is wider than the knob to leave room for longer text.
    return { k.getX() - 20, k.getBottom() + 2, k.getWidth() + 40, 40 };
}

juce::String PlumoEditor::toneCaption (double v)
{
    // 0.25 becomes "+25" and -0.25 becomes "-25". The sign is chosen after rounding, so 0.004
    // shows a plain "0".
    return signedNumber (juce::roundToInt (v * 100.0));
}

juce::String PlumoEditor::rangeCaption (double v)
{
    // The middle of the range reads as zero: 0.5 gives "0", 0.75 gives "+50" and 0 gives "-100".
    return signedNumber (juce::roundToInt ((v - 0.5) * 200.0));
}

juce::String PlumoEditor::grainCaption (double v, int grainType)
{
    static const char* const names[] = { "tape", "vhs", "vinyl", "cloud" };
    // 0.35 with type 2 gives "35  vinyl". The clamp keeps the array access in bounds: type 7 would
    // read "cloud".
    return juce::String (juce::roundToInt (v * 100.0)) + "  " + names[juce::jlimit (0, 3, grainType)];
}

void PlumoEditor::paintCanvas (juce::Graphics& g)
{
    // The field repaints itself many times a second; nothing of this layer lies under it.
    if (field.getBounds().contains (g.getClipBounds()))
        return;

    using plumo::ui::Palette;
    g.setColour (Palette::text);
    g.setFont (plumo::ui::fontFrom (plumo::ui::sharedFonts()->display, 28.0f));
    g.drawText ("plumo", kTitleArea, juce::Justification::centredLeft, false);

    plumo::ui::drawSoftWell (g, kGrainWell, 4.0f);

    drawKnobCaption (g, airKnob, "air", juce::String (juce::roundToInt (airKnob.getValue() * 100.0)));
    drawKnobCaption (g, toneKnob, "tone", toneCaption (toneKnob.getValue()));
    drawKnobCaption (g, grainKnob, "grain", grainCaption (grainKnob.getValue(), processor.getGrainType()));
    drawSmallCaption (g, rangeKnob, "range", rangeCaption (rangeKnob.getValue()));
    drawSmallCaption (g, crunchKnob, "sub crunch", juce::String (juce::roundToInt (crunchKnob.getValue() * 100.0)));

    g.setColour (Palette::textDim);
    g.setFont (plumo::ui::narrowFont (15.0f));
    g.drawText ("zintu", kMakerArea, juce::Justification::centredRight, false);
    // While no tip is shown, the line describes the current preset's family. Text too long for the
    // area is cut with an ellipsis instead of running into the maker's name.
    const auto line = hint.isNotEmpty() ? hint
                                        : juce::String (familyDescription (getPresets()[(size_t) currentPresetIndex()].family));
    g.drawText (line, kHintArea, juce::Justification::centredLeft, true);
}

void PlumoEditor::drawKnobCaption (juce::Graphics& g, juce::Slider& knob, const juce::String& name, const juce::String& value)
{
    const auto r = captionArea (knob);
    // A turning knob repaints only its own caption, so the others are skipped here. The name takes
    // 22 of the 40 units and the value the remaining 18.
    if (! g.getClipBounds().intersects (r))
        return;
    g.setFont (plumo::ui::narrowFont (18.0f));
    g.setColour (plumo::ui::Palette::text);
    g.drawText (name, r.getX(), r.getY(), r.getWidth(), 22, juce::Justification::centred, false);
    g.setFont (plumo::ui::monoFont (13.0f));
    g.setColour (plumo::ui::Palette::textDim);
    g.drawText (value, r.getX(), r.getY() + 22, r.getWidth(), 18, juce::Justification::centred, false);
}

void PlumoEditor::drawSmallCaption (juce::Graphics& g, juce::Slider& knob, const juce::String& name, const juce::String& value)
{
    const auto r = captionArea (knob);
    if (! g.getClipBounds().intersects (r))
        return;
    const bool left = knob.getProperties().contains ("captionLeft");
    // A height of 38 gives 19: the name sits at the bottom of the upper half and the value at the
    // top of the 18 units below, so they meet in the middle beside the knob. The jmax calls keep
    // the heights from going negative on a very low knob.
    const int half = r.getHeight() / 2;
    g.setFont (plumo::ui::narrowFont (14.0f));
    g.setColour (plumo::ui::Palette::text.withAlpha ((juce::uint8) 217));
    g.drawText (name, r.getX(), r.getY(), r.getWidth(), juce::jmax (half, 0),
                left ? juce::Justification::bottomRight : juce::Justification::bottomLeft, false);
    g.setFont (plumo::ui::monoFont (11.0f));
    g.setColour (plumo::ui::Palette::textDim);
    g.drawText (value, r.getX(), r.getY() + half + 1, r.getWidth(), juce::jmax (r.getHeight() - half - 1, 0),
                left ? juce::Justification::topRight : juce::Justification::topLeft, false);
}

//==============================================================================
void PlumoEditor::setTip (juce::Component& c, const juce::String& text)
{
    // Kept as a property on the component, where mouseEnter() looks for it, so any component can
    // have a hint.
    c.getProperties().set ("tip", text);
}

void PlumoEditor::setHint (const juce::String& text)
{
    if (text == hint)
        return;
    hint = text;
    repaintHintStrip();
}

void PlumoEditor::repaintHintStrip()
{
    const auto strip = kHintStrip.getIntersection (canvas.getLocalBounds());
    if (! strip.isEmpty())
        canvas.repaint (strip);
}

void PlumoEditor::mouseEnter (const juce::MouseEvent& e)
{
    // Climbs from the component under the mouse, so a child without a tip shows its parent's. The
    // corner grip lies outside the canvas but is found on the first step, as it has its own tip.
    for (auto* c = e.eventComponent; c != nullptr && c != &canvas; c = c->getParentComponent())
    {
        if (c->getProperties().contains ("tip"))
        {
            setHint (c->getProperties()["tip"].toString());
            return;
        }
    }
}

void PlumoEditor::mouseExit (const juce::MouseEvent&)
{
    // An empty hint brings the family description back to the line.
    setHint ({});
}

void PlumoEditor::mouseDown (const juce::MouseEvent& e)
{
    // A mouse press ends keyboard use, so the ring disappears until Tab is pressed again.
    focusFromKeyboard = false;
    refreshFocusRing();

    // Presses anywhere in the window arrive here: the editor listens to the whole canvas.
    // The own menu's "enter value" opens the field with the very press that reaches here.
    const bool inField = e.eventComponent == &valueField || valueField.isParentOf (e.eventComponent);
    if (! inField && e.eventComponent != &parameterMenu)
        closeValueField();

    // Only a press on bare canvas or backdrop has the editor itself as its component; presses on
    // controls stop here.
    if (e.eventComponent != this || ! e.mods.isLeftButtonDown())
        return;
    // Window pixels are turned into design units: at scale 1.25 a press at 250, 575 becomes 200,
    // 460, which can be compared with the caption areas.
    const auto design = canvas.getLocalPoint (this, e.position);
    for (auto* knob : knobList())
        if (valueTextArea (*knob).toFloat().contains (design))
            openValueField (*knob);
}

const char* PlumoEditor::familyDescription (const std::string& family)
{
    static const std::pair<const char*, const char*> descriptions[] = {
        { "air", "air: bright pressurised hiss, straight onto the sound" },
        { "breath", "breath: two wide formants and a slow swell, like air through a mouth" },
        { "flute", "flute: the top of a flute, breath in a tube, a chiff on each note" },
        { "sand", "sand: thousands of tiny particles a second, moving in dunes" },
        { "waves", "waves: level and brightness swell together, foam at the crest" },
        { "wind", "wind: one band of noise whose place wanders, in gusts" },
        { "chimes", "chimes: glitter above 5 kHz, at random places, so it never becomes a note" },
        { "bloom", "bloom: the sound's own harmonics, blurred into air" },
    };
    // The comparison is exact. An unknown family gives an empty text, and so a blank hint line.
    // The returned pointers refer to string literals and stay valid for good.
    for (const auto& [name, text] : descriptions)
        if (family == name)
            return text;
    return "";
}

//==============================================================================
juce::File PlumoEditor::perfLogFile()
{
    // The name is fixed, so several open editors add their lines to the same file.
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plumo_perf.txt");
}

juce::String PlumoEditor::perfLine (int frames, float seconds, float worstGap, double paintMs, int paintCount, float s)
{
    // 120 frames in 2 seconds, a worst gap of 0.0171 s and 118 paints of 0.85 ms at scale 1.25
    // read "60.0 fps, worst gap 17.1 ms, field paint 0.850 ms x 118, scale 1.25". The seconds must
    // not be zero; logFrame() calls this only once a full window has passed.
    return juce::String ((double) frames / (double) seconds, 1) + " fps, worst gap "
           + juce::String ((double) worstGap * 1000.0, 1) + " ms, field paint " + juce::String (paintMs, 3) + " ms x "
           + juce::String (paintCount) + ", scale " + juce::String ((double) s, 2) + "\n";
}

void PlumoEditor::logFrame (float dt)
{
    ++perfFrames;
    perfSeconds += dt;
    perfWorstGap = juce::jmax (dt, perfWorstGap);
    if (perfSeconds < kPerfWindowSeconds)
        return;

    // Stays zero when the field was not painted in this window, which avoids dividing by a zero
    // count.
    double paintMs = 0.0;
    if (field.paintCount >= 1)
        paintMs = (double) field.paintTicks / (double) juce::Time::getHighResolutionTicksPerSecond() * 1000.0
                  / (double) field.paintCount;

    const auto line = perfLine (perfFrames, perfSeconds, perfWorstGap, paintMs, field.paintCount, scale);
    // The result is not used: a line that cannot be written is lost, and the counters restart all
    // the same.
    appendPerfLine (perfLogFile(), line.removeCharacters ("\r").toStdString());

    perfFrames = 0;
    perfSeconds = 0.0f;
    perfWorstGap = 0.0f;
    // The field's own totals are cleared together with the editor's, so the mean paint time covers
    // the same stretch as the frame rate.
    field.paintTicks = 0;
    field.paintCount = 0;
}
