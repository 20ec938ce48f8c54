/*
 * Implements the q6v-render command. parseArguments turns the argument list into Options.
 * runCommandLine checks everything it can without audio, opens the input and optional sidechain,
 * sets the bus layout, applies the preset and then each --set, and drives render() into an
 * AtomicAudioWriter. Plots are drawn into temporary files and moved into place together with the
 * audio only after everything succeeds. Helpers report problems as user-readable strings, where
 * empty means success. Exit codes are 2 for usage errors, 1 for failures and 130 for an
 * interrupted render.
 */
#include "CommandLine.h"

#include "AudioFiles.h"
#include "OfflineRender.h"
#include "Plots.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

namespace q6vrender
{
namespace
{
// "Peak Reduction", "peak_reduction" and "peak-reduction" all become "peakreduction", so IDs and
// names match loosely.
juce::String squeezed (const juce::String& text) { return text.removeCharacters (" _-").toLowerCase(); }

// The first ranged parameter, in getParameters order, whose ID or name matches. Other parameter
// types are skipped.
juce::RangedAudioParameter* findParameter (Q5VProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (squeezed (ranged->getParameterID()) == squeezed (name)
                || squeezed (ranged->getName (256)) == squeezed (name))
                return ranged;
    return nullptr;
}

// An exact comparison: 2.0 is whole, 2.0000001 is not.
bool isWhole (double value) { return juce::exactlyEqual (value, std::round (value)); }

// "10", "0.01", "-12": a range end or step without trailing zeros.
juce::String plainNumber (float value)
{
    if (isWhole (value))
        return juce::String ((int) value);
    return juce::String (value, 4).trimCharactersAtEnd ("0");
}
} // namespace

// strtod must consume the whole trimmed text, so "6.5dB" and "1e" are refused. Infinities and NaN
// are refused by the finite test.
std::optional<double> strictNumber (juce::String text)
{
    text = text.trim();
    if (text.isEmpty())
        return std::nullopt;
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    if (end != utf8.c_str() + utf8.size() || !std::isfinite (value))
        return std::nullopt;
    return value;
}

// One flag per process, shared by every caller. runCommandLine hands its address to render.
std::atomic<bool>& stopRequested()
{
    static std::atomic<bool> flag{ false };
    return flag;
}

// Returns empty on success, otherwise a message naming the parameter and the bad value. The value
// is set only after every check passes.
juce::String setParameterFromText (Q5VProcessor& processor, const juce::String& name,
                                   const juce::String& value)
{
    auto* parameter = findParameter (processor, name);
    if (parameter == nullptr)
        return "unknown parameter \"" + name + "\"; --list-params shows the parameters";
    const auto shownName = parameter->getName (256);
    const auto text = value.trim();
    float plain = 0.0f;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        // A choice name is tried first with case ignored, then an index. "2x" picks that choice by
        // name; "1" picks index 1 unless some choice is literally named "1".
        const int index = choice->choices.indexOf (text, true);
        const auto number = strictNumber (text);
        if (index >= 0)
            plain = (float) index;
        else if (number && isWhole (*number) && *number >= 0 && *number < choice->choices.size())
            plain = (float) *number;
        else
            return shownName + " must be one of " + choice->choices.joinIntoString (", ") + " (got \"" + value
                   + "\")";
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        const auto word = text.toLowerCase();
        if (word == "on" || word == "true" || word == "yes" || word == "1")
            plain = 1.0f;
        else if (word == "off" || word == "false" || word == "no" || word == "0")
            plain = 0.0f;
        else
            return shownName + " must be on or off (got \"" + value + "\")";
    }
    else
    {
        const auto& range = parameter->getNormalisableRange();
        const auto label = parameter->getLabel();
        auto numberText = text;
        // A trailing unit label is dropped with case ignored: with label "dB", "-3 dB" leaves "-3
        // ", which strictNumber trims.
        if (label.isNotEmpty() && numberText.endsWithIgnoreCase (label))
            numberText = numberText.dropLastCharacters (label.length());
        const auto number = strictNumber (numberText);
        const auto unit = label.isNotEmpty() ? " " + label : juce::String();
        const auto low = plainNumber (range.start), high = plainNumber (range.end);
        if (!number)
            return shownName + " needs a number from " + low + " to " + high + unit + " (got \"" + value
                   + "\")";
        // Inclusive bounds on the plain range; the value is not snapped to the range's step here.
        if (*number < range.start || *number > range.end)
            return shownName + " must be between " + low + " and " + high + unit + " (got " + text + ")";
        plain = (float) *number;
    }

