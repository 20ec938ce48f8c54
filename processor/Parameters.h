#pragma once

#include "ParameterTable.h"

// Parameter IDs: the host's automation IDs and the keys in saved state, so
// their texts never change once released. Each is its row's ID.
namespace pid
{
const juce::String peakReduction{ ostrel::parameters::peakReduction.id };
const juce::String gain{ ostrel::parameters::gain.id };
const juce::String mode{ ostrel::parameters::mode.id };
const juce::String emphasis{ ostrel::parameters::emphasis.id };
const juce::String mix{ ostrel::parameters::mix.id };
const juce::String output{ ostrel::parameters::output.id };
const juce::String link{ ostrel::parameters::link.id };
const juce::String extSidechain{ ostrel::parameters::extSidechain.id };
const juce::String oversampling{ ostrel::parameters::oversampling.id };
const juce::String bypass{ ostrel::parameters::bypass.id };
} // namespace pid
