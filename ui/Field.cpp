/*
 * Shows two live spectra, the dry input and the air, with drifting particles and a marker for the
 * air's band, and lets a horizontal drag change the tone. tick() advances everything that moves:
 * it analyses the engine's scope rings, smooths the results, spawns and moves particles and
 * decides whether to repaint. paint() draws that state over cached pictures. The members the two
 * share have no lock, so both belong on one thread; values from the engine and the parameters are
 * read as atomics. A drag writes only the parameter, and the next tick() picks the new tone up
 * from there.
 */
#include "ui/Field.h"

#include "core/PlumoProcessor.h"
#include "ui/Drawing.h"
#include "ui/Fonts.h"
#include "ui/Grain.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace plumo::ui
{
namespace
{
constexpr float analysisInterval = 0.022f; // seconds between two spectra
constexpr float longestStep = 0.1f;        // a stalled frame moves no further than this
constexpr float quietRepaintInterval = 1.0f / 30.0f;
constexpr float removalHeight = 10.0f;     // particles that rise above this leave the field
constexpr float maxSpawnCredit = 4.0f;     // a long stall cannot release a burst
constexpr float fullScaleMagnitude = 512.0f; // about what a full-scale sine gives in its bin
constexpr float lowestDb = -140.0f;
// Must be no smaller than the largest offset tick() draws (127), or the shifted overlay would
// leave a bare strip at the right and bottom.
constexpr float grainOverhang = 128.0f;
constexpr float grainOpacity = 0.85f;    // the overlay is this much larger, to move it around
constexpr int fieldGrainSize = 256, fieldGrainSeed = 0xC0FFEE;
constexpr float fieldGrainGain = 0.15f;

const float octavesAcrossAxis = std::log2 (axis::span); // about 8.38

juce::Colour alphaByte (juce::Colour c, int a)
{
    return c.withAlpha ((juce::uint8) a);
}

// The lower edge of band b, in equal steps of pitch: band 0 starts at lowHz, and b = bands gives
// the top of the axis, so edgeHz (b + 1) is valid for the last band too.
float edgeHz (int b)
{
    return axis::lowHz * std::pow (axis::span, (float) b / (float) axis::bands);
}

// One step of a follower that rises with `up` and falls with `down`.
void follow (float& value, float target, float up, float down)
{
    // With factors between 0 and 1 the value cannot overshoot: from 0.2 towards 1.0 with up = 0.5
    // it moves to 0.6.
    value += (target - value) * (target > value ? up : down);
}

// The curve's area down to the base line of the plot.
juce::Path areaUnder (const juce::Path& curve, const PlotGeometry& geometry)
{
    juce::Path area (curve);
    area.lineTo (PlotGeometry::inset + geometry.pw, geometry.bottom);
    area.lineTo (PlotGeometry::inset, geometry.bottom);
    area.closeSubPath();
    return area;
}
} // namespace

// The plot is 28 narrower and 41 lower than the component, and never negative: 628 x 241 gives pw
// = 600 and ph = 200. bottom reads ph, so ph has to be declared before it.
PlotGeometry::PlotGeometry (int width, int height)
    : pw ((float) juce::jmax (0, juce::jmax (0, width - 14) - 14)),
      ph ((float) juce::jmax (0, juce::jmax (0, height - 14) - 27)),
      bottom (ph + inset)
{
}

float PlotGeometry::xOf (float hz) const
{
    // Logarithmic like the bands: lowHz falls on the left edge and lowHz * span on the right one.
    // The frequency must be positive to give a finite position.
    return inset + pw * std::log (hz / axis::lowHz) / std::log (axis::span);
}

// Draws a smooth line through one value per band, 0 at the bottom of rect and 1 at its top. Each
// band's centre serves as the control point of a quadratic that ends halfway to the next centre,
// so the pieces join without corners. The line starts at the left edge at the first value and runs
// level to the right edge at the last. values must hold axis::bands entries.
juce::Path spectrumCurve (const float* values, juce::Rectangle<float> rect)
{
    const float bandWidth = rect.getWidth() / (float) axis::bands;
    auto yOf = [&] (float v) { return rect.getY() + rect.getHeight() - rect.getHeight() * v; };

    juce::Path path;
    juce::Point<float> previous (rect.getX(), yOf (values[0]));
    path.startNewSubPath (previous);
    for (int b = 0; b < axis::bands; ++b)
    {
        const juce::Point<float> point (rect.getX() + ((float) b + 0.5f) * bandWidth, yOf (values[b]));
        const auto middle = (previous + point) * 0.5f;
        path.quadraticTo (previous, middle);
        previous = point;
    }
    path.lineTo (rect.getRight(), previous.y);
    return path;
}

// The colour is plain mint up to 45% of the width, reaches sky at 72.5% and lavender at the right
// edge. The particles' rampPos uses the same 0.45 and 0.55, so change them together.
juce::ColourGradient airGradient (juce::Rectangle<float> rect, float alpha)
{
    juce::ColourGradient gradient (Palette::mint.withAlpha (alpha), rect.getX() + 0.45f * rect.getWidth(), 0.0f,
                                   Palette::lavender.withAlpha (alpha), rect.getRight(), 0.0f, false);
    gradient.addColour (0.5, Palette::sky.withAlpha (alpha));
    return gradient;
}

// Looks the tone parameter up once. Without one, toneValue stays null too: the marker then follows
// the engine alone and the mouse changes nothing.
PlumoField::PlumoField (PlumoProcessor& p)
    : PlumoField (p, p.parameters.getParameter ("tone"))
{
}

PlumoField::PlumoField (PlumoProcessor& p, juce::RangedAudioParameter* tone)
    : processor (p),
      toneParam (tone),
      toneValue (tone != nullptr ? p.parameters.getRawParameterValue ("tone") : nullptr),
      grainValue (p.parameters.getRawParameterValue ("grain"))
{
    // Promises JUCE that paint() covers the whole component, so nothing behind it is drawn.
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    fieldGrain = grainImage (fieldGrainSize, fieldGrainSeed, fieldGrainGain);

    // A symmetric Hann window.
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) (fftSize - 1));

    // spawnParticles() stops at this count, so push_back never has to reallocate while the field
    // runs.
    particles.reserve (maxParticles);
}