    // The host-facing setter takes a 0..1 value, so the plain value is normalised through the
    // parameter's own range.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    return {};
}

// The preset applies first, then each setting in order, so a later --set overrides both the preset
// and an earlier --set of the same parameter. The first error stops the run, and parameters set
// before it stay changed.
juce::String applySettings (Q5VProcessor& processor, const Options& options)
{
    if (options.preset.isNotEmpty())
    {
        int index = -1;
        // Numeric text is taken only as an index and never matched against names: "4" selects
        // program 4, and "9" with nine programs is an error.
        if (const auto number = strictNumber (options.preset))
        {
            if (!isWhole (*number) || *number < 0 || *number >= processor.getNumPrograms())
                return "preset index " + options.preset + " is out of range: 0 to "
                       + juce::String (processor.getNumPrograms() - 1);
            index = (int) *number;
        }
        for (int i = 0; index < 0 && i < processor.getNumPrograms(); ++i)
            if (squeezed (processor.getProgramName (i)) == squeezed (options.preset))
                index = i;
        if (index < 0)
            return "unknown preset \"" + options.preset + "\"; --list-presets shows the presets";
        processor.setCurrentProgram (index);
    }
    for (const auto& [name, value] : options.settings)
        if (auto error = setParameterFromText (processor, name, value); error.isNotEmpty())
            return error;
    return {};
}

juce::String usage()
{
    return R"(q6v-render: run an audio file through the Q6V leveling amplifier, offline.

usage: q6v-render IN OUT [options]
       q6v-render --list-presets | --list-params | --help

IN and OUT are WAV, AIFF or FLAC files (.wav, .aif, .aiff, .flac), mono or
stereo. OUT keeps IN's sample rate, channels and length, lined up with IN: the
plug-in's latency is compensated.

options:
  --preset NAME|INDEX    start from a factory preset ("Vocal Control" or 4)
  --set ID=VALUE         set one parameter after the preset; repeat as needed,
                         e.g. --set peakReduction=6.5 --set mode=Limit
                         --set output=-3  --set link=off  --set oversampling=2x
  --sidechain FILE       key the detector from FILE (same sample rate as IN,
                         mono or stereo); turns External Sidechain on unless
                         --set extSidechain=off follows
  --block N              block size handed to the plug-in (default 512)
  --bits 16|24|32        sample format of OUT; 32 is 32-bit float, the default
                         for WAV; AIFF and FLAC hold 16 or 24 bits (24 by
                         default); 16-bit output is dithered
  --tail                 let the plug-in's tail ring out after IN's length
  --plot FILE.png        draw input and output level and gain reduction over time
  --curve FILE.png       draw the static input/output curve, measured with
                         steady 1 kHz tones at the chosen settings
  --quiet                no summary
  --list-presets         the factory presets with their settings
  --list-params          parameter IDs, names, ranges and defaults
  -h, --help             this text

Nothing is written unless the whole render succeeds: OUT and the pictures are
written beside their targets under temporary names and renamed at the end;
Ctrl-C stops a render and removes what it had started.
)";
}

// The state is captured before the loop and restored after it; without the restore, the processor
// would be left on the last preset. Each line shows the index padded to 2, the name padded to 17,
// then seven values.
juce::String presetList (Q5VProcessor& processor)
{
    // Selecting each preset to read its values; the caller's settings come back after.
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    juce::String text;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        processor.setCurrentProgram (i);
        text << juce::String (i).paddedLeft (' ', 2) << "  "
             << processor.getProgramName (i).paddedRight (' ', 17);
        juce::StringArray values;
        for (const auto* id : { &pid::peakReduction, &pid::gain, &pid::mode, &pid::emphasis, &pid::mix,
                                &pid::output, &pid::link })
        {
            auto* parameter = processor.apvts.getParameter (*id);
            values.add (parameter->getName (64) + " " + parameter->getCurrentValueAsText());
        }
        text << values.joinIntoString (", ") << "\n";
    }
    processor.setStateInformation (state.getData(), (int) state.getSize());
    return text;
}

