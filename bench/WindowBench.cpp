// The time of one whole window paint with the demo playing, software renderer, at the
// window's scales 1 and 2. The counter "goal" is the time as a share of its goal (live:
// 0.45 ms at scale 1, 1.3 ms at scale 2; redraw: 2 ms and 6 ms; on one core): 1 or less
// meets it. "frame" is the share of a 60 Hz frame (16.7 ms).
//
// "live" is the paint of every display frame: the design is kept as a picture, and what
// changed (the field, a moving readout) is drawn again. "redraw" draws everything, as the
// first paint after the window opens or changes its size does.

#include "WindowSession.h"

#include <benchmark/benchmark.h>

namespace
{
void windowPaint (benchmark::State& state, float scale, double goalMs, bool redrawAll)
{
    juce::ScopedJuceInitialiser_GUI framework;
    plumo::tools::WindowSession session;
    session.editor->setScale (scale);
    session.play (2.0);
    auto* design = session.editor->getChildComponent (0); // the canvas, which holds every control

    juce::Image image (juce::Image::RGB, session.editor->getWidth(), session.editor->getHeight(), true,
                       juce::SoftwareImageType());
    for (int i = 0; i < 10; ++i) // warm-up: pictures and caches built, fonts loaded
    {
        juce::Graphics g (image);
        session.editor->paintEntireComponent (g, true);
        session.frame();
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        session.frame(); // the field moves on between paints, as it does on screen
        if (redrawAll)
            design->repaint();
        state.ResumeTiming();
        juce::Graphics g (image);
        session.editor->paintEntireComponent (g, true);
    }

    state.counters["goal"] = benchmark::Counter (goalMs / 1000.0 * (double) state.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["frame"] = benchmark::Counter (1.0 / 60.0 * (double) state.iterations(),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_windowPaint_live_scale1 (benchmark::State& state) { windowPaint (state, 1.0f, 0.45, false); }
BENCHMARK (BM_windowPaint_live_scale1)->Unit (benchmark::kMillisecond);

static void BM_windowPaint_live_scale2 (benchmark::State& state) { windowPaint (state, 2.0f, 1.3, false); }
BENCHMARK (BM_windowPaint_live_scale2)->Unit (benchmark::kMillisecond);

static void BM_windowPaint_redraw_scale1 (benchmark::State& state) { windowPaint (state, 1.0f, 2.0, true); }
BENCHMARK (BM_windowPaint_redraw_scale1)->Unit (benchmark::kMillisecond);

static void BM_windowPaint_redraw_scale2 (benchmark::State& state) { windowPaint (state, 2.0f, 6.0, true); }
BENCHMARK (BM_windowPaint_redraw_scale2)->Unit (benchmark::kMillisecond);
