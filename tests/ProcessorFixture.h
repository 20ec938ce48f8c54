#pragma once

#include "PluginProcessor.h"

#include <cmath>
#include <vector>

// Small helpers that drive the processor the way a host does.
namespace q6vtest
{
inline void setPlain (Q5VProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float getPlain (Q5VProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

inline bool setLayout (Q5VProcessor& processor, int mainChannels, int sidechainChannels)
{
    const auto set = [] (int channels)
    {
        return channels == 0 ? juce::AudioChannelSet::disabled()
                             : juce::AudioChannelSet::canonicalChannelSet (channels);
    };
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set (mainChannels));
    layout.inputBuses.add (set (sidechainChannels));
    layout.outputBuses.add (set (mainChannels));
    return processor.setBusesLayout (layout);
}

inline void setMainChannels (Q5VProcessor& processor, int channels) { setLayout (processor, channels, 0); }

// The latency of the framework's oversampler as the processor configures it.
inline int oversamplerLatency (int factorIndex, int mainChannels, int blockSize)
{
    juce::dsp::Oversampling<float> oversampler ((size_t) (2 * mainChannels), (size_t) factorIndex,
                                                juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                true, true);
    oversampler.initProcessing ((size_t) blockSize);
    return juce::roundToInt (oversampler.getLatencyInSamples());
}

// Runs numBlocks blocks of a sine through every main channel; returns channel 0.
inline std::vector<float> runSine (Q5VProcessor& processor, float amplitude, double frequency,
                                   double sampleRate, int blockSize, int numBlocks)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), blockSize);
    juce::MidiBuffer midi;
    int64_t n = 0;
    for (int b = 0; b < numBlocks; ++b)
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i, ++n)
        {
            const auto s =
                amplitude
                * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) n / sampleRate);
            for (int ch = 0; ch < processor.getMainBusNumInputChannels(); ++ch)
                buffer.setSample (ch, i, s);
        }
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return out;
}
} // namespace q6vtest