// Non-ranged parameters are skipped. The default column is the parameter's own text for its
// default normalised value.
juce::String parameterList (Q5VProcessor& processor)
{
    juce::String text;
    text << juce::String ("ID").paddedRight (' ', 15) << juce::String ("name").paddedRight (' ', 20)
         << juce::String ("range").paddedRight (' ', 26) << "default\n";
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        juce::String range;
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
            range = choice->choices.joinIntoString (" | ");
        else if (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr)
            range = "Off | On";
        else
        {
            const auto& r = ranged->getNormalisableRange();
            range = plainNumber (r.start) + " to " + plainNumber (r.end)
                    + (ranged->getLabel().isNotEmpty() ? " " + ranged->getLabel() : juce::String())
                    + ", step " + plainNumber (r.interval);
        }
        text << ranged->getParameterID().paddedRight (' ', 15) << ranged->getName (64).paddedRight (' ', 20)
             << range.paddedRight (' ', 26) << ranged->getText (ranged->getDefaultValue(), 64) << "\n";
    }
    return text;
}

ArgumentCursor::ArgumentCursor (const juce::StringArray& commandLine) : arguments (commandLine) {}

// Only arguments starting with "--" split at "=", so "-q=1" and a positional "a=b" stay whole.
bool ArgumentCursor::next()
{
    if (++index >= arguments.size())
        return false;
    const auto& argument = arguments[index];
    hasAttached = argument.startsWith ("--") && argument.contains ("=");
    name = hasAttached ? argument.upToFirstOccurrenceOf ("=", false, false) : argument;
    attached = hasAttached ? argument.fromFirstOccurrenceOf ("=", false, false) : juce::String();
    return true;
}

// An attached value wins. Otherwise the next argument is consumed even if it starts with "-", so
// "--preset --quiet" takes "--quiet" as the preset name.
juce::String ArgumentCursor::takeValue (juce::String& into)
{
    if (hasAttached)
        into = attached;
    else if (index + 1 < arguments.size())
        into = arguments[++index];
    else
        return name + " needs a value";
    return {};
}