PlumoField::~PlumoField() = default;

// ---------------------------------------------------------------------------------------
// Analysis and motion

void PlumoField::analyseBands (const std::atomic<float>* ring, int w, Bands& out)
{
    // The mask replaces a modulo, which needs a ring size that is a power of two. It also wraps
    // the negative indices that a small w gives: in a ring of 4096, -1 becomes 4095. The samples
    // read are the fftSize ones just before w.
    constexpr int ringMask = AirEngine::kScopeSize - 1;
    for (int n = 0; n < fftSize; ++n)
        work[(size_t) n] = ring[(w - fftSize + n) & ringMask].load (std::memory_order_relaxed) * window[(size_t) n];
    // The transform works in place in a buffer twice its size, and the upper half still holds
    // leftovers of the previous call.
    std::fill (work.begin() + fftSize, work.end(), 0.0f);

    // The flag leaves out the mirrored negative frequencies; only bins 0 to fftSize / 2 are read
    // below.
    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    constexpr int nyquistBin = fftSize / 2;
    const double rate = processor.getSampleRate();
    // The rate is 0 until the host has prepared the processor; 48000 stands in to avoid a division
    // by zero.
    const float binHz = (float) (rate > 0.0 ? rate : 48000.0) / (float) fftSize;

    for (int b = 0; b < axis::bands; ++b)
    {
        const float lo = edgeHz (b) / binHz;
        const float hi = edgeHz (b + 1) / binHz;
        float m = 0.0f;

        if (hi - lo < 1.0f)
        {
            // Narrower than a bin: read the spectrum between the two bins around the middle.
            const float c = 0.5f * (lo + hi);
            // Kept one below the last bin so that k + 1 exists. With lo = 2.1 and hi = 2.5 the
            // middle is 2.3, which gives 70% of bin 2 and 30% of bin 3.
            const int k = juce::jlimit (0, nyquistBin - 1, (int) c);
            m = work[(size_t) k] + (work[(size_t) juce::jmin (k + 1, nyquistBin)] - work[(size_t) k]) * (c - (float) k);
        }
        else
        {
            // A wider band takes its loudest bin, so a single tone is not averaged away. Edges at
            // 10.4 and 13.2 read bins 10, 11 and 12. At low sample rates, bands that lie wholly
            // above the Nyquist bin read nothing and stay at 0.
            for (int j = (int) lo; j < (int) hi && j <= nyquistBin; ++j)
                m = juce::jmax (m, work[(size_t) j]);
        }

        m /= fullScaleMagnitude;
        // Zero never reaches the logarithm; silence becomes -140 dB and is clipped to 0 below. A
        // level of -57 dB gives (-57 + 96) / 78 = 0.5.
        const float db = juce::jmax (lowestDb, m > 0.0f ? 20.0f * std::log10 (m) : lowestDb);
        out[(size_t) b] = juce::jlimit (0.0f, 1.0f, (db + 96.0f) / 78.0f); // -96 dB .. -18 dB
    }
}

