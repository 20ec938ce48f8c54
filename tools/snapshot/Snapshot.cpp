/*
 * Turns a command line into a PNG of the plugin editor. parseArguments fills Options through an
 * option table whose handlers write straight into it. runCommandLine then resolves the output
 * file, applies the settings to a fresh processor, renders, and writes the file. renderEditor puts
 * the meter's inputs on the processor, steps the panel's timer and animation clock until
 * everything has settled, and paints the whole window into a cleared ARGB software image. Errors
 * come back as non-empty strings and become exit code 2 for the command line or settings, 1 for
 * the file, and the signal's code when interrupted.
 */
#include "Snapshot.h"

#include "Interruption.h"
#include "OptionTable.h"
#include "PluginEditor.h"
#include "PngFile.h"

#include <ostream>

namespace q6vsnapshot
{
namespace
{
// Enough 16 ms steps for the needle, the glow and every knob's glide to settle
// to the last bit: the slowest, the glow, closes a fifth of its gap per step.
constexpr int settleSteps = 400;

// Upper end of the inclusive --gr range: 40 is accepted, 40.5 is refused. The error message prints
// it with no decimals, as "40".
constexpr float maximumReductionDb = 40.0f;

// Each handler returns an empty string on success, or else the message for the user. The handlers
// capture options by reference, so the table must not outlive the Options it was built for.
q6vtools::OptionTable optionTable (Options& options)
{
    q6vtools::OptionTable table;
    table.add ({ "--width" }, "N",
               "window width in pixels, " + juce::String (Q5VEditor::kMinWidth) + " to "
                   + juce::String (Q5VEditor::kMaxWidth)
                   + " (default 880,\nthe design size); the height keeps the panel's\nproportions",
               [&options] (const juce::String& value)
               {
                   const auto number =
                       q6vtools::parseWholeNumber (value, Q5VEditor::kMinWidth, Q5VEditor::kMaxWidth);
                   if (!number)
                       return "--width must be a whole number of pixels from "
                              + juce::String (Q5VEditor::kMinWidth) + " to "
                              + juce::String (Q5VEditor::kMaxWidth) + " (got \"" + value + "\")";
                   options.width = *number;
                   return juce::String();
               });
    q6vtools::addSettingOptions (table, options.settings);
    table
        .add ({ "--gr" }, "DB", "gain reduction shown on the meter, 0 to 40 dB",
              [&options] (const juce::String& value)
              {
                  // A unit suffix in any case is dropped after trimming, so "8dB" becomes "8" and
                  // then 8.0.
                  auto number = value.trim();
                  if (number.endsWithIgnoreCase ("dB"))
                      number = number.dropLastCharacters (2);
                  const auto reduction = q6vtools::parseDecimal (number);
                  if (!reduction || *reduction < 0.0 || *reduction > maximumReductionDb)
                      return "--gr must be a gain reduction from 0 to " + juce::String (maximumReductionDb, 0)
                             + " dB (got \"" + value + "\")";
                  options.reductionDb = (float) *reduction;
                  return juce::String();
              })
        .add ({ "--sidechain-connected" }, {},
              "the host delivers a sidechain input (otherwise an\n"
              "enabled EXT SIDECHAIN lamp shows that it is missing)",
              q6vtools::setsFlag (options.sidechainConnected))
        .add ({ "--force" }, {}, "replace OUT even if it is write-protected",
              q6vtools::setsFlag (options.force))
        .add ({ "-h", "--help" }, {}, "this text", q6vtools::setsFlag (options.help));
    return table;
}
} // namespace

juce::String usage()
{
    // A throwaway Options exists only so the table can be built and describe its options; no
    // handler runs.
    Options unused;
    return juce::String (R"(q6v-snapshot: draw the Q6V editor into a PNG, without a display.

usage: q6v-snapshot OUT.png [options]

options:
)") + optionTable (unused).describe()
           + "\n" + q6vtools::settingRules() + R"(
q6v-render --list-params lists the parameter IDs and their ranges.
OUT is written as OUT.q6v-partial, synced to the disk and renamed when
complete; a symlinked OUT is written through to the file it names. A signal
stops the run and removes the partial file.

exit status: 0 done; 1 the file could not be written; 2 a wrong command line
or setting; 128+N stopped by signal N (130 for Ctrl-C).
)";
}

