#pragma once

#include <juce_core/juce_core.h>

// Parameter IDs: the host's automation IDs and the keys in saved state, so
// their texts never change once released.
namespace pid
{
const juce::String peakReduction{ "peakReduction" };
const juce::String gain{ "gain" };
const juce::String mode{ "mode" };
const juce::String emphasis{ "emphasis" };
const juce::String mix{ "mix" };
const juce::String output{ "output" };
const juce::String link{ "link" };
const juce::String extSidechain{ "extSidechain" };
const juce::String oversampling{ "oversampling" };
const juce::String bypass{ "bypass" };
} // namespace pid