void PlumoField::tick (float dt)
{
    dt = dt > 0.0f ? juce::jmin (dt, longestStep) : 0.0f; // also catches a NaN
    const PlotGeometry geometry (getWidth(), getHeight());
    auto& engine = processor.engine;

    analysisTimer += dt;
    // The timer restarts from 0 and does not carry the excess over, so the spacing is a whole
    // number of ticks: at 60 ticks a second it is two of them, about 33 ms.
    if (analysisTimer >= analysisInterval)
    {
        analysisTimer = 0.0f;
        // Read once for both rings, so that the two spectra cover the same stretch of time.
        const int w = engine.scopeWrite.load (std::memory_order_relaxed);
        analyseBands (engine.scopeIn, w, dryRaw);
        analyseBands (engine.scopeAir, w, airRaw);
        ++analysisCount;
    }

    // The exponential makes the motion independent of the tick rate: two steps of 8 ms move a
    // value as far as one of 16 ms. After 45 ms of attack, 63% of the distance is covered.
    const float attack = 1.0f - std::exp (-dt / 0.045f);
    const float dryRelease = 1.0f - std::exp (-dt / 0.16f);
    const float airRelease = 1.0f - std::exp (-dt / 0.07f);

    // The air curve is spread over its neighbours (the edge bands count their own value).
    const auto at = [] (const Bands& v, int i) { return v[(size_t) juce::jlimit (0, axis::bands - 1, i)]; };
    // Taken before the loop moves the followers, so activity and showDry are judged by the dry
    // curve as the previous tick left it.
    const float peak = *std::max_element (drySmooth.begin(), drySmooth.end());
    for (int b = 0; b < axis::bands; ++b)
    {
        follow (drySmooth[(size_t) b], dryRaw[(size_t) b], attack, dryRelease);
        // A single band at 1 with silent neighbours becomes 0.5, and 0.25 on either side, so the
        // total is kept away from the edges.
        const float target = 0.25f * at (airRaw, b - 1) + 0.5f * airRaw[(size_t) b] + 0.25f * at (airRaw, b + 1);
        follow (airSmooth[(size_t) b], target, attack, airRelease);
    }

    // -72 dB .. -24 dB of the air's RMS span the display level.
    const float level = processor.airLevel.load (std::memory_order_relaxed);
    // The floor of 1e-9 (-180 dB) keeps zero out of the logarithm. A level of -48 dB gives 0.5.
    const float levelDb = 20.0f * std::log10 (level > 1.0e-9f ? level : 1.0e-9f);
    follow (levelSmooth, juce::jlimit (0.0f, 1.0f, (levelDb + 72.0f) / 48.0f), attack, airRelease);

    // The marker follows the knob or the drag at once, before the engine has moved its band.
    const float airTone = engine.airTone.load (std::memory_order_relaxed);
    const float tone = toneValue != nullptr ? toneValue->load (std::memory_order_relaxed) : airTone;
    // The tone counts in octaves, so the difference becomes a frequency ratio: 0.5 ahead of the
    // engine shifts the marker up by 1.41. Once the engine has caught up the ratio is 1, and the
    // shift is not applied twice.
    const float bandShift = std::exp2 (tone - airTone);
    shownLowHz = engine.airLowHz.load (std::memory_order_relaxed) * bandShift;
    shownHighHz = engine.airHighHz.load (std::memory_order_relaxed) * bandShift;

    const float emphasisTarget = dragging ? 1.0f : (isMouseOver() ? 0.75f : 0.45f);
    emphasis += (1.0f - std::exp (-dt / 0.08f)) * (emphasisTarget - emphasis);

    spawnParticles (dt, geometry);
    moveParticles (dt);

    // Anything still visible or moving asks for a repaint at every tick. The marker is compared
    // with the frequencies last painted, so even a small move is drawn.
    const bool active = levelSmooth > 0.004f || peak > 0.002f || ! particles.empty() || dragging
                     || std::abs (emphasisTarget - emphasis) > 0.003f
                     || shownLowHz != paintedLowHz || shownHighHz != paintedHighHz;
    sinceRepaint += dt;
    showDry = peak > 0.0005f;

    // The first idle tick still repaints, which draws the end of the motion; after that the field
    // drops to at most 30 repaints a second, enough to keep the grain moving.
    if (! active && ! activeLastStep && sinceRepaint < quietRepaintInterval)
    {
        activeLastStep = false;
        return;
    }

    sinceRepaint = 0.0f;
    // A new offset from 0 to 127 for each repaint makes the still grain picture flicker like film.
    grainOffsetX = rng.nextInt (128);
    grainOffsetY = rng.nextInt (128);
    paintedLowHz = shownLowHz;
    paintedHighHz = shownHighHz;
    repaint();
    activeLastStep = active;
}

