/*
 * Turns the q6v-render arguments into an Options. optionTable binds each flag to a callback that
 * writes into the Options it is given. parseArguments runs that table, then checks the two
 * positional files and the picture names. usage builds the same table over a throwaway Options
 * only to print its descriptions. Every failure comes back as a message for the user and success
 * as an empty string. Relative paths are resolved against the current working directory.
 */
#include "RenderOptions.h"

#include "OptionTable.h"

namespace q6vrender
{
namespace
{
juce::File fromWorkingDirectory (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// The callbacks in the returned table keep references to options and its fields, so options must
// outlive the table. Each callback returns an empty string when it accepts its value, else the
// message.
q6vtools::OptionTable optionTable (Options& options)
{
    using Action = Options::Action;
    // Makes a callback that resolves the given path against the working directory and stores it in
    // the optional; if the option is given twice, the last path stays.
    const auto file = [] (std::optional<juce::File>& into)
    {
        return [&into] (const juce::String& path)
        {
            into = fromWorkingDirectory (path);
            return juce::String();
        };
    };
    // Each action option overwrites options.action, so when several are given the last one counts;
    // its value is ignored.
    const auto action = [&options] (Action chosen)
    {
        return [&options, chosen] (const juce::String&)
        {
            options.action = chosen;
            return juce::String();
        };
    };

    q6vtools::OptionTable table;
    q6vtools::addSettingOptions (table, options.settings);
    table
        .add ({ "--sidechain" }, "FILE",
              "key the detector from FILE (same sample rate as IN,\n"
              "mono or stereo); turns External Sidechain on unless\n"
              "--set extSidechain=off follows",
              file (options.sidechain))
        .add ({ "--block" }, "N", "block size handed to the plug-in (default 512)",
              [&options] (const juce::String& value)
              {
                  // A value that is not a whole number, or lies outside 1 to 65536, leaves
                  // blockSize at its default and returns the message instead.
                  const auto number = q6vtools::parseWholeNumber (value, 1, 65536);
                  if (!number)
                      return "--block must be a whole number from 1 to 65536 (got \"" + value + "\")";
                  options.blockSize = *number;
                  return juce::String();
              })
        .add ({ "--bits" }, "16|24|32",
              "sample format of OUT; 32 is 32-bit float, the default\n"
              "for WAV; AIFF and FLAC hold 16 or 24 bits (24 by\n"
              "default); 16-bit output is dithered",
              [&options] (const juce::String& value)
              {
                  if (value != "16" && value != "24" && value != "32")
                      return "--bits must be 16, 24 or 32 (got \"" + value + "\")";
                  // Only reached for exactly "16", "24" or "32", so the integer is one of those
                  // three.
                  options.bits = value.getIntValue();
                  return juce::String();
              })
        .add ({ "--tail" }, {}, "let the plug-in's tail ring out after IN's length",
              q6vtools::setsFlag (options.appendTail))
        .add ({ "--plot" }, "FILE.png", "draw input and output level and gain reduction over time",
              file (options.plot))
        .add ({ "--curve" }, "FILE.png",
              "draw the static input/output curve, measured with\n"
              "steady 1 kHz tones at the chosen settings",
              file (options.curve))
        .add ({ "--force" }, {}, "replace outputs even if they are write-protected",
              q6vtools::setsFlag (options.force))
        .add ({ "-q", "--quiet" }, {}, "no summary (warnings and errors still go to stderr)",
              q6vtools::setsFlag (options.quiet))
        .add ({ "--list-presets" }, {}, "the factory presets with their settings",
              action (Action::listPresets))
        .add ({ "--list-params" }, {}, "parameter IDs, names, ranges and defaults",
              action (Action::listParams))
        .add ({ "-h", "--help" }, {}, "this text", action (Action::help));
    return table;
}
} // namespace

juce::String parseArguments (const juce::StringArray& arguments, Options& options)
{
    juce::StringArray positional;
    if (auto error = optionTable (options).parse (arguments, positional); error.isNotEmpty())
        return error;

    // Help and the two lists need no files, so for them the positional arguments are neither
    // required nor checked.
    if (options.action != Options::Action::render)
        return {};
    if (positional.size() < 2)
        return positional.isEmpty() ? "name an input and an output file"
                                    : "name an output file after the input";
    if (positional.size() > 2)
        return "one input and one output file, please (also got \"" + positional[2] + "\")";

    options.input = fromWorkingDirectory (positional[0]);
    options.output = fromWorkingDirectory (positional[1]);
    // Only the pictures that were asked for are checked, after the positional paths are resolved;
    // for example "gr.jpg" returns the .png message.
    for (const auto* picture : { &options.plot, &options.curve })
        if (*picture && !(*picture)->hasFileExtension ("png"))
            return "pictures are written as PNG: " + (*picture)->getFileName() + " should end in .png";
    return {};
}

juce::String usage()
{
    // Exists only to give optionTable something to bind to, so that describe() can list the
    // options.
    Options unused;
    return juce::String (R"(q6v-render: run an audio file through the Q6V leveling amplifier, offline.

usage: q6v-render IN OUT [options]
       q6v-render --list-presets | --list-params | --help

IN and OUT are WAV, AIFF or FLAC files (.wav, .aif, .aiff, .flac), mono or
stereo. OUT keeps IN's sample rate, channels and length, lined up with IN: the
plug-in's latency is compensated. A file whose header claims more audio than
it holds is read as far as it goes, with a warning.

options:
)") + optionTable (unused).describe()
           + "\n" + q6vtools::settingRules() + R"(
Nothing is written unless the whole run succeeds: OUT and the pictures are
written beside their targets as NAME.q6v-partial, synced to the disk and
renamed over them at the end; a symlinked output is written through to the
file it names. OUT, the pictures, IN and the sidechain must all be different
files. Ctrl-C or another signal stops a run at any step and removes what it
had started.

exit status: 0 done; 1 a file could not be read or written; 2 a wrong command
line or setting; 128+N stopped by signal N (130 for Ctrl-C, 143 for SIGTERM).
)";
}
} // namespace q6vrender
