#pragma once

#include "ui/Accessibility.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/GrainBlend.h"
#include "ui/PaintsIntoPicture.h"

#include <array>
#include <atomic>
#include <functional>
#include <vector>

class PlumoProcessor;

namespace plumo::ui
{
// One speck of the grain illustration: top-left corner and speed in pixels, times in
// seconds, brightness 0..1 and its colour as a position on the air ramp.
struct Particle
{
    float x, y, vx, vy, age, life, brightness, w, h, rampPos;
};

// Where the plot sits in a field of the given size: 14 pixels in from the left, top and
// right, with 27 pixels under it for the band marker and the frequency labels.
struct PlotGeometry
{
    static constexpr float inset = 14.0f;

    PlotGeometry (int width, int height);

    // x of frequency f on the logarithmic axis from 60 Hz (left edge) to 20 kHz (right).
    float xOf (float hz) const;
    juce::Rectangle<float> plot() const { return { inset, inset, pw, ph }; }

    float pw, ph, bottom;
};

// The frequency axis: 110 bands, equal on a log scale, from 60 Hz to 20 kHz.
namespace axis
{
constexpr int bands = 110;
constexpr float lowHz = 60.0f;
constexpr float span = 333.33334f; // 20 kHz / 60 Hz
}

// A smooth curve through the 110 band values (0 at the rectangle's bottom, 1 at its top),
// drawn with quadratic segments between the midpoints of neighbouring bands.
juce::Path spectrumCurve (const float* values, juce::Rectangle<float> rect);

// Mint over the left 45 % of the rectangle, then sky and lavender at its right edge.
juce::ColourGradient airGradient (juce::Rectangle<float> rect, float alpha);

// The large central view: the input's spectrum as a matte curve, the added air's as a
// light one, the air band as a marker the user drags to move "tone", particles that show
// the grain type and a moving film grain. Message thread only; reads the processor's and
// its engine's published values without locks and never waits for the audio thread.
class PlumoField : public juce::Component, public PaintsIntoPicture
{
public:
    static constexpr int maxParticles = 600;

    explicit PlumoField (PlumoProcessor& processor);
    ~PlumoField() override;

    // What the window describes the field as to assistive technology.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return describedHandler (*this, juce::AccessibilityRole::image);
    }

    // Once per display frame, with the seconds since the previous call: analyses the scope
    // rings every 22 ms, moves the curves, the band, the emphasis and the particles, and
    // asks for a repaint when something moved (and about 30 times a second otherwise).
    void tick (float dt);

    void paint (juce::Graphics& g) override;
    void paintInto (const juce::Image& picture, float scale) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    // Time spent in paint, in high-resolution ticks, and the paints counted; read and
    // zeroed by the window's frame-time log.
    juce::int64 paintTicks = 0;
    int paintCount = 0;
    // Of those, the paints that drew straight into a picture the parent handed over.
    int paintsIntoPicture = 0;
    // Spectra analysed (both rings count once); for tests and diagnostics.
    juce::int64 analysisCount = 0;

    // ---- Read-only views for tests and diagnostics ----
    using Bands = std::array<float, axis::bands>;
    const Bands& getDryRaw() const { return dryRaw; }
    const Bands& getAirRaw() const { return airRaw; }
    const Bands& getDrySmooth() const { return drySmooth; }
    const Bands& getAirSmooth() const { return airSmooth; }
    float getLevelSmooth() const { return levelSmooth; }
    float getShownLowHz() const { return shownLowHz; }
    float getShownHighHz() const { return shownHighHz; }
    float getEmphasis() const { return emphasis; }
    float getDragStartTone() const { return dragStartTone; }
    float getSpawnCredit() const { return spawnCredit; }
    bool isDragging() const { return dragging; }
    bool isShowingDry() const { return showDry; }
    const std::vector<Particle>& getParticles() const { return particles; }
    const juce::Image& getBackImage() const { return backImage; }
    const juce::Image& getOverlayImage() const { return overlayImage; }
    juce::Point<int> getGrainOffset() const { return { grainOffsetX, grainOffsetY }; }

