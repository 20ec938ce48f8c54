#pragma once

#include "OptionTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

// Parameters and presets as text, for command lines and listings. Everything
// here is read from the processor's own parameter objects (IDs, names,
// ranges, labels, choice items, value texts) and programs.
namespace q6vtools
{
// A preset and the settings typed after it, applied in that order.
struct Settings
{
    juce::String preset;
    std::vector<std::pair<juce::String, juce::String>> values; // name, value as typed

    // Adds one "ID=VALUE"; empty on success, else why not.
    juce::String add (const juce::String& text);
};

// The --preset and --set options, filling these settings.
void addSettingOptions (OptionTable& table, Settings& settings);

// By ID or name, ignoring case, spaces, dashes and underscores.
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name);

// Sets one parameter from text the way a user types it: a number in the unit
// the parameter shows ("6.5", "-3 dB", "50%"), a choice by its text ("Limit",
// "2x"), a switch as on/off. Empty on success, else why not, naming the range.
juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& name,
                                   const juce::String& value);

// Selects the preset (by name or index), then applies each setting in order.
juce::String applySettings (juce::AudioProcessor& processor, const Settings& settings);

// The programs with the values they set; the processor's state is kept.
juce::String presetList (juce::AudioProcessor& processor);

// IDs, names, ranges and defaults.
juce::String parameterList (juce::AudioProcessor& processor);

// Every parameter as the host shows it: "Peak Reduction 6.0, Gain 5.0, ...".
juce::String currentSettingsText (juce::AudioProcessor& processor);

// How --set values are read, for --help.
juce::String settingRules();
} // namespace q6vtools
