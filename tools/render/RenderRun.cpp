/*
 * Runs one q6v-render invocation from its arguments to an exit code. Everything that can fail
 * without audio is checked first: output format, bit depth, distinct files and writable targets.
 * Then the input and the optional sidechain are opened and checked, the processor's layout and
 * settings are applied, and the audio is rendered into a temporary writer while a progress bar
 * follows it. The plot and curve pictures go into their own temporaries, and only when all are
 * complete are they committed together. A pending signal is checked after each long step, and each
 * check returns through messages.interrupted().
 */
#include "RenderRun.h"

#include "AudioFiles.h"
#include "Interruption.h"
#include "OfflineRender.h"
#include "ParameterText.h"
#include "Plots.h"
#include "PngFile.h"
#include "ProgressBar.h"
#include "RenderOptions.h"

#include <ostream>

namespace q6vrender
{
namespace
{
// These exit codes follow the contract in the header: 1 for a file that could not be read or
// written, 2 for a wrong command line or setting.
constexpr int exitFileProblem = 1, exitUsage = 2;

// Below this, a render is over before a bar would be worth reading.
constexpr double progressBarMinimumSeconds = 5.0;

// Any count other than 1 is called stereo; callers refuse more than two channels before calling
// this.
juce::String channelName (int channels) { return channels == 1 ? "mono" : "stereo"; }

juce::String dbText (float db) { return db <= -199.0f ? "-inf" : juce::String (db, 1); }

// Errors and warnings go to standard error, whatever --quiet says.
struct Messages
{
    std::ostream& err;