    // ---- The drawing steps, each through the framework's renderer, at the scale of `g` ----
    // The backdrop and the grain overlay at `physical` pixels (for `scale` pixels per unit);
    // the band wash, both curves and the particles inside the field's border; the
    // frequency labels; the band marker between x positions xLo and xHi.
    void buildBackImage (juce::Rectangle<int> physical, float scale);
    void buildOverlayImage (juce::Rectangle<int> physical, float scale);
    // How an area of the air is filled with its gradient: through `g` itself, or in lanes.
    // The input's area is a copy of an image of its gradient through the area's outline.
    struct AreaFill
    {
        std::function<void (juce::Graphics& g, const juce::Path& area, const juce::ColourGradient& gradient)> gradient;
        std::function<void (juce::Graphics& g, const juce::Path& area, const juce::Image& picture, juce::Rectangle<float> over)> image;
    };
    static const AreaFill fillThroughGraphics;
    void drawPlot (juce::Graphics& g, float xLo, float xHi, const AreaFill& fill = fillThroughGraphics);
    void drawLabels (juce::Graphics& g);
    void drawMarker (juce::Graphics& g, float xLo, float xHi);
    // Where the band marker's ends sit now, clamped to the plot.
    juce::Range<float> markerSpan() const;

protected:
    // `tone` is the parameter the drag changes; without it the mouse does nothing.
    PlumoField (PlumoProcessor& processor, juce::RangedAudioParameter* tone);

private:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;

    // Band values 0..1 (-96 dB to -18 dB) of the newest 2048 samples of `ring` before `w`.
    void analyseBands (const std::atomic<float>* ring, int w, Bands& out);
    void spawnParticles (float dt, const PlotGeometry& geometry);
    void moveParticles (float dt);
    void drawCurves (juce::Graphics& g, const PlotGeometry& geometry, const AreaFill& fill);
    // Lays the film grain over `target`, whose Graphics `g` draws at `scale`.
    void drawGrain (juce::Graphics& g, juce::Image& target, float scale);

    PlumoProcessor& processor;
    juce::RangedAudioParameter* const toneParam;
    const std::atomic<float>* const toneValue;
    const std::atomic<float>* const grainValue;

    std::array<float, fftSize> window {};
    juce::dsp::FFT fft { fftOrder };
    std::array<float, 2 * fftSize> work {};

    Bands dryRaw {}, airRaw {};       // latest analysis, 0..1
    Bands drySmooth {}, airSmooth {}; // what the two curves draw
    float levelSmooth = 0.0f;         // the air's display level, 0..1
    float spawnCredit = 0.0f;         // particles owed, never above 4
    float analysisTimer = 1.0f;       // seconds since the last analysis; 1 forces the first
    float shownLowHz = 2500.0f, shownHighHz = 11000.0f;
    float emphasis = 0.45f;           // the band marker's strength: hover and drag raise it
    float dragStartTone = 0.0f;       // octaves, when the drag began
    bool dragging = false;
    bool activeLastStep = true;
    bool showDry = true;
    float sinceRepaint = 0.0f;
    float paintedLowHz = 0.0f, paintedHighHz = 0.0f;

    std::vector<Particle> particles;
    juce::Random rng { 7 };
    int grainOffsetX = 0, grainOffsetY = 0; // 0..127: the film grain moves every repaint

    juce::Image fieldGrain;
    juce::Image backImage, overlayImage; // at the physical pixel size
    juce::Image dryFillImage;            // the input area's gradient, made with backImage
    juce::Image fieldImage;              // the whole field, drawn here and copied out
    juce::Image handedPicture;           // the parent's picture of the field, while handed over
    float handedScale = 0.0f;
    GrainBlend grainBlend;               // overlayImage, laid out for blending in lanes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumoField)
};
} // namespace plumo::ui
