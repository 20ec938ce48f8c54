#include "LevelerEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{

constexpr double engineRate = 176400.0;    // 44.1 kHz host, 4x oversampling
constexpr std::size_t blockSamples = 2048; // a 512-sample host block, oversampled

// One second of a tone under noise with a slow level swell, so the cell keeps moving through the knee.
std::vector<float> programme (std::uint32_t seed, double hz)
{
    std::vector<float> signal (static_cast<std::size_t> (engineRate));
    for (std::size_t i = 0; i < signal.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double> (i) / engineRate;
        const double swell = 0.05 + 0.45 * (0.5 + 0.5 * std::sin (2.0 * std::numbers::pi * 3.0 * t));
        const double noise = static_cast<double> (seed >> 8) / 16777216.0 - 0.5;
        signal[i] = static_cast<float> (swell * (std::sin (2.0 * std::numbers::pi * hz * t) + 0.3 * noise));
    }
    return signal;
}

void engineBlock (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    const bool linked = state.range (1) != 0;
    const bool externalKey = state.range (2) != 0;

    ostrel::LevelerEngine engine;
    engine.setRate (engineRate, channels);
    engine.reset();

    const std::vector<float> input[2]{ programme (1u, 220.0), programme (2u, 1300.0) };
    const std::vector<float> key[2]{ programme (3u, 90.0), programme (4u, 3000.0) };
    std::vector<float> work[2]{ std::vector<float> (blockSamples), std::vector<float> (blockSamples) };
    float* io[2]{ work[0].data(), work[1].data() };
    std::size_t position = 0;

    for (auto _ : state)
    {
        if (position + blockSamples > input[0].size())
            position = 0;

        // Copying the block in is timed too; it is small beside the engine's work.
        const float* keyPointers[2]{ key[0].data() + position, key[1].data() + position };
        for (std::size_t ch = 0; ch < 2; ++ch)
            std::copy_n (input[ch].data() + position, blockSamples, work[ch].data());

        engine.setParameters (10.0f, 1.5f, 1.0f, 1.0f, 0.3f, false, linked);
        engine.process (io, externalKey ? keyPointers : nullptr, static_cast<int> (blockSamples));
        benchmark::DoNotOptimize (work[0].data());
        benchmark::DoNotOptimize (work[1].data());
        benchmark::ClobberMemory();
        position += blockSamples;
    }

    // Inverted, a rate of channel-samples per second is seconds per channel-sample (shown as e.g. "60ns").
    state.counters["per_sample_ch"] =
        benchmark::Counter (static_cast<double> (blockSamples) * channels,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Seconds of audio processed per second of CPU time.
    state.counters["audio_s"] = benchmark::Counter (static_cast<double> (blockSamples) / engineRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Arguments: channels, stereo link, external key.
BENCHMARK (engineBlock)
    ->ArgNames ({ "channels", "link", "key" })
    ->Args ({ 1, 0, 0 })
    ->Args ({ 1, 0, 1 })
    ->Args ({ 2, 1, 0 })
    ->Args ({ 2, 1, 1 })
    ->Args ({ 2, 0, 0 })
    ->Args ({ 2, 0, 1 });
