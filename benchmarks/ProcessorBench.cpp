/*
 * Measures the processor's cost with Google Benchmark in three ways: a whole stereo processBlock
 * across rates, block sizes, oversampling settings and key on or off; the 4x oversampler alone;
 * and the engine alone at the 4x rate. Parameters are set in plain units through the parameter
 * tree before prepareToPlay, and each benchmark times only the loop body. reportRealTime turns the
 * iteration count into audio seconds per second of run time and nanoseconds per host sample.
 */
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
// A fixed seed of 1 gives every run and every argument set the same uniform noise in ±0.8 on all
// channels.
void fillProgramme (juce::AudioBuffer<float>& buffer)
{
    std::mt19937 random (1);
    std::uniform_real_distribution<float> uniform (-0.8f, 0.8f);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, uniform (random));
}

// convertTo0to1 maps the plain value through the parameter's own range before it is set, so
// callers pass plain units; id must name a parameter in the tree.
void setPlain (Q5VProcessor& processor, const juce::String& id, float value)
{
    auto* p = processor.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

void reportRealTime (benchmark::State& state, double sampleRate, int blockSize)
{
    // For example, 1000 iterations of 512 samples at 48000 Hz are about 10.67 s of audio; kIsRate
    // then divides by the run's time.
    const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    // Inverted rate of (samples x 1e-9) per second: nanoseconds per sample.
    state.counters["ns_per_sample"] =
        benchmark::Counter ((double) state.iterations() * blockSize * 1e-9,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: sample rate, block size, oversampling index, external key (0/1).
void processBlockStereo (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    // Argument 2, the oversampling setting, goes straight into the parameter below.
    const bool keyed = state.range (3) != 0;

    Q5VProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    // The second input bus carries the key; disabled, it leaves only the two main channels in the
    // buffer.
    layout.inputBuses.add (keyed ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    setPlain (processor, pid::peakReduction, 6.0f);
    setPlain (processor, pid::oversampling, (float) state.range (2));
    setPlain (processor, pid::extSidechain, keyed ? 1.0f : 0.0f);
    processor.prepareToPlay (sampleRate, blockSize);

    // Sized from the total input channels: 4 when keyed and 2 when not, and the key channels get
    // noise too.
    juce::AudioBuffer<float> programme (processor.getTotalNumInputChannels(), blockSize);
    fillProgramme (programme);
    juce::AudioBuffer<float> buffer (programme.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // processBlock overwrites the buffer in place, so the same programme is restored each
        // iteration; this copy is timed.
        buffer.makeCopyOf (programme, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, sampleRate, blockSize);
}

// 3 rates × 2 block sizes × 3 oversampling settings × 2 key settings give 36 runs.
void processBlockArguments (benchmark::internal::Benchmark* bench)
{
    bench->ArgNames ({ "rate", "block", "os", "key" });
    for (int rate : { 44100, 48000, 96000 })
        for (int block : { 64, 512 })
            for (int os : { 0, 1, 2 })
                for (int key : { 0, 1 })
                    bench->Args ({ rate, block, os, key });
}

// The 4x path split in two: the oversampler, carrying the main channels up and
// down and the key channels (when keyed) up, and the engine alone at the
// oversampled rate.
void oversamplerAlone4x (benchmark::State& state)
{
    const int blockSize = 512;
    // Keyed, all 4 channels (main and key pairs) go up; unkeyed, only 2. Only the main 2 come back
    // down in either case.
    const int carried = state.range (0) != 0 ? 4 : 2;
    ostrel::Oversampler oversampler;
    oversampler.prepare (4, 2, blockSize);
    juce::AudioBuffer<float> buffer (4, blockSize);
    fillProgramme (buffer);
    for (auto _ : state)
    {
        auto* const* up = oversampler.processUp (buffer.getArrayOfWritePointers(), carried, blockSize);
        benchmark::DoNotOptimize (up[0]);
        oversampler.processDown (buffer.getArrayOfWritePointers(), 2, blockSize);
    }
    reportRealTime (state, 48000.0, blockSize);
}

void engineAlone4x (benchmark::State& state)
{
    // 512 host samples at 4x are 2048 engine samples per block.
    const int blockSize = 512 * 4;
    ostrel::LevelerEngine engine;
    engine.setRate (4 * 48000.0, 2);
    engine.reset();
    juce::AudioBuffer<float> programme (2, blockSize), buffer (2, blockSize);
    fillProgramme (programme);
    for (auto _ : state)
    {
        buffer.makeCopyOf (programme, true);
        engine.setParameters (8.4f, 1.0f, 1.0f, 1.0f, 0.0f, false, true);
        engine.process (buffer.getArrayOfWritePointers(), nullptr, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // Reported against a 512-sample host block at 48 kHz rather than the 2048 engine samples, so
    // its figures line up with oversamplerAlone4x and with processBlockStereo at 48 kHz.
    reportRealTime (state, 48000.0, 512);
}
} // namespace

BENCHMARK (processBlockStereo)->Apply (processBlockArguments);
BENCHMARK (oversamplerAlone4x)->ArgName ("key")->Arg (0)->Arg (1);
BENCHMARK (engineAlone4x);
