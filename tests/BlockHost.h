#pragma once

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Drives a processor the way a host does: a fixed layout, blocks cut from
// whole signals, outputs collected per main channel.
struct Host
{
    Q5VProcessor processor;
    int mainChannels = 2, sidechainChannels = 0;
    // Below the layout's channel count, the buffer ends early the way the LV2
    // wrapper hands over a block whose trailing input ports are unconnected.
    int bufferChannels = -1;
    // Drives the framework's host-side bypass instead of the normal block path.
    bool hostBypass = false;

    explicit Host (int main = 2, int sidechain = 0) : mainChannels (main), sidechainChannels (sidechain)
    {
        EXPECT_TRUE (setLayout (processor, main, sidechain));
    }

    void prepare (double sampleRate, int blockSize) { processor.prepareToPlay (sampleRate, blockSize); }

    // Processes the given main and key signals (one signal per channel; a
    // missing channel repeats the last one) in blocks of the given sizes, the
    // sizes taken in turn and repeated.
    std::vector<Signal> run (const std::vector<Signal>& main, const std::vector<Signal>& key,
                             const std::vector<int>& blockSizes, int extraOutputs = 0)
    {
        const int length = (int) main[0].size();
        std::vector<Signal> out ((size_t) (mainChannels + extraOutputs), Signal ((size_t) length));
        const int totalChannels = bufferChannels >= 0 ? bufferChannels
                                                      : std::max (processor.getTotalNumInputChannels(),
                                                                  processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (totalChannels,
                                         *std::max_element (blockSizes.begin(), blockSizes.end()));
        juce::MidiBuffer midi;
        size_t nextSize = 0;
        for (int start = 0, n = 0; start < length; start += n)
        {
            n = std::min (blockSizes[nextSize++ % blockSizes.size()], length - start);
            buffer.setSize (totalChannels, n, false, false, true);
            buffer.clear();
            auto mainBuffer = processor.getBusBuffer (buffer, true, 0);
            for (int ch = 0; ch < mainBuffer.getNumChannels(); ++ch)
                mainBuffer.copyFrom (
                    ch, 0, main[(size_t) std::min<size_t> ((size_t) ch, main.size() - 1)].data() + start, n);
            if (processor.getBusCount (true) > 1)
            {
                const int keyOffset = processor.getChannelIndexInProcessBlockBuffer (true, 1, 0);
                const int keyChannels =
                    std::min (processor.getChannelCountOfBus (true, 1), totalChannels - keyOffset);
                for (int ch = 0; ch < keyChannels && !key.empty(); ++ch)
                    buffer.copyFrom (
                        keyOffset + ch, 0,
                        key[(size_t) std::min<size_t> ((size_t) ch, key.size() - 1)].data() + start, n);
            }
            if (hostBypass)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            auto outBuffer = processor.getBusBuffer (buffer, false, 0);
            for (int ch = 0; ch < (int) out.size() && ch < outBuffer.getNumChannels(); ++ch)
                std::copy_n (outBuffer.getReadPointer (ch), n, out[(size_t) ch].data() + start);
        }
        return out;
    }

    std::vector<Signal> run (const std::vector<Signal>& main, const std::vector<Signal>& key, int blockSize,
                             int extraOutputs = 0)
    {
        return run (main, key, std::vector<int>{ blockSize }, extraOutputs);
    }
};
} // namespace q6vtest
