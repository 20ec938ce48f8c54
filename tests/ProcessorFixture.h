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

// The latency a processor reports once prepared at this oversampling index;
// ReportedLatencyIsTheWetPathsDelay shows that it is the wet path's delay.
inline int reportedLatency (int factorIndex, int mainChannels, int blockSize)
{
    Q5VProcessor processor;
    setMainChannels (processor, mainChannels);
    setPlain (processor, pid::oversampling, (float) factorIndex);
    processor.prepareToPlay (48000.0, blockSize);
    return processor.getLatencySamples();
}
} // namespace q6vtest