// Splits at the first "=", so the value may itself contain "=". An empty value passes here and is
// refused when applied.
juce::String addSetting (const juce::String& text, Options& options)
{
    if (!text.contains ("=") || text.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
        return "--set takes ID=VALUE, e.g. --set peakReduction=6.5 (got \"" + text + "\")";
    options.settings.emplace_back (text.upToFirstOccurrenceOf ("=", false, false).trim(),
                                   text.fromFirstOccurrenceOf ("=", false, false).trim());
    return {};
}

// Arguments are handled in order, and the first error is returned. Action options do not end
// parsing, so a later bad option is still reported. Positional files and options may mix in any
// order.
juce::String parseArguments (const juce::StringArray& arguments, Options& options)
{
    juce::StringArray positional;
    for (ArgumentCursor cursor (arguments); cursor.next();)
    {
        const auto& argument = cursor.option();
        const auto value = [&cursor] (juce::String& into) { return cursor.takeValue (into); };
        const auto fileValue = [&] (std::optional<juce::File>& into) -> juce::String
        {
            juce::String path;
            if (auto error = value (path); error.isNotEmpty())
                return error;
            into = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            return {};
        };

        juce::String error, text;
        if (argument == "-h" || argument == "--help")
            options.action = Options::Action::help;
        else if (argument == "--list-presets")
            options.action = Options::Action::listPresets;
        else if (argument == "--list-params")
            options.action = Options::Action::listParams;
        else if (argument == "--preset")
            error = value (options.preset);
        else if (argument == "--set")
        {
            if ((error = value (text)).isEmpty())
                error = addSetting (text, options);
        }
        else if (argument == "--sidechain")
            error = fileValue (options.sidechain);
        else if (argument == "--plot")
            error = fileValue (options.plot);
        else if (argument == "--curve")
            error = fileValue (options.curve);
        else if (argument == "--block")
        {
            if ((error = value (text)).isEmpty())
            {
                const auto number = strictNumber (text);
                // Range 1 to 65536, whole numbers only, so "512.0" is accepted and "512.5" is not.
                if (!number || !isWhole (*number) || *number < 1 || *number > 65536)
                    error = "--block must be a whole number from 1 to 65536 (got \"" + text + "\")";
                else
                    options.blockSize = (int) *number;
            }
        }
        else if (argument == "--bits")
        {
            if ((error = value (text)).isEmpty())
            {
                // Compared as exact text, so "24.0" is refused here although --block would accept
                // such a form.
                if (text != "16" && text != "24" && text != "32")
                    error = "--bits must be 16, 24 or 32 (got \"" + text + "\")";
                else
                    options.bits = text.getIntValue();
            }
        }
        else if (argument == "--tail")
            options.appendTail = true;
        else if (argument == "--quiet" || argument == "-q")
            options.quiet = true;
        else if (argument.startsWith ("-") && argument.length() > 1)
            error = "unknown option " + argument;
        else
            positional.add (argument);

        if (error.isNotEmpty())
            return error;
    }

    // Help and list actions ignore the file names, so "q6v-render --help x y z" still prints help.
    if (options.action != Options::Action::render)
        return {};
    if (positional.size() < 2)
        return positional.isEmpty() ? "name an input and an output file"
                                    : "name an output file after the input";
    if (positional.size() > 2)
        return "one input and one output file, please (also got \"" + positional[2] + "\")";

    // Relative names are resolved against the working directory before any check, so the input and
    // output comparison below works on full paths.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    options.input = cwd.getChildFile (positional[0]);
    options.output = cwd.getChildFile (positional[1]);
    for (const auto* picture : { &options.plot, &options.curve })
        if (*picture && !(*picture)->hasFileExtension ("png"))
            return "pictures are written as PNG: " + (*picture)->getFileName() + " should end in .png";
    if (options.output == options.input)
        return "the output would overwrite the input; choose another output file";
    return {};
}

namespace
{
// Redraws one line on a terminal, at most ten times a second.
class ProgressBar
{
public:
    ProgressBar (std::ostream& stream, bool enabled) : err (stream), shown (enabled) {}

    // Redrawn at most every 100 ms, except that a fraction of 1.0 always draws. The estimate is
    // elapsed × (1 − f) / f: 10 s at 25 % gives 30 s left. It appears only between 2 % and 100 %,
    // where it is steady enough.
    void update (double fraction)
    {
        if (!shown)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (fraction < 1.0 && now - lastDrawn < std::chrono::milliseconds (100))
            return;
        lastDrawn = now;
        constexpr int width = 40;
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        const double elapsed = std::chrono::duration<double> (now - started).count();
        juce::String line ("\r  [");
        line << juce::String::repeatedString ("#", filled)
             << juce::String::repeatedString (".", width - filled) << "] "
             << juce::String (juce::roundToInt (100.0 * fraction)).paddedLeft (' ', 3) << " %";
        if (fraction > 0.02 && fraction < 1.0)
            line << "  " << juce::String (elapsed * (1.0 - fraction) / fraction, 1) << " s left ";
        err << line << std::flush;
        drawn = true;
    }

    // 72 spaces cover the widest line update draws, and the carriage returns leave the cursor at
    // the start for the next message.
    void clear()
    {
        if (drawn)
            err << "\r" << std::string (72, ' ') << "\r" << std::flush;
        drawn = false;
    }

private:
    std::ostream& err;
    // drawn records whether a line is on screen, so clear writes nothing when no bar was shown.
    bool shown, drawn = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), lastDrawn{};
};

// Below this, a render is over before a bar would be worth reading.
constexpr double progressBarMinimumSeconds = 5.0;

// Any count other than 1 reads "stereo"; by the time it is called, counts are limited to 1 or 2.
juce::String channelName (int channels) { return channels == 1 ? "mono" : "stereo"; }

// Levels at or below -199 dB are shown as silence.
juce::String dbText (float db) { return db <= -199.0f ? "-inf" : juce::String (db, 1); }

// kind labels the picture's line in the summary.
struct PictureFile
{
    const char* kind;
    juce::File target, temporary;
};
} // namespace