    // Returns the code so that a caller can write return messages.fail(...) in one step.
    int fail (const juce::String& message, int code) const
    {
        err << "q6v-render: " << message << std::endl;
        return code;
    }
    void warn (const juce::String& message) const { err << "q6v-render: warning: " << message << std::endl; }
    // Reads the signal still pending, names it and maps it to the exit code; the tests expect 128
    // plus the signal number.
    int interrupted() const
    {
        const int signal = q6vtools::pendingSignal();
        err << "q6v-render: interrupted (" << q6vtools::describeSignal (signal) << "); nothing was written"
            << std::endl;
        return q6vtools::exitCodeForSignal (signal);
    }
};

// A picture whose PNG waits in a temporary until the commit. kind labels its summary line, and
// spelled is the path as the user wrote it.
struct Picture
{
    const char* kind;
    juce::File spelled;
    std::unique_ptr<q6vtools::AtomicFile> file;
};
} // namespace

int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err,
                    int terminalColumns)
{
    const Messages messages{ err };
    Options options;
    if (auto error = parseArguments (arguments, options); error.isNotEmpty())
    {
        err << "q6v-render: " << error << "\n(q6v-render --help shows how to call it)" << std::endl;
        return exitUsage;
    }

    // Built before the action switch because the preset and parameter lists are read from it.
    Q5VProcessor processor;
    switch (options.action)
    {
        case Options::Action::help:
            out << usage();
            return 0;
        case Options::Action::listPresets:
            out << q6vtools::presetList (processor);
            return 0;
        case Options::Action::listParams:
            out << q6vtools::parameterList (processor);
            return 0;
        case Options::Action::render:
            break;
    }

    // Everything that can be checked before reading any audio is checked first.
    if (formatForExtension (options.output) == nullptr)
        return messages.fail ("cannot write " + options.output.getFileName() + ": the output must be "
                                  + supportedFormatsText(),
                              exitUsage);
    // An explicit --bits wins; otherwise the format's default applies. checkBitDepth then refuses
    // combinations such as 32 bits in FLAC.
    const int bits = options.bits.value_or (defaultBitDepth (options.output));
    if (auto error = checkBitDepth (options.output, bits); error.isNotEmpty())
        return messages.fail (error, exitUsage);

    // Outputs are listed as audio, plot, curve, and targets keeps that order. targets[0] is the
    // audio, and savePicture takes the rest in the order the pictures are drawn.
    std::vector<q6vtools::NamedFile> inputs{ { "the input", options.input } };
    if (options.sidechain)
        inputs.push_back ({ "the sidechain", *options.sidechain });
    std::vector<q6vtools::NamedFile> outputs{ { "the output", options.output } };
    if (options.plot)
        outputs.push_back ({ "the plot", *options.plot });
    if (options.curve)
        outputs.push_back ({ "the curve", *options.curve });
    if (auto clash = q6vtools::checkDistinct (inputs, outputs); clash.isNotEmpty())
        return messages.fail (clash, exitUsage);

    juce::String error;
    std::vector<q6vtools::OutputTarget> targets;
    for (const auto& named : outputs)
    {
        // Every output is resolved, including the write-protection and --force rules, before any
        // audio is read, so a refused target costs no rendering.
        auto target = q6vtools::resolveOutput (named.file, options.force, error);
        if (!target)
            return messages.fail (error, exitFileProblem);
        targets.push_back (*target);
    }

    // stop is handed to the readers, the render and the curve measurement so each of them can end
    // early when a signal arrives.
    const auto* stop = &q6vtools::stopSignal();
    const auto stopped = [] { return q6vtools::pendingSignal() != 0; };
    juce::String shortfall;
    auto input = openAudioFile (options.input, error, &shortfall, stop);
    // The stop check comes before the null check, so an open cut short by a signal reports the
    // interruption rather than a read error.
    if (stopped())
        return messages.interrupted();
    if (input == nullptr)
        return messages.fail (error, exitFileProblem);
    if (shortfall.isNotEmpty())
        messages.warn (shortfall);
    const int numChannels = (int) input->numChannels;
    if (numChannels > 2)
        return messages.fail (options.input.getFileName() + " has " + juce::String (numChannels)
                                  + " channels; Q6V takes mono or stereo files",
                              exitFileProblem);

    std::unique_ptr<juce::AudioFormatReader> sidechain;
    if (options.sidechain)
    {
        const auto keyName = options.sidechain->getFileName();
        shortfall.clear();
        sidechain = openAudioFile (*options.sidechain, error, &shortfall, stop);
        if (stopped())
            return messages.interrupted();
        if (sidechain == nullptr)
            return messages.fail ("sidechain: " + error, exitFileProblem);
        if (shortfall.isNotEmpty())
            messages.warn (shortfall);
        // Sample rates must match exactly; a 44100 Hz key against a 48000 Hz input fails with exit
        // 1.
        if (!juce::exactlyEqual (sidechain->sampleRate, input->sampleRate))
            return messages.fail ("the sidechain " + keyName + " runs at "
                                      + juce::String (sidechain->sampleRate) + " Hz but the input at "
                                      + juce::String (input->sampleRate) + " Hz; resample one of them first",
                                  exitFileProblem);
        if (sidechain->numChannels > 2)
            return messages.fail ("the sidechain " + keyName + " has " + juce::String (sidechain->numChannels)
                                      + " channels; it must be mono or stereo",
                                  exitFileProblem);
        // A shorter key only draws a warning; the render goes on, with silence keying the detector
        // after the key ends.
        if (sidechain->lengthInSamples < input->lengthInSamples)
            messages.warn ("the sidechain " + keyName + " ("
                           + durationText (sidechain->lengthInSamples, sidechain->sampleRate)
                           + ") is shorter than the input ("
                           + durationText (input->lengthInSamples, input->sampleRate)
                           + "); after its end the detector is keyed by silence");
        // Inserted at the front so it is applied before the user's own settings, which lets a
        // later --set extSidechain=off win.
        options.settings.values.insert (options.settings.values.begin(), { pid::extSidechain, "on" });
    }

    // The sidechain bus gets the key's channel count, or 0 when there is no key.
    if (!setBusLayout (processor, numChannels, sidechain != nullptr ? (int) sidechain->numChannels : 0))
        return messages.fail ("Q6V refused a " + channelName (numChannels) + " layout", exitFileProblem);
    if (auto settingsError = q6vtools::applySettings (processor, options.settings);
        settingsError.isNotEmpty())
        return messages.fail (settingsError, exitUsage);
    // Checked after the settings are applied, since --set or a preset may have turned External
    // Sidechain on without a file.
    if (auto* keyed = q6vtools::findParameter (processor, pid::extSidechain);
        sidechain == nullptr && keyed != nullptr && keyed->getValue() > 0.5f)
        messages.warn (keyed->getName (64) + " is on but no --sidechain file was given, so the detector "
                       + "listens to the input itself");

    // The audio writer is created only after every check has passed, for targets[0].
    auto writer = AtomicAudioWriter::create (targets[0], input->sampleRate, numChannels, bits, error);
    if (writer == nullptr)
        return messages.fail (error, exitFileProblem);

    const double inputSeconds = (double) input->lengthInSamples / input->sampleRate;
    RenderSummary summary;
    LevelTrace trace;
    {
        // Inputs of 5 s or less get 0 columns, which draws nothing. The inner scope destroys the
        // bar, which clears its line, before any message or summary is printed.
        ProgressBar bar (err, inputSeconds > progressBarMinimumSeconds ? terminalColumns : 0, "rendering");
        RenderRequest request;
        request.input = input.get();
        request.sidechain = sidechain.get();
        request.output = writer.get();
        request.blockSize = options.blockSize;
        request.appendTail = options.appendTail;
        // The monitor pairs the progress callback with the stop flag.
        request.monitor = { [&bar] (double fraction) { bar.update (fraction); }, stop };
        error = render (processor, request, summary, trace);
    }
    // A pending signal outranks any error that render returned, since that error may be the stop
    // itself.
    if (stopped())
        return messages.interrupted();
    if (error.isNotEmpty())
        return messages.fail (error, exitFileProblem);

    // The preset name goes into the caption only when a preset was asked for on the command line.
    const auto presetName = options.settings.preset.isNotEmpty()
                                ? processor.getProgramName (processor.getCurrentProgram())
                                : juce::String();
    const auto caption = describeSettings (processor, presetName);

    // The pictures wait in their temporary files, complete and synced, until
    // the audio is complete too; then all are renamed together.
    std::vector<Picture> pictures;
    // Starts at 1 because targets[0] belongs to the audio.
    size_t nextTarget = 1;
    // Writes the image for the next target and keeps the result for the final commit. On failure,
    // error holds the message and the lambda returns false.
    const auto savePicture = [&] (const char* kind, const juce::Image& image)
    {
        const auto& target = targets[nextTarget++];
        auto file = q6vtools::writePng (image, target, error);
        if (file == nullptr)
            return false;
        pictures.push_back ({ kind, target.spelled, std::move (file) });
        return true;
    };
    // A failed picture is reported as an interruption when a signal is pending, otherwise as a
    // file problem.
    if (options.plot
        && !savePicture ("plot", drawLevelPlot (trace, summary, caption, options.input.getFileName())))
        return stopped() ? messages.interrupted() : messages.fail (error, exitFileProblem);
    if (stopped())
        return messages.interrupted();
    if (options.curve)
    {
        std::vector<CurvePoint> points;
        {
            // Measuring the curve does not depend on the input's length, so this bar always uses
            // the terminal width as given.
            ProgressBar bar (err, terminalColumns, "measuring the curve");
            points = measureStaticCurve (processor, input->sampleRate, numChannels,
                                         { [&bar] (double fraction) { bar.update (fraction); }, stop });
        }
        if (stopped())
            return messages.interrupted();
        if (!savePicture ("curve", drawCurvePlot (points, caption)))
            return stopped() ? messages.interrupted() : messages.fail (error, exitFileProblem);
    }

    // The audio is finished after the pictures, so every temporary is complete before any of them
    // replaces its target.
    if (!writer->finish (error))
        return messages.fail (error, exitFileProblem);
    // The last point at which a stop leaves every target as it was.
    if (stopped())
        return messages.interrupted();
    // The audio's temporary comes first, then the pictures in the order they were drawn.
    std::vector<q6vtools::AtomicFile*> files{ &writer->atomicFile() };
    for (auto& picture : pictures)
        files.push_back (picture.file.get());
    if (error = q6vtools::commitAll (files); error.isNotEmpty())
        return messages.fail (error, exitFileProblem);

    // Clipping only draws a warning, after the files are committed. For example, a loud tone
    // written at 16 bits with Output at +12 dB reports it.
    if (summary.clippedSamples > 0)
        messages.warn (juce::String (summary.clippedSamples) + " samples clipped at full scale in the "
                       + juce::String (bits) + "-bit output; lower Output or use --bits 32");
    if (options.quiet)
        return 0;

    // Counts the samples actually written, so an appended tail is included.
    const auto seconds = (double) summary.outputSamples / summary.sampleRate;
    out << "Q6V rendered " << options.input.getFileName() << " -> " << options.output.getFullPathName()
        << "\n"
        << "  settings        " << caption.settings << "\n";
    if (sidechain != nullptr)
        out << "  sidechain       " << options.sidechain->getFullPathName() << " ("
            << channelName ((int) sidechain->numChannels) << ", "
            << durationText (sidechain->lengthInSamples, sidechain->sampleRate) << ")\n";
    // The format text reads "32-bit float" for 32, "16-bit dithered" for 16 and "24-bit" for 24.
    // The CPU ratio is shown only when the CPU time is positive: 10 s of audio in 0.5 s of CPU
    // gives "20x".
    out << "  audio           " << juce::String (summary.sampleRate, 0) << " Hz "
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
    // Each picture's kind is padded to 16 columns so its path lines up with the labels above.
    for (const auto& picture : pictures)
        out << "  " << juce::String (picture.kind).paddedRight (' ', 16) << picture.spelled.getFullPathName()
            << "\n";
    return 0;
}
} // namespace q6vrender
