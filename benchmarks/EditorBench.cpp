#include "EditorTestSupport.h"
#include "PluginEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

// The editor painted with the software renderer into an image, as hosts on
// Linux draw it.
namespace
{
void reportFrames (benchmark::State& state)
{
    // Inverted rate of (frames x 1e-3) per second: milliseconds per frame.
    state.counters["ms_per_frame"] = benchmark::Counter (
        (double) state.iterations() * 1.0e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

juce::Image windowImage (int width)
{
    return juce::Image (juce::Image::ARGB, width, Q5VEditor::heightForWidth (width), true,
                        juce::SoftwareImageType());
}

void paintWindow (juce::Component& window, juce::Image& image, juce::Rectangle<int> area)
{
    juce::Graphics g (image);
    g.reduceClipRegion (area);
    window.paintEntireComponent (g, false);
}

// Args: window width, fresh (1: the first paint of a newly opened window,
// which every step of a resize costs as well; 0: the whole window again).
void editorFullFrame (benchmark::State& state)
{
    const int width = (int) state.range (0);
    const bool fresh = state.range (1) != 0;

    Q5VProcessor processor;
    auto image = windowImage (width);
    const auto open = [&]
    {
        auto editor = std::make_unique<Q5VEditor> (processor);
        editor->setSize (width, Q5VEditor::heightForWidth (width));
        return editor;
    };

    auto editor = open();
    paintWindow (*editor, image, image.getBounds());
    for (auto _ : state)
    {
        if (fresh)
        {
            state.PauseTiming();
            editor.reset();
            editor = open();
            state.ResumeTiming();
        }
        paintWindow (*editor, image, image.getBounds());
        benchmark::DoNotOptimize (image.getPixelAt (width / 2, 10));
    }
    reportFrames (state);
}

// Arg: window width. The gain reduction follows a slow swing, so the needle
// and the glow move on every frame; each frame paints what the meter asked
// to have repainted, as the window would.
void editorMeterFrame (benchmark::State& state)
{
    const int width = (int) state.range (0);

    Q5VProcessor processor;
    Q5VEditor editor (processor);
    editor.setSize (width, Q5VEditor::heightForWidth (width));
    juce::Component window;
    window.setSize (editor.getWidth(), editor.getHeight());
    window.addAndMakeVisible (editor);
    auto& repaints = editortest::RepaintCounter::attachTo (window);

    auto image = windowImage (width);
    paintWindow (editor, image, image.getBounds());

    auto& panel = editor.getPanel();
    int tick = 0;
    for (auto _ : state)
    {
        const double seconds = 0.016 * tick++;
        processor.gainReductionDb =
            (float) (6.0 + 4.0 * std::sin (2.0 * juce::MathConstants<double>::pi * seconds));
        panel.timerCallback();
        panel.getAnimationClock().frame (seconds);
        paintWindow (editor, image, repaints.takeArea());
        benchmark::DoNotOptimize (image.getPixelAt (width / 8, image.getHeight() / 2));
    }
    reportFrames (state);
}

void editorWidths (benchmark::internal::Benchmark* bench)
{
    bench->ArgName ("width");
    for (int width : { 660, 1100, 1760 })
        bench->Arg (width);
}

void editorOpenings (benchmark::internal::Benchmark* bench)
{
    bench->ArgNames ({ "width", "fresh" });
    for (int fresh : { 1, 0 })
        for (int width : { 660, 1100, 1760 })
            bench->Args ({ width, fresh });
}
} // namespace

BENCHMARK (editorFullFrame)->Apply (editorOpenings)->Unit (benchmark::kMillisecond);
BENCHMARK (editorMeterFrame)->Apply (editorWidths)->Unit (benchmark::kMillisecond);
