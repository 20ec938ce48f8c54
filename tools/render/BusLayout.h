#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Q6V's bus layout from channel counts: main input, main output, sidechain
// (0: that bus disabled). Header-only, so hosting code with its own framework
// copy uses it too.
namespace q6vlayout
{
inline juce::AudioProcessor::BusesLayout make (int mainIn, int mainOut, int sidechain)
{
    const auto set = [] (int channels)
    {
        return channels == 0 ? juce::AudioChannelSet::disabled()
                             : juce::AudioChannelSet::canonicalChannelSet (channels);
    };
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set (mainIn));
    layout.inputBuses.add (set (sidechain));
    layout.outputBuses.add (set (mainOut));
    return layout;
}
} // namespace q6vlayout