void PlumoField::spawnParticles (float dt, const PlotGeometry& geometry)
{
    float sum = 0.0f;
    for (auto v : airSmooth)
        sum += v;
    const float grain = grainValue != nullptr ? grainValue->load (std::memory_order_relaxed) : 0.0f;

    // Dropping the credit here means that silence cannot save up particles for later. The negated
    // comparison also catches a NaN, and the lower limit on sum keeps the weighted draw below
    // meaningful.
    if (sum < 0.5f || levelSmooth < 0.02f || ! (grain > 0.0f))
    {
        spawnCredit = 0.0f;
        return;
    }

    // Fractions carry over between ticks: at full grain and level a tick of 1/60 s adds 6.67,
    // which releases six particles and leaves 0.67.
    spawnCredit += (380.0f * grain + 20.0f) * dt * levelSmooth; // up to 400 a second
    const int grainType = processor.getGrainType();

    while (spawnCredit >= 1.0f && (int) particles.size() < maxParticles)
    {
        spawnCredit -= 1.0f;

        // Where the air is strongest, particles are most likely.
        const float r1 = rng.nextFloat();
        // The last band is the answer if rounding keeps the running sum just below r1 * sum. With
        // bands of 0.2, 0.6 and 0.2 and a draw of 0.5, the sums 0.2 and 0.8 select the second
        // band.
        int b = axis::bands - 1;
        float running = 0.0f;
        for (int i = 0; i < axis::bands; ++i)
        {
            running += airSmooth[(size_t) i];
            if (running >= r1 * sum)
            {
                b = i;
                break;
            }
        }

        const float r2 = rng.nextFloat();
        const float r3 = rng.nextFloat();
        const float r4 = rng.nextFloat();

        Particle p {};
        p.x = PlotGeometry::inset + ((float) b + r2) * geometry.pw / (float) axis::bands;
        // Starts between 35% and 100% of the curve's height at this band: with ph = 200 and a
        // value of 0.5, that is 35 to 100 above the base line.
        p.y = geometry.bottom - (0.35f + 0.65f * r3) * geometry.ph * airSmooth[(size_t) b];
        p.brightness = (0.35f + 0.65f * r4) * (0.45f + 0.55f * levelSmooth);
        // The position along the air's colours, matching airGradient(): 0 up to 45% of the axis,
        // 0.5 at 72.5%.
        p.rampPos = juce::jlimit (0.0f, 1.0f, ((float) b / (float) axis::bands - 0.45f) / 0.55f);
        p.w = p.h = 1.0f;

        const float r5 = rng.nextFloat();
        const float r6 = rng.nextFloat();
        // Each branch must set life. It starts at 0, and moveParticles(), which runs right after
        // this in the same tick, would remove the particle at once. Speeds are in units per
        // second, with negative vy going up.
        switch (grainType)
        {
            case 1: // vhs: a horizontal streak that flicks sideways
            {
                const float r7 = rng.nextFloat();
                p.w = 3.0f + 7.0f * r5;
                p.vx = (r6 - 0.5f) * 160.0f;
                p.life = 0.08f + 0.22f * r7;
                break;
            }
            case 2: // vinyl: a bright crackle that stays put
                p.brightness = juce::jmin (1.0f, 1.6f * p.brightness);
                p.life = 0.05f + 0.12f * r5;
                if (r6 < 0.15f)
                    p.w = p.h = 2.0f;
                break;
            case 3: // cloud: slow specks drifting up
            {
                const float r7 = rng.nextFloat();
                const float r8 = rng.nextFloat();
                if (r5 < 0.4f)
                    p.w = p.h = 2.0f;
                p.vx = (r6 - 0.5f) * 10.0f;
                p.vy = -(2.0f + 9.0f * r7);
                p.life = 1.2f + 1.8f * r8;
                break;
            }
            default: // tape: dust rising
            {
                const float r7 = rng.nextFloat();
                p.vx = (r5 - 0.5f) * 26.0f;
                p.vy = -(8.0f + 22.0f * r6);
                p.life = 0.8f + 1.2f * r7;
                break;
            }
        }

        particles.push_back (p);
    }

    // Credit is left over in quantity only when the field is full; the cap keeps it from refilling
    // in one burst when places become free.
    spawnCredit = juce::jmin (spawnCredit, maxSpawnCredit);
}

void PlumoField::moveParticles (float dt)
{
    for (auto& p : particles)
    {
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        p.age += dt;
    }
    // Erasing keeps the vector's capacity, so the space reserved in the constructor remains.
    particles.erase (std::remove_if (particles.begin(), particles.end(),
                                     [] (const Particle& p) { return p.age >= p.life || p.y < removalHeight; }),
                     particles.end());
}

// ---------------------------------------------------------------------------------------
// Painting