juce::String parseArguments (const juce::StringArray& arguments, Options& options)
{
    juce::StringArray positional;
    // Errors from the table win over every later check, including --help.
    if (auto error = optionTable (options).parse (arguments, positional); error.isNotEmpty())
        return error;
    // --help skips the positional checks, so "q6v-snapshot --help" works with no output file
    // named.
    if (options.help)
        return {};

    if (positional.isEmpty())
        return "name the PNG file to write";
    if (positional.size() > 1)
        return "one output file, please (also got \"" + positional[1] + "\")";
    // A relative name is resolved against the working directory, and an absolute one is kept as
    // given.
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    if (!options.output.hasFileExtension ("png"))
        return "snapshots are written as PNG: " + options.output.getFileName() + " should end in .png";
    return {};
}

// The processor's meter fields are set before the editor is created, so the settle loop moves the
// panel towards these values.
juce::Image renderEditor (Q5VProcessor& processor, int width, float reductionDb, bool sidechainConnected)
{
    processor.gainReductionDb = reductionDb;
    processor.sidechainActive = sidechainConnected;

    // The unique_ptr owns the editor, which is deleted on return after painting. The reference
    // dynamic_cast throws std::bad_cast if the editor is not a Q5VEditor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto& window = dynamic_cast<Q5VEditor&> (*editor);
    window.setSize (width, Q5VEditor::heightForWidth (width));

    auto& panel = window.getPanel();
    // 400 steps of 16 ms make 6.4 s of animation time. Each step runs the panel's timer work, then
    // advances its clock, standing in for the timers a display would drive.
    for (int step = 0; step < settleSteps; ++step)
    {
        panel.timerCallback();
        panel.getAnimationClock().step();
    }

    // The image is cleared, so anything the window leaves unpainted stays transparent.
    juce::Image image (juce::Image::ARGB, window.getWidth(), window.getHeight(), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    window.paintEntireComponent (g, false);
    return image;
}

int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err)
{
    Options options;
    if (auto error = parseArguments (arguments, options); error.isNotEmpty())
    {
        err << "q6v-snapshot: " << error << "\n(q6v-snapshot --help shows how to call it)" << std::endl;
        return 2;
    }
    if (options.help)
    {
        out << usage();
        return 0;
    }

    const auto fail = [&err] (const juce::String& message, int code)
    {
        err << "q6v-snapshot: " << message << std::endl;
        return code;
    };
    const auto interrupted = [&err]
    {
        const int signal = q6vtools::pendingSignal();
        err << "q6v-snapshot: interrupted (" << q6vtools::describeSignal (signal) << "); nothing was written"
            << std::endl;
        return q6vtools::exitCodeForSignal (signal);
    };

    juce::String error;
    // The output is resolved before any settings are applied. A bad output place therefore exits 1
    // even if the settings are also wrong, and a settings error still exits 2 only after the
    // output has been resolved.
    const auto target = q6vtools::resolveOutput (options.output, options.force, error);
    if (!target)
        return fail (error, 1);

    Q5VProcessor processor;
    if (error = q6vtools::applySettings (processor, options.settings); error.isNotEmpty())
        return fail (error, 2);

    const auto image =
        renderEditor (processor, options.width, options.reductionDb, options.sidechainConnected);
    // Signals are checked after rendering and again after encoding, always before commit. An
    // interrupted run never commits its file.
    if (q6vtools::pendingSignal() != 0)
        return interrupted();
    auto file = q6vtools::writePng (image, *target, error);
    if (q6vtools::pendingSignal() != 0)
        return interrupted();
    // A null file means writePng failed and set error; commit can also fail and set it. Both are
    // file problems, so they exit 1.
    if (file == nullptr || !file->commit (error))
        return fail (error, 1);

    out << "wrote " << options.output.getFullPathName() << " (" << image.getWidth() << " x "
        << image.getHeight() << ")" << std::endl;
    return 0;
}
} // namespace q6vsnapshot
