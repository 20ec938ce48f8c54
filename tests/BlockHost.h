#pragma once

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace q6vtest
{
using Signal = std::vector<float>;

inline Signal sine (float amplitude, double frequency, double sampleRate, int length)
{
    Signal s ((size_t) length);
    for (int i = 0; i < length; ++i)
        s[(size_t) i] =
            amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
    return s;
}

inline Signal noise (float amplitude, int length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    Signal s ((size_t) length);
    for (auto& x : s)
        x = uniform (random);
    return s;
}

inline float rms (const Signal& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) s[i] * s[i];
    return (float) std::sqrt (sum / (double) (to - from));
}

// How a run hands its blocks to the processor.
struct BlockOptions
{
    // Below the layout's channel count, the buffer ends early the way the LV2
    // wrapper hands over a block whose trailing input ports are unconnected.
    int bufferChannels = -1;
    // Drives the framework's host-side bypass instead of the normal block path.
    bool hostBypass = false;
    // Called for each block with the call that processes it, for a test that
    // watches the call itself; it must make that call once.
    std::function<void (int block, const std::function<void()>& processBlock)> eachBlock;
};

// Drives a processor the way a host does: blocks cut from whole signals (one
// signal per channel; a missing channel repeats the last one), the block
// sizes taken in turn and repeated, outputs collected per main channel. The
// harness allocates nothing between blocks, so a test may count what the
// processor allocates.
inline std::vector<Signal> runBlocks (juce::AudioProcessor& processor, const std::vector<Signal>& main,
                                      const std::vector<Signal>& key, const std::vector<int>& blockSizes,
                                      const BlockOptions& options = {})
{
    const int length = (int) main[0].size();
    const int mainChannels = processor.getMainBusNumOutputChannels();
    std::vector<Signal> out ((size_t) mainChannels, Signal ((size_t) length));
    const int totalChannels = options.bufferChannels >= 0 ? options.bufferChannels
                                                          : std::max (processor.getTotalNumInputChannels(),
                                                                      processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (totalChannels, *std::max_element (blockSizes.begin(), blockSizes.end()));
    juce::MidiBuffer midi;
    const std::function<void()> process = [&]
    {
        if (options.hostBypass)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    };
    size_t nextSize = 0;
    for (int start = 0, n = 0, block = 0; start < length; start += n, ++block)
    {
        n = std::min (blockSizes[nextSize++ % blockSizes.size()], length - start);
        buffer.setSize (totalChannels, n, false, false, true);
        buffer.clear();
        auto mainBuffer = processor.getBusBuffer (buffer, true, 0);
        for (int ch = 0; ch < mainBuffer.getNumChannels(); ++ch)
            mainBuffer.copyFrom (ch, 0, main[std::min ((size_t) ch, main.size() - 1)].data() + start, n);
        if (processor.getBusCount (true) > 1 && !key.empty())
        {
            const int keyOffset = processor.getChannelIndexInProcessBlockBuffer (true, 1, 0);
            const int keyChannels =
                std::min (processor.getChannelCountOfBus (true, 1), totalChannels - keyOffset);
            for (int ch = 0; ch < keyChannels; ++ch)
                buffer.copyFrom (keyOffset + ch, 0,
                                 key[std::min ((size_t) ch, key.size() - 1)].data() + start, n);
        }
        if (options.eachBlock)
            options.eachBlock (block, process);
        else
            process();
        auto outBuffer = processor.getBusBuffer (buffer, false, 0);
        for (int ch = 0; ch < mainChannels && ch < outBuffer.getNumChannels(); ++ch)
            std::copy_n (outBuffer.getReadPointer (ch), n, out[(size_t) ch].data() + start);
    }
    return out;
}

inline std::vector<Signal> runBlocks (juce::AudioProcessor& processor, const std::vector<Signal>& main,
                                      const std::vector<Signal>& key, int blockSize,
                                      const BlockOptions& options = {})
{
    return runBlocks (processor, main, key, std::vector<int>{ blockSize }, options);
}

// A processor of its own in a fixed layout, driven through runBlocks.
struct Host
{
    Q5VProcessor processor;
    BlockOptions options;

    explicit Host (int main = 2, int sidechain = 0) { EXPECT_TRUE (setLayout (processor, main, sidechain)); }

    void prepare (double sampleRate, int blockSize) { processor.prepareToPlay (sampleRate, blockSize); }

    std::vector<Signal> run (const std::vector<Signal>& main, const std::vector<Signal>& key,
                             const std::vector<int>& blockSizes)
    {
        return runBlocks (processor, main, key, blockSizes, options);
    }

    std::vector<Signal> run (const std::vector<Signal>& main, const std::vector<Signal>& key, int blockSize)
    {
        return runBlocks (processor, main, key, blockSize, options);
    }
};
} // namespace q6vtest