void PlumoField::buildBackImage (juce::Rectangle<int> physical, float scale)
{
    const PlotGeometry geometry (getWidth(), getHeight());
    const float width = (float) getWidth(), height = (float) getHeight();
    backImage = juce::Image (juce::Image::RGB, physical.getWidth(), physical.getHeight(), true);
    juce::Graphics g (backImage);
    // Everything below is drawn in the component's own units, while the picture has one pixel for
    // each physical pixel.
    g.addTransform (juce::AffineTransform::scale (scale));

    g.fillAll (Palette::fieldBack);
    drawWell (g, { 0.0f, 0.0f, width, juce::jmax (0.0f, height - 1.0f) }, 3.0f);
    // Keeps the glows off the outermost pixel, where the well's border lies.
    g.reduceClipRegion (1, 1, juce::jmax (0, getWidth() - 2), juce::jmax (0, getHeight() - 2));
    drawGlow (g, { PlotGeometry::inset + 0.72f * geometry.pw, PlotGeometry::inset + 0.35f * geometry.ph },
              0.42f * geometry.pw, Palette::lavender, 0.045f);
    drawGlow (g, { PlotGeometry::inset + 0.3f * geometry.pw, geometry.bottom }, 0.36f * geometry.pw, Palette::mint, 0.035f);

    // Built together with backImage and at the same size, because paint() checks only backImage to
    // decide whether both are current. It needs no clearing, since fillAll() covers it.
    dryFillImage = juce::Image (juce::Image::RGB, physical.getWidth(), physical.getHeight(), false);
    juce::Graphics fill (dryFillImage);
    fill.addTransform (juce::AffineTransform::scale (scale));
    fill.setGradientFill (verticalGradient (Palette::face.brighter (0.05f), PlotGeometry::inset,
                                            Palette::face.darker (0.25f), geometry.bottom));
    fill.fillAll();
}

void PlumoField::buildOverlayImage (juce::Rectangle<int> physical, float scale)
{
    overlayImage = juce::Image (juce::Image::ARGB, physical.getWidth(), physical.getHeight(), true);
    {
        // The block ends the Graphics before grainBlend reads the picture, so that all drawing has
        // reached its pixels.
        juce::Graphics g (overlayImage);
        g.addTransform (juce::AffineTransform::scale (scale));
        tileImage (g, fieldGrain, { 0, 0, getWidth() + (int) grainOverhang, getHeight() + (int) grainOverhang }, grainOpacity);
    }
    grainBlend.build (overlayImage);
}

// The two kinds of fill done by the ordinary renderer: a gradient in a path, and a picture seen
// through a path. paint() uses the second when the lanes cannot copy pixel for pixel.
const PlumoField::AreaFill PlumoField::fillThroughGraphics {
    [] (juce::Graphics& g, const juce::Path& area, const juce::ColourGradient& gradient) {
        g.setGradientFill (gradient);
        g.fillPath (area);
    },
    [] (juce::Graphics& g, const juce::Path& area, const juce::Image& picture, juce::Rectangle<float> over) {
        // Restores the clip afterwards, since the path would otherwise limit all later drawing.
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        g.drawImage (picture, over);
    }
};

