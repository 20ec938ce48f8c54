#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace
{
// The thread's CPU time, which a busy machine stretches less than the clock on the wall.
double cpuMilliseconds()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1.0e3 + (double) now.tv_nsec * 1.0e-6;
}

double millisecondsSince (double& start)
{
    const double now = cpuMilliseconds();
    const double elapsed = now - start;
    start = now;
    return elapsed;
}

// From instantiation to the first processed block, as a host opens a session: the processor is
// constructed with the session's editor width, prepared (stereo, 48 kHz, 512), its editor opened at
// 1760 wide and painted once with the software renderer, and one block processed. Each step is a
// counter in milliseconds of CPU time; the total is the benchmark's time.
void startUp (benchmark::State& state)
{
    const double sampleRate = 48000.0;
    const int blockSize = 512;
    const int width = 1760;
    double construct = 0.0, prepare = 0.0, openEditor = 0.0, firstBlock = 0.0;
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        double start = cpuMilliseconds();
        auto processor = std::make_unique<Q5VProcessor>();
        processor->apvts.state.setProperty ("uiWidth", width, nullptr);
        construct += millisecondsSince (start);

        processor->prepareToPlay (sampleRate, blockSize);
        prepare += millisecondsSince (start);

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        juce::Image window (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true,
                            juce::SoftwareImageType());
        {
            juce::Graphics g (window);
            editor->paintEntireComponent (g, false);
        }
        openEditor += millisecondsSince (start);

        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (0, i, 0.5f * (float) std::sin (0.05 * i)), buffer.setSample (1, i, 0.25f);
        processor->processBlock (buffer, midi);
        firstBlock += millisecondsSince (start);

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::DoNotOptimize (window.getPixelAt (width / 2, 10));
        state.PauseTiming();
        editor.reset();
        processor.reset();
        state.ResumeTiming();
    }

    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["construct_ms"] = benchmark::Counter (construct, average);
    state.counters["prepare_ms"] = benchmark::Counter (prepare, average);
    state.counters["editor_ms"] = benchmark::Counter (openEditor, average);
    state.counters["block_ms"] = benchmark::Counter (firstBlock, average);
}
} // namespace

BENCHMARK (startUp)->Unit (benchmark::kMillisecond);
