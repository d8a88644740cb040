// The field display's cost per frame: one paint at 1x and 2x with the software renderer,
// after the demo chords have played long enough to fill both curves and the particles,
// and one tick. Counters: "goal" is the time as a share of its goal (0.35 ms at 1x, 1 ms
// at 2x; at most 1 meets it), "frame" the share of a 60 Hz frame (16.7 ms).

#include "tools/FieldScene.h"
#include "ui/Fonts.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr double frameSeconds = 1.0 / 60.0;

// Runs the timed loop of `state` and returns the average wall time of one iteration.
template <typename Fn>
double timeEach (benchmark::State& state, Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        fn();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return state.iterations() > 0 ? elapsed.count() / (double) state.iterations() : 0.0;
}
} // namespace

// range (0): the scale in percent.
static void BM_fieldPaint (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const float scale = (float) state.range (0) / 100.0f;
    const auto fonts = plumo::ui::sharedFonts(); // the window's look keeps them loaded
    plumo::tools::FieldScene scene (0, scale);
    scene.play (3.5);

    // What the window's peer draws into: an opaque image of the window's physical size,
    // with the field where the window places it, at (24, 62) in design units.
    juce::Image image (juce::Image::RGB, juce::roundToInt (760 * scale), juce::roundToInt (512 * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::translation (24.0f, 62.0f).scaled (scale));
    for (int i = 0; i < 10; ++i) // warm-up: caches built, glyphs rasterised
        scene.field.paint (g);

    const double each = timeEach (state, [&] { scene.field.paint (g); });
    if (scale == 1.0f || scale == 2.0f)
        state.counters["goal"] = each / (scale > 1.0f ? 0.001 : 0.00035);
    state.counters["frame"] = each / frameSeconds;
}
// 1.25 and 1.5 put the field between physical pixels.
BENCHMARK (BM_fieldPaint)->Arg (100)->Arg (125)->Arg (150)->Arg (200)->Unit (benchmark::kMicrosecond);

// One frame of the field's motion at 60 Hz while the demo's air is in the rings: the
// analysis of both rings on every other frame, smoothing, band, particles and the
// repaint decision.
static void BM_fieldTick (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    plumo::tools::FieldScene scene (0, 1.0f);
    scene.play (3.5);

    const double each = timeEach (state, [&] { scene.field.tick ((float) frameSeconds); });
    state.counters["frame"] = each / frameSeconds;
}
BENCHMARK (BM_fieldTick)->Unit (benchmark::kMicrosecond);
