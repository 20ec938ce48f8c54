#pragma once

#include "ParameterText.h"

#include <juce_core/juce_core.h>

#include <optional>

// The q6v-render command line: what can be asked for, and its help.
namespace q6vrender
{
struct Options
{
    enum class Action
    {
        render,
        help,
        listPresets,
        listParams
    };
    Action action = Action::render;
    juce::File input, output;
    std::optional<juce::File> sidechain, plot, curve;
    q6vtools::Settings settings;
    int blockSize = 512;
    std::optional<int> bits;
    bool appendTail = false;
    bool quiet = false;
    bool force = false;
};

// Empty on success, else the message for the user.
juce::String parseArguments (const juce::StringArray& arguments, Options& options);

juce::String usage();
} // namespace q6vrender
