#pragma once

#include "ParameterText.h"
#include "PluginProcessor.h"

#include <juce_graphics/juce_graphics.h>

#include <iosfwd>

// q6v-snapshot: the editor drawn offscreen, without a display, at any window
// width, with chosen settings and a meter reading.
namespace q6vsnapshot
{
struct Options
{
    bool help = false;
    juce::File output;
    int width = 880;
    float reductionDb = 0.0f;
    bool sidechainConnected = false;
    bool force = false;
    q6vtools::Settings settings; // preset and --set values, read as the renderer reads them
};

// Empty on success, else the message for the user.
juce::String parseArguments (const juce::StringArray& arguments, Options& options);

// The editor as the host would show it at this width, after the meter and the
// knobs have come to rest on the processor's current values.
juce::Image renderEditor (Q5VProcessor& processor, int width, float reductionDb, bool sidechainConnected);

juce::String usage();

// The whole run; returns the process exit code: 0 done, 1 a file problem, 2 a
// wrong command line or setting, 128 + N when signal N stopped it.
int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err);
} // namespace q6vsnapshot