void PlumoField::drawCurves (juce::Graphics& g, const PlotGeometry& geometry, const AreaFill& fill)
{
    // The dry curve is drawn first, so the air lies over it. The caller chooses through fill how
    // areas are painted; the shapes stay the same either way.
    const auto plot = geometry.plot();

    if (showDry)
    {
        const auto curve = spectrumCurve (drySmooth.data(), plot);
        if (! curve.isEmpty())
        {
            // The matte fill is a copy of the cached gradient through the area's outline.
            fill.image (g, areaUnder (curve, geometry), dryFillImage, getLocalBounds().toFloat());

            // One outline of the line serves both its shadow and its light.
            juce::Path line;
            juce::PathStrokeType (1.0f).createStrokedPath (line, curve, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
            // The shadow goes down first, 1.5 lower, and the light line covers its upper part.
            g.setColour (alphaByte (Palette::shadow, 115));
            g.fillPath (line, juce::AffineTransform::translation (0.0f, 1.5f));
            g.setColour (alphaByte (Palette::light, 33));
            g.fillPath (line);
        }
    }

    if (levelSmooth > 0.004f)
    {
        const float f = juce::jlimit (0.0f, 1.0f, levelSmooth);
        const auto curve = spectrumCurve (airSmooth.data(), plot);
        fill.gradient (g, areaUnder (curve, geometry), airGradient (plot, 0.2f * f));
        // Stroked as Graphics::strokePath strokes: outlined at the physical scale, then filled.
        const float accuracy = g.getInternalContext().getPhysicalPixelScaleFactor();
        // A wide faint stroke makes a halo and a thin one on top makes the line. Both fade with
        // the level: at f = 0.5 their opacities are 0.05 and 0.46.
        for (const auto& [width, alpha] : { std::pair { 7.0f, 0.1f }, std::pair { 1.4f, 0.92f } })
        {
            juce::Path stroke;
            juce::PathStrokeType (width, juce::PathStrokeType::curved).createStrokedPath (stroke, curve, {}, accuracy);
            fill.gradient (g, stroke, airGradient (plot, alpha * f));
        }
    }
}

void PlumoField::drawPlot (juce::Graphics& g, float xLo, float xHi, const AreaFill& fill)
{
    const PlotGeometry geometry (getWidth(), getHeight());
    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (1, 1, juce::jmax (0, getWidth() - 2), juce::jmax (0, getHeight() - 2));

    // At rest the emphasis settles at 0.45, so the band is unlit. Hovering (0.75) brings the light
    // at the bottom to 0.025 and dragging (1.0) to 0.05.
    if (emphasis > 0.5f)
    {
        g.setGradientFill (verticalGradient (Palette::mint.interpolatedWith (Palette::sky, 0.4f).withAlpha (0.0f), PlotGeometry::inset,
                                             Palette::sky.interpolatedWith (Palette::lavender, 0.2f).withAlpha ((emphasis - 0.5f) * 0.1f),
                                             geometry.bottom));
        g.fillRect (juce::Rectangle<float> (xLo, PlotGeometry::inset, xHi - xLo, geometry.ph));
    }

    drawCurves (g, geometry, fill);

    for (const auto& p : particles)
    {
        // Fades evenly over the particle's life: halfway through, a brightness of 0.8 shows as
        // 0.4.
        const float a = (1.0f - p.age / p.life) * p.brightness;
        if (a < 0.02f)
            continue;
        g.setColour (airRamp (p.rampPos).withAlpha (juce::jmin (1.0f, a)));
        g.fillRect (juce::Rectangle<float> (p.x, p.y, p.w, p.h));
    }
}

void PlumoField::drawLabels (juce::Graphics& g)
{
    static constexpr struct { float hz; const char* text; } labels[] = { { 100.0f, "100" }, { 1000.0f, "1k" }, { 10000.0f, "10k" } };

    const PlotGeometry geometry (getWidth(), getHeight());
    g.setFont (monoFont (11.0f));
    g.setColour (alphaByte (Palette::textDim, 204));
    for (const auto& label : labels)
    {
        const float x = geometry.xOf (label.hz);
        g.fillRect (juce::Rectangle<float> (x, geometry.bottom + 4.0f, 1.0f, 4.0f));
        g.drawText (label.text, juce::Rectangle<float> (x - 20.0f, geometry.bottom + 9.0f, 40.0f, 14.0f),
                    juce::Justification::centred, false);
    }
}

void PlumoField::drawMarker (juce::Graphics& g, float xLo, float xHi)
{
    // A span this narrow has no room for its two end ticks. This also hides a band pushed wholly
    // past one end of the axis, where markerSpan() clamps both edges to the same place.
    if (xHi - xLo <= 2.0f)
        return;

    const PlotGeometry geometry (getWidth(), getHeight());
    const auto plot = geometry.plot();
    const float bottom = geometry.bottom;
    // A faint bar 8 high forms the halo, under the line of 2 and the end ticks drawn next.
    g.setGradientFill (airGradient (plot, 0.16f * emphasis));
    g.fillRect (juce::Rectangle<float> (xLo, bottom - 2.0f, juce::jmax (0.0f, xHi - xLo), 8.0f));

    g.setGradientFill (airGradient (plot, emphasis));
    g.fillRect (juce::Rectangle<float> (xLo, bottom + 1.0f, xHi - xLo, 2.0f));
    g.fillRect (juce::Rectangle<float> (xLo, bottom - 3.0f, 1.0f, 6.0f));
    g.fillRect (juce::Rectangle<float> (xHi - 1.0f, bottom - 3.0f, 1.0f, 6.0f));
}

juce::Range<float> PlumoField::markerSpan() const
{
    const PlotGeometry geometry (getWidth(), getHeight());
    const float right = PlotGeometry::inset + geometry.pw;
    // The clamp keeps bands that reach past the axis inside the plot. It also catches a frequency
    // of 0, whose logarithm is minus infinity: in a plot of any width it lands on the left edge.
    return { juce::jlimit (PlotGeometry::inset, right, geometry.xOf (shownLowHz)),
             juce::jlimit (PlotGeometry::inset, right, geometry.xOf (shownHighHz)) };
}

namespace
{
// Where the renderer puts the pixels of `image` drawn over `area` through a graphics
// scaled by `scale`, when that is a plain shift (to the renderer's own tolerance): it then
// copies pixel for pixel at the shift rounded as it rounds it. Nothing when it resamples.
std::optional<juce::Point<int>> pixelShift (const juce::Image& image, juce::Rectangle<float> area, float scale)
{
    // The whole way from picture pixels to physical pixels. Rounded picture sizes leave small
    // errors: 333 units at a scale of 1.25 are 416.25 pixels, stored as 416, a factor of 1.0006
    // that is within the tolerance.
    const auto t = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                       .getTransformToFit (image.getBounds().toFloat(), area)
                       .followedBy (juce::AffineTransform::scale (scale));
    constexpr float tolerance = 0.002f;
    if (std::abs (t.mat01) >= tolerance || std::abs (t.mat10) >= tolerance || std::abs (t.mat00 - 1.0f) >= tolerance
        || std::abs (t.mat11 - 1.0f) >= tolerance)
        return std::nullopt;
    // Rounds in steps of 1/256 with halves going up: 2.5 becomes 640 + 128 = 768, shifted to 3,
    // and -2.5 becomes -512, shifted to -2.
    return juce::Point<int> ((((int) (t.getTranslationX() * 256.0f)) + 128) >> 8, (((int) (t.getTranslationY() * 256.0f)) + 128) >> 8);
}
} // namespace

void PlumoField::drawGrain (juce::Graphics& g, juce::Image& target, float scale)
{
    const int width = getWidth(), height = getHeight();
    // Shifted left and up by the random offset; the overhang still covers the right and bottom
    // edges.
    const juce::Rectangle<float> area ((float) -grainOffsetX, (float) -grainOffsetY, (float) width + grainOverhang,
                                       (float) height + grainOverhang);
    const juce::Rectangle<int> inside (1, 1, width - 2, height - 2);

    // Where the renderer copies the overlay pixel for pixel, so do the lanes, at the same
    // shift and through the same clip, so the pixels are the same.
    if (const auto origin = pixelShift (overlayImage, area, scale); origin && ! grainBlend.isEmpty())
    {
        // blendOnto() works on the picture's own pixels, past any Graphics, so the clip has to be
        // scaled by hand.
        const auto clip = scale == 1.0f ? inside : inside.transformedBy (juce::AffineTransform::scale (scale));
        grainBlend.blendOnto (target, clip, *origin);
        return;
    }

    // At scales that need resampling the renderer lays the grain on instead.
    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (inside);
    g.drawImage (overlayImage, area);
}

void PlumoField::paintInto (const juce::Image& picture, float scale)
{
    // A juce::Image is a shared handle, so what paint() draws into it appears in the caller's
    // picture.
    handedPicture = picture;
    handedScale = picture.isValid() ? scale : 0.0f;
}

void PlumoField::paint (juce::Graphics& g)
{
    const auto start = juce::Time::getHighResolutionTicks();

    // The field is drawn into an image at the physical pixel size, where the film grain is
    // laid on in lanes: the picture its parent handed over, or an image of its own that is
    // then copied out pixel for pixel.
    const float w = (float) getWidth(), h = (float) getHeight();
    const float scale = juce::Component::getApproximateScaleFactorForComponent (this);
    const juce::Rectangle<int> physical (juce::jmax (1, juce::roundToInt (w * scale)), juce::jmax (1, juce::roundToInt (h * scale)));
    const juce::Rectangle<int> overlayPhysical (juce::jmax (1, juce::roundToInt ((w + grainOverhang) * scale)),
                                                juce::jmax (1, juce::roundToInt ((h + grainOverhang) * scale)));

    // The backdrop (well and glows) and the grain are drawn once per size and scale.
    if (! backImage.isValid() || backImage.getBounds() != physical)
        buildBackImage (physical, scale);
    if (! overlayImage.isValid() || overlayImage.getBounds() != overlayPhysical)
        buildOverlayImage (overlayPhysical, scale);

    // Scale, size and format must all match, since the lanes write pixels directly. Otherwise the
    // handed picture is left untouched and the field paints through g as usual.
    const bool intoPicture = handedPicture.isValid() && handedScale == scale && handedPicture.getBounds() == physical
                          && handedPicture.getFormat() == juce::Image::RGB;
    // The software type keeps the pixels in ordinary memory, where the lanes can write them. It
    // needs no clearing because the backdrop covers it first.
    if (! intoPicture && (! fieldImage.isValid() || fieldImage.getBounds() != physical))
        fieldImage = juce::Image (juce::Image::RGB, physical.getWidth(), physical.getHeight(), false, juce::SoftwareImageType());
    auto& target = intoPicture ? handedPicture : fieldImage;

    {
        // Drawing through fg and direct writes by the lanes go to the same picture, so the order
        // of the calls is the order of the layers. The block ends fg before the picture is copied
        // out.
        juce::Graphics fg (target);
        fg.addTransform (juce::AffineTransform::scale (scale));
        fg.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        fg.drawImage (backImage, { 0.0f, 0.0f, w, h });

        // The air's areas and strokes are filled in lanes, through the plot's clip as
        // the renderer has it (the field's border taken off, in pixels).
        const auto toPixels = juce::AffineTransform::scale (scale);
        const juce::Rectangle<int> inside (1, 1, juce::jmax (0, getWidth() - 2), juce::jmax (0, getHeight() - 2));
        const auto plotClip = (scale == 1.0f ? inside : inside.transformedBy (toPixels)).getIntersection (target.getBounds());
        const auto span = markerSpan();
        const AreaFill inLanes {
            [&] (juce::Graphics&, const juce::Path& area, const juce::ColourGradient& gradient) {
                fillPathInLanes (target, plotClip, area, toPixels, gradient);
            },
            [&] (juce::Graphics& into, const juce::Path& area, const juce::Image& picture, juce::Rectangle<float> over) {
                // The copy takes each pixel from the same place in the picture, so it is right
                // only when there is no shift at all.
                if (const auto origin = pixelShift (picture, over, scale); origin && origin->isOrigin())
                    copyThroughPath (target, plotClip, area, toPixels, picture);
                else
                    fillThroughGraphics.image (into, area, picture, over);
            }
        };
        // The grain comes after the curves and particles so that it covers them, and before the
        // labels and the marker so that those stay crisp.
        drawPlot (fg, span.getStart(), span.getEnd(), inLanes);
        drawGrain (fg, target, scale);
        drawLabels (fg);
        drawMarker (fg, span.getStart(), span.getEnd());
    }

    if (intoPicture)
    {
        // Nothing is drawn to g on this path: the result is in the handed picture, and showing it
        // is up to whoever handed it over.
        ++paintsIntoPicture;
    }
    else
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        // Undoes the scale already in g: at 2x, a field 600 wide has a picture of 1200 pixels,
        // drawn at half size onto 1200 physical pixels.
        g.drawImageTransformed (fieldImage, juce::AffineTransform::scale (1.0f / scale));
    }
    // A picture is handed over for one paint.
    paintInto ({}, 0.0f);

    // Together with paintCount this gives the average time of a paint, in high-resolution ticks.
    paintTicks += juce::Time::getHighResolutionTicks() - start;
    ++paintCount;
}