// Writes messages to err and the help, lists and summary to out. progressToTerminal allows the
// progress bar, which also needs an input longer than five seconds.
int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err,
                    bool progressToTerminal)
{
    const auto fail = [&err] (const juce::String& message, int code)
    {
        err << "q6v-render: " << message << std::endl;
        return code;
    };

    Options options;
    if (auto error = parseArguments (arguments, options); error.isNotEmpty())
    {
        err << "q6v-render: " << error << "\n(q6v-render --help shows how to call it)" << std::endl;
        return 2;
    }

    Q5VProcessor processor;
    switch (options.action)
    {
        case Options::Action::help:
            out << usage();
            return 0;
        case Options::Action::listPresets:
            out << presetList (processor);
            return 0;
        case Options::Action::listParams:
            out << parameterList (processor);
            return 0;
        case Options::Action::render:
            break;
    }

    // Everything that can be checked before reading any audio is checked first.
    if (formatForExtension (options.output) == nullptr)
        return fail ("cannot write " + options.output.getFileName() + ": the output must be "
                         + supportedFormatsText(),
                     2);
    // An explicit --bits wins; otherwise the output format's default applies.
    const int bits = options.bits.value_or (defaultBitDepth (options.output));
    if (auto error = checkBitDepth (options.output, bits); error.isNotEmpty())
        return fail (error, 2);
    // Picture folders are checked before any audio is read, so a bad path fails at once rather
    // than after a long render.
    for (const auto* picture : { &options.plot, &options.curve })
        if (*picture && !(*picture)->getParentDirectory().isDirectory())
            return fail ("cannot write " + (*picture)->getFullPathName() + ": its folder does not exist", 2);

    juce::String error;
    auto input = openAudioFile (options.input, error);
    if (input == nullptr)
        return fail (error, 1);
    const int numChannels = (int) input->numChannels;
    if (numChannels > 2)
        return fail (options.input.getFileName() + " has " + juce::String (numChannels)
                         + " channels; Q6V takes mono or stereo files",
                     1);

    std::unique_ptr<juce::AudioFormatReader> sidechain;
    if (options.sidechain)
    {
        sidechain = openAudioFile (*options.sidechain, error);
        if (sidechain == nullptr)
            return fail ("sidechain: " + error, 1);
        // Sample rates must match exactly.
        if (!juce::exactlyEqual (sidechain->sampleRate, input->sampleRate))
            return fail ("the sidechain " + options.sidechain->getFileName() + " runs at "
                             + juce::String (sidechain->sampleRate) + " Hz but the input at "
                             + juce::String (input->sampleRate) + " Hz; resample one of them first",
                         1);
        if (sidechain->numChannels > 2)
            return fail ("the sidechain " + options.sidechain->getFileName() + " has "
                             + juce::String (sidechain->numChannels) + " channels; it must be mono or stereo",
                         1);
        // Inserted at the front, so a user's later --set extSidechain=off still overrides it.
        options.settings.insert (options.settings.begin(), { pid::extSidechain, "on" });
    }

    // A sidechain channel count of 0 leaves the sidechain bus disabled.
    if (!setBusLayout (processor, numChannels, sidechain != nullptr ? (int) sidechain->numChannels : 0))
        return fail ("Q6V refused a " + channelName (numChannels) + " layout", 1);
    if (auto settingsError = applySettings (processor, options); settingsError.isNotEmpty())
        return fail (settingsError, 2);

    // The writer is created only after settings succeed, so a bad --set leaves no temporary file
    // behind.
    auto writer = AtomicAudioWriter::create (options.output, input->sampleRate, numChannels, bits, error);
    if (writer == nullptr)
        return fail (error, 1);

    const double inputSeconds = (double) input->lengthInSamples / input->sampleRate;
    ProgressBar bar (err, progressToTerminal && inputSeconds > progressBarMinimumSeconds);
    RenderRequest request;
    request.input = input.get();
    request.sidechain = sidechain.get();
    request.output = writer.get();
    request.blockSize = options.blockSize;
    request.appendTail = options.appendTail;
    request.progress = [&bar] (double fraction) { bar.update (fraction); };
    request.stopRequested = &stopRequested();

    RenderSummary summary;
    LevelTrace trace;
    error = render (processor, request, summary, trace);
    // Cleared before any error message, so the message does not share a line with the bar.
    bar.clear();
    if (error.isNotEmpty())
        return fail (error, error == interruptedMessage ? 130 : 1);

    // The preset is named only when one was asked for, and is read back from the processor after
    // the settings applied.
    const auto presetName = options.preset.isNotEmpty()
                                ? processor.getProgramName (processor.getCurrentProgram())
                                : juce::String();
    const auto caption = describeSettings (processor, presetName);

    // The pictures are drawn into temporary files too; only when all of them
    // and the audio are complete do they replace their targets.
    std::vector<PictureFile> pictures;
    // Order: draw the plot, draw the curve (measured on the processor after the render), commit
    // the audio, then rename each picture. The first problem skips every later step.
    const auto finish = [&]() -> juce::String
    {
        juce::String problem;
        if (options.plot)
        {
            pictures.push_back ({ "plot", *options.plot, temporaryBeside (*options.plot) });
            problem = writeLevelPlot (trace, summary, caption, options.input.getFileName(),
                                      pictures.back().temporary);
        }
        if (options.curve && problem.isEmpty())
        {
            pictures.push_back ({ "curve", *options.curve, temporaryBeside (*options.curve) });
            problem = writeCurvePlot (measureStaticCurve (processor, input->sampleRate, numChannels), caption,
                                      pictures.back().temporary);
        }
        if (problem.isEmpty())
            writer->commit (problem);
        for (auto& picture : pictures)
            if (problem.isEmpty())
                replaceWith (picture.temporary, picture.target, problem);
        return problem;
    };
    // On failure, the picture temporaries are deleted here.
    if (error = finish(); error.isNotEmpty())
    {
        for (auto& picture : pictures)
            picture.temporary.deleteFile();
        return fail (error, 1);
    }

    if (options.quiet)
        return 0;
    // Seconds come from the samples written, so an appended tail counts. The CPU ratio is printed
    // only when some CPU time was measured.
    const auto seconds = (double) summary.outputSamples / summary.sampleRate;
    out << "Q6V rendered " << options.input.getFileName() << " -> " << options.output.getFullPathName()
        << "\n"
        << "  settings        " << caption.settings << "\n"
        << "  audio           " << juce::String (summary.sampleRate, 0) << " Hz "
        << channelName (summary.numChannels) << ", " << juce::String (seconds, 2) << " s, written as "
        << (bits == 32 ? juce::String ("32-bit float")
                       : juce::String (bits) + "-bit" + (bits == 16 ? " dithered" : ""))
        << (options.appendTail ? ", tail appended" : "") << "\n"
        << "  latency         " << summary.latencySamples << " samples, compensated\n"
        << "  input           peak " << dbText (summary.inputPeakDb) << " dBFS, RMS "
        << dbText (summary.inputRmsDb) << " dBFS\n"
        << "  output          peak " << dbText (summary.outputPeakDb) << " dBFS, RMS "
        << dbText (summary.outputRmsDb) << " dBFS\n"
        << "  gain reduction  max " << juce::String (summary.maxGainReductionDb, 1) << " dB, mean "
        << juce::String (summary.meanGainReductionDb, 1) << " dB (as the meter shows it)\n"
        << "  time            " << juce::String (summary.seconds, 2) << " s, "
        << juce::String (summary.realTimeFactor, 1) << "x real time (" << juce::String (summary.cpuSeconds, 2)
        << " s of CPU"
        << (summary.cpuSeconds > 0
                ? ", " + juce::String (juce::roundToInt (seconds / summary.cpuSeconds)) + "x"
                : juce::String())
        << ")\n";
    // Only integer output can clip; 32-bit float output never counts any.
    if (summary.clippedSamples > 0)
        out << "  warning         " << summary.clippedSamples << " samples clipped at full scale in the "
            << bits << "-bit output; lower Output or use --bits 32\n";
    for (const auto& picture : pictures)
        out << "  " << juce::String (picture.kind).paddedRight (' ', 16) << picture.target.getFullPathName()
            << "\n";
    return 0;
}
} // namespace q6vrender
