#pragma once

#include "PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <iosfwd>
#include <optional>
#include <utility>
#include <vector>

// The q6v-render command line: parsing, applying settings to the processor,
// and the whole run, kept apart from main() so tests drive it in-process.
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
    juce::String preset;
    std::vector<std::pair<juce::String, juce::String>> settings; // name, value as typed
    int blockSize = 512;
    std::optional<int> bits;
    bool appendTail = false;
    bool quiet = false;
};

// Walks a command line whose options take a value as "--name VALUE" or
// "--name=VALUE".
class ArgumentCursor
{
public:
    explicit ArgumentCursor (const juce::StringArray& commandLine);

    // Moves to the next argument; false after the last.
    bool next();

    // The current argument, without any "=VALUE" attached to it.
    const juce::String& option() const noexcept { return name; }

    // The current option's value, attached or the next argument; empty on
    // success, else the message for the user.
    juce::String takeValue (juce::String& into);

private:
    const juce::StringArray& arguments;
    int index = -1;
    bool hasAttached = false;
    juce::String name, attached;
};

// Empty on success, else the message for the user.
juce::String parseArguments (const juce::StringArray& arguments, Options& options);

// Adds one --set ID=VALUE to the settings; empty on success, else why not.
juce::String addSetting (const juce::String& text, Options& options);

// Selects the preset, then applies each --set in order. Empty on success.
juce::String applySettings (Q5VProcessor& processor, const Options& options);

// Sets one parameter from text the way a user types it ("6.5", "Limit",
// "on", "-3 dB"); empty on success, else why not, naming the range.
juce::String setParameterFromText (Q5VProcessor& processor, const juce::String& name,
                                   const juce::String& value);

// A whole argument read as a finite number ("6.5", " -3 "), else nothing.
std::optional<double> strictNumber (juce::String text);

juce::String usage();
juce::String presetList (Q5VProcessor& processor);
juce::String parameterList (Q5VProcessor& processor);

// Set by the interrupt handler: the render stops at the next block, its
// temporary files are removed and the run exits with 130.
std::atomic<bool>& stopRequested();

// The whole run; returns the process exit code. progressToTerminal: standard
// error is a terminal, so a progress bar may be drawn there.
int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err,
                    bool progressToTerminal);
} // namespace q6vrender