// ---------------------------------------------------------------------------------------
// Dragging the air

void PlumoField::mouseDown (const juce::MouseEvent&)
{
    // A second button pressed during a drag is ignored, so each beginChangeGesture() is matched by
    // one end.
    if (toneParam == nullptr || dragging)
        return;

    const auto& range = toneParam->getNormalisableRange();
    dragging = true;
    // The drag is measured from this fixed start, not from the last value set, so snapping errors
    // do not add up.
    dragStartTone = range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, toneParam->getValue())));
    toneParam->beginChangeGesture();
}

void PlumoField::mouseDrag (const juce::MouseEvent& e)
{
    // A plot without width would mean a division by zero below.
    const PlotGeometry geometry (getWidth(), getHeight());
    if (! dragging || geometry.pw <= 0.0f)
        return;

    // The whole axis spans log2 (333.33334) octaves, so the band follows the pointer exactly.
    const auto& range = toneParam->getNormalisableRange();
    const float d = (float) e.getDistanceFromDragStartX();
    // In a plot 600 wide, 60 pixels to the right are a tenth of the axis, or about 0.84 octaves;
    // from a tone of 0.5 the result is held at 1.
    const float tone = juce::jlimit (-1.0f, 1.0f, dragStartTone + octavesAcrossAxis * d / geometry.pw);
    toneParam->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (tone)));
}

void PlumoField::mouseUp (const juce::MouseEvent&)
{
    // After a double-click the gesture is already closed and dragging is false, so the release
    // that follows does not end it again.
    if (dragging)
        toneParam->endChangeGesture();
    dragging = false;
}

void PlumoField::mouseDoubleClick (const juce::MouseEvent&)
{
    if (toneParam == nullptr)
        return;

    // The second press of a double-click has already begun a drag: close its gesture first,
    // so the reset is one gesture of its own rather than one nested in another.
    if (dragging)
    {
        toneParam->endChangeGesture();
        dragging = false;
    }

    // dragging stays false here, so moving the mouse before the release does not alter the value
    // just reset.
    toneParam->beginChangeGesture();
    toneParam->setValueNotifyingHost (toneParam->getDefaultValue());
    toneParam->endChangeGesture();
}
} // namespace plumo::ui
