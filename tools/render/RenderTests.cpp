// The renderer end to end, driven through its command line in-process, and
// as a process of its own where signals and full disks are concerned.
#include "AudioFiles.h"
#include "Interruption.h"
#include "OfflineRender.h"
#include "ParameterText.h"
#include "Plots.h"
#include "ProgressBar.h"
#include "RenderOptions.h"
#include "RenderRun.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using q6vrender::runCommandLine;
using FileStatus = struct stat;

// Each test gets a fresh folder at a unique temporary name. SetUp creates it, TearDown deletes it
// with everything inside, and file() names its children.
class RenderTest : public ::testing::Test
{
protected:
    juce::TemporaryFile folderName;
    juce::File folder;

    void SetUp() override
    {
        // The TemporaryFile only supplies a unique path; the directory is made at that path.
        folder = folderName.getFile();
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Writes test material with the framework's own writer, not the code under test.
    juce::File writeWav (const juce::String& name, const std::vector<std::vector<float>>& channels,
                         double rate, int bits = 32) const
    {
        auto target = file (name);
        // The framework's FileOutputStream writes after any existing contents, so an old file is
        // removed first.
        target.deleteFile();
        juce::WavAudioFormat wav;
        // The writer owns the stream. It is destroyed when the function returns, which completes
        // the file before the caller reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::FileOutputStream (target), rate, (unsigned int) channels.size(), bits, {}, 0));
        std::vector<const float*> pointers;
        for (const auto& channel : channels)
            pointers.push_back (channel.data());
        // Channel 0 sets the frame count, so every other channel must be at least that long.
        writer->writeFromFloatArrays (pointers.data(), (int) channels.size(), (int) channels[0].size());
        return target;
    }

    struct Run
    {
        int exitCode;
        std::string out, err;
    };

    // Runs the tool in-process with captured streams. terminalColumns 0 stands for standard error
    // not being a terminal, so no progress bar is drawn.
    Run run (const juce::StringArray& arguments, int terminalColumns = 0) const
    {
        std::ostringstream out, err;
        const int code = runCommandLine (arguments, out, err, terminalColumns);
        return { code, out.str(), err.str() };
    }

    // No temporary of the run is left in the folder.
    int leftovers() const
    {
        // Counts every file, in any subfolder, whose name contains q6v-partial.
        return folder.findChildFiles (juce::File::findFiles, true, "*q6v-partial*").size();
    }

    // Reads a whole file through the code under test. When info is given, the caller takes
    // ownership of the reader to inspect its format.
    static std::vector<std::vector<float>> read (const juce::File& audio,
                                                 juce::AudioFormatReader** info = nullptr)
    {
        juce::String error;
        auto reader = q6vrender::openAudioFile (audio, error);
        // A read failure records the message and yields no channels, so the callers' size checks
        // then fail.
        EXPECT_NE (reader, nullptr) << error;
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        std::vector<std::vector<float>> channels;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            channels.emplace_back (buffer.getReadPointer (ch),
                                   buffer.getReadPointer (ch) + buffer.getNumSamples());
        if (info != nullptr)
            *info = reader.release();
        return channels;
    }
};

// Low-passed noise bursts: broadband enough for a sharp correlation peak,
// below the oversampling filters' band edge so their phase stays near the
// reported latency.
std::vector<float> noiseBursts (int length, float amplitude)
{
    // A fixed seed gives every run and every channel the same bursts.
    juce::Random random (7);
    std::vector<float> signal ((size_t) length);
    float low = 0, lower = 0;
    for (int i = 0; i < length; ++i)
    {
        // Two one-pole low-pass stages with coefficient 0.2 smooth uniform noise drawn from -1 to
        // 1.
        low += 0.2f * (random.nextFloat() * 2.0f - 1.0f - low);
        lower += 0.2f * (low - lower);
        // Alternates 2000 silent samples with 2000 sounding ones, starting silent: samples 0 to
        // 1999 are zero, 2000 to 3999 sound.
        const bool on = (i / 2000) % 2 == 1;
        signal[(size_t) i] = on ? amplitude * 4.0f * lower : 0.0f;
    }
    return signal;
}

// The lag (output behind input, in samples) at which the two correlate best.
int bestLag (const std::vector<float>& input, const std::vector<float>& output, int maximumLag)
{
    // Positive lags mean the output trails the input. The output must be at least as long as the
    // input.
    int best = 0;
    double bestValue = -1e300;
    for (int lag = -maximumLag; lag <= maximumLag; ++lag)
    {
        double sum = 0;
        // Only i from maximumLag to size minus maximumLag is summed, so every lagged index stays
        // in range; with 44100 samples and lag 64, i runs from 64 to 44035.
        for (size_t i = (size_t) maximumLag; i + (size_t) maximumLag < input.size(); ++i)
            sum += (double) input[i] * output[(size_t) ((int) i + lag)];
        if (sum > bestValue)
            bestValue = sum, best = lag;
    }
    return best;
}

TEST_F (RenderTest, OutputLinesUpWithTheInputAndKeepsItsLength)
{
    struct Case
    {
        const char* oversampling;
        int channels;
    };
    // Each case renders with one oversampling setting and channel count, and checks the result for
    // alignment.
    for (const auto& c : { Case{ "Off", 2 }, Case{ "2x", 1 }, Case{ "4x", 2 }, Case{ "4x", 1 } })
    {
        SCOPED_TRACE (juce::String (c.oversampling) + ", " + juce::String (c.channels) + " channel(s)");
        const int length = 44100;
        // Every channel holds the same bursts.
        std::vector<std::vector<float>> channels ((size_t) c.channels, noiseBursts (length, 0.05f));
        const auto in = writeWav ("in.wav", channels, 44100.0);
        const auto out = file ("out.wav");
        const auto result = run ({ in.getFullPathName(), out.getFullPathName(), "--set",
                                   juce::String ("oversampling=") + c.oversampling, "--quiet" });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        juce::AudioFormatReader* info = nullptr;
        const auto rendered = read (out, &info);
        std::unique_ptr<juce::AudioFormatReader> owned (info);
        ASSERT_EQ ((int) rendered.size(), c.channels);
        EXPECT_EQ (info->sampleRate, 44100.0);
        EXPECT_EQ ((int) rendered[0].size(), length);
        // A best lag of 0 shows that the plug-in's latency was removed, not merely that the length
        // is right.
        EXPECT_EQ (bestLag (channels[0], rendered[0], 64), 0);
        // Init at low level is nearly transparent, so aligned means close.
        double error = 0, energy = 0;
        for (size_t i = 0; i < (size_t) length; ++i)
        {
            error += std::pow (rendered[0][i] - channels[0][i], 2.0);
            energy += std::pow (channels[0][i], 2.0);
        }
        // The error energy must stay below a tenth of the signal energy, about -10 dB.
        EXPECT_LT (error / energy, 0.1);
    }
}

TEST_F (RenderTest, TailIsAppendedOnlyWhenAskedFor)
{
    const auto in = writeWav ("in.wav", { noiseBursts (48000, 0.1f) }, 48000.0);
    for (const bool tail : { false, true })
    {
        juce::StringArray arguments{ in.getFullPathName(), file ("out.wav").getFullPathName(), "--quiet" };
        if (tail)
            arguments.add ("--tail");
        ASSERT_EQ (run (arguments).exitCode, 0);
        // With --tail the file gains 2400 samples, 50 ms at 48 kHz; without it, it keeps the
        // input's 48000.
        EXPECT_EQ (read (file ("out.wav"))[0].size(), 48000u + (tail ? 2400u : 0u));
    }
}

TEST_F (RenderTest, WritesTheRequestedSampleFormat)
{
    std::vector<float> quiet (24000, 0.0f);
    const auto in = writeWav ("silence.wav", { quiet, quiet }, 48000.0);
    struct Case
    {
        const char* name;
        const char* bits; // empty: the default
        int expectedBits;
        bool floating;
    };
    // With no --bits, WAV gives 32-bit float and FLAC and AIFF give 24-bit integer; .aif is
    // accepted as AIFF.
    const Case cases[] = {
        { "a.wav", "", 32, true },    { "b.wav", "24", 24, false },  { "c.wav", "16", 16, false },
        { "d.flac", "", 24, false },  { "e.flac", "16", 16, false }, { "f.aiff", "", 24, false },
        { "g.aif", "16", 16, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray arguments{ in.getFullPathName(), file (c.name).getFullPathName(), "--quiet" };
        // An empty bits string means the option is left out.
        if (*c.bits != 0)
            arguments.addArray ({ "--bits", c.bits });
        const auto result = run (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        juce::AudioFormatReader* info = nullptr;
        const auto rendered = read (file (c.name), &info);
        std::unique_ptr<juce::AudioFormatReader> owned (info);
        EXPECT_EQ ((int) info->bitsPerSample, c.expectedBits);
        EXPECT_EQ (info->usesFloatingPointData, c.floating);
        EXPECT_EQ (info->numChannels, 2u);
        EXPECT_EQ (info->sampleRate, 48000.0);
    }
}

// Drives AtomicAudioWriter directly, so only the writer's dither is measured.
TEST_F (RenderTest, OnlySixteenBitOutputIsDithered)
{
    // Digital silence through the writer: triangular dither of one step either
    // way puts about a quarter of the samples on a neighbouring step and none
    // further out; deeper formats keep silence exact.
    const std::vector<float> silence (48000, 0.0f);
    const float* channels[] = { silence.data() };
    for (const int bits : { 16, 24, 32 })
    {
        SCOPED_TRACE (bits);
        juce::String error;
        const auto target = file ("silence" + juce::String (bits) + ".wav");
        const auto output = q6vtools::resolveOutput (target, false, error);
        ASSERT_TRUE (output) << error;
        auto writer = q6vrender::AtomicAudioWriter::create (*output, 48000.0, 1, bits, error);
        ASSERT_NE (writer, nullptr) << error;
        ASSERT_TRUE (writer->write (channels, (int) silence.size()));
        // commit is what replaces the target, so the file is read only after it.
        ASSERT_TRUE (writer->commit (error)) << error;

        const auto written = read (target)[0];
        ASSERT_EQ (written.size(), silence.size());
        const auto nonZero =
            std::count_if (written.begin(), written.end(), [] (float s) { return std::abs (s) > 0.0f; });
        const auto largest = std::abs (*std::max_element (
            written.begin(), written.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
        if (bits == 16)
        {
            EXPECT_NEAR ((double) nonZero / (double) written.size(), 0.25, 0.03);
            // One 16-bit step is 1/32768, and no sample may go further than one step.
            EXPECT_FLOAT_EQ (largest, 1.0f / 32768.0f);
        }
        else
            EXPECT_EQ (nonZero, 0);
    }
}

// Each case must fail with its exit code and message on standard error and print nothing on
// standard output. It must also leave the earlier out.wav as it was, create no out.mp3 or
// out.flac, and leave no temporaries.
TEST_F (RenderTest, BadInputFailsClearlyAndLeavesTheOutputAlone)
{
    std::vector<float> tone (4800);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * (float) std::sin (0.05 * (double) i);
    const auto in = writeWav ("in.wav", { tone, tone }, 48000.0);
    const auto key44 = writeWav ("key44.wav", { tone }, 44100.0);
    const auto threeChannels = writeWav ("surround.wav", { tone, tone, tone }, 48000.0);
    const auto notAudio = file ("notes.wav");
    notAudio.replaceWithText ("these are not samples");
    const auto previous = file ("out.wav");
    previous.replaceWithText ("an earlier render");

    const auto inPath = in.getFullPathName(), outPath = previous.getFullPathName();
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        juce::String message;
    };
    // The cases cover missing and unreadable inputs, unknown formats, presets and parameters,
    // values out of range or badly formed, bad options, wrong channel counts and sample rates,
    // missing positionals, and an output that is the input.
    const Case cases[] = {
        { { file ("missing.wav").getFullPathName(), outPath }, 1, "missing.wav does not exist" },
        { { notAudio.getFullPathName(), outPath }, 1, "is not a readable WAV, AIFF or FLAC" },
        { { inPath, file ("out.mp3").getFullPathName() }, 2, "the output must be WAV, AIFF or FLAC" },
        { { inPath, outPath, "--preset", "Shouting" }, 2, "unknown preset \"Shouting\"" },
        { { inPath, outPath, "--preset", "11" }, 2, "preset index 11 is out of range: 0 to 10" },
        { { inPath, outPath, "--set", "ratio=4" }, 2, "unknown parameter \"ratio\"" },
        { { inPath, outPath, "--set", "peakReduction=12" },
          2,
          "Peak Reduction must be between 0 and 10 (got 12)" },
        { { inPath, outPath, "--set", "output=-13" }, 2, "Output must be between -12 and 12 dB (got -13)" },
        { { inPath, outPath, "--set", "mode=Hard" }, 2, "Mode must be one of Compress, Limit" },
        { { inPath, outPath, "--set", "link=maybe" }, 2, "Stereo Link must be one of Off, On" },
        { { inPath, outPath, "--set", "gain" }, 2, "--set takes ID=VALUE" },
        // "2" means 2x, and no item is "1" or "3", so a bare index would be a guess.
        { { inPath, outPath, "--set", "oversampling=1" }, 2, "Oversampling must be one of Off, 2x, 4x" },
        { { inPath, outPath, "--set", "oversampling=3" }, 2, "Oversampling must be one of Off, 2x, 4x" },
        { { inPath, outPath, "--set", "mode=2" }, 2, "Mode must be one of Compress, Limit" },
        { { inPath, outPath, "--set", "peakReduction=0x5" }, 2, "Peak Reduction needs a number" },
        { { inPath, outPath, "--set", "peakReduction=1e1" }, 2, "Peak Reduction needs a number" },
        { { inPath, outPath, "--set", "output=inf" }, 2, "Output needs a number" },
        { { inPath, outPath, "--set", "mix=nan%" }, 2, "Mix needs a number" },
        { { inPath, outPath, "--block", "0x200" }, 2, "--block must be a whole number" },
        { { inPath, outPath, "--tail=yes" }, 2, "--tail takes no value" },
        { { threeChannels.getFullPathName(), outPath }, 1, "has 3 channels; Q6V takes mono or stereo" },
        { { inPath, outPath, "--sidechain", key44.getFullPathName() },
          1,
          "runs at 44100 Hz but the input at 48000 Hz" },
        { { inPath, outPath, "--sidechain", file ("nokey.wav").getFullPathName() }, 1, "sidechain: " },
        { { inPath, file ("out.flac").getFullPathName(), "--bits", "32" }, 2, "16- or 24-bit samples only" },
        { { inPath, outPath, "--bits", "20" }, 2, "--bits must be 16, 24 or 32" },
        { { inPath, outPath, "--block", "0" }, 2, "--block must be a whole number" },
        { { inPath, outPath, "--plot", file ("gr.jpg").getFullPathName() }, 2, "should end in .png" },
        { { inPath, outPath, "--loud" }, 2, "unknown option --loud" },
        { { inPath }, 2, "name an output file" },
        { { inPath, inPath }, 2, "the output " + inPath + " would overwrite the input;" },
        { { inPath, file ("no/such/folder/out.wav").getFullPathName() }, 1, "does not exist" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = run (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_NE (result.err.find (c.message.toStdString()), std::string::npos) << result.err;
        EXPECT_TRUE (result.out.empty());
        EXPECT_EQ (previous.loadFileAsString(), "an earlier render");
        EXPECT_FALSE (file ("out.mp3").exists());
        EXPECT_FALSE (file ("out.flac").exists());
        EXPECT_EQ (leftovers(), 0);
    }
}

// The signal is raised before the run, so it is already pending at the first stop check.
TEST_F (RenderTest, APendingInterruptionWritesNothing)
{
    const auto in = writeWav ("in.wav", { std::vector<float> (48000, 0.1f) }, 48000.0);
    const auto previous = file ("out.wav");
    previous.replaceWithText ("an earlier render");
    q6vtools::installSignalHandling();
    std::raise (SIGTERM);
    const auto result = run ({ in.getFullPathName(), previous.getFullPathName() });
    // Cleared so that the pending signal does not stop later tests.
    q6vtools::clearPendingSignal();
    EXPECT_EQ (result.exitCode, 128 + SIGTERM);
    EXPECT_NE (result.err.find ("interrupted (Terminated); nothing was written"), std::string::npos)
        << result.err;
    EXPECT_EQ (previous.loadFileAsString(), "an earlier render");
    EXPECT_EQ (leftovers(), 0);
}

// A parameter may be named by its ID, by its display name, or in any case. A value may be an item
// text, an index, or a number with a unit. Each case sets one value on a fresh processor and reads
// back the raw value.
TEST_F (RenderTest, SettingsAreReadTheWayPeopleTypeThem)
{
    struct Case
    {
        const char* name;
        const char* value;
        const juce::String& id;
        float expected;
    };
    const Case cases[] = {
        { "peakReduction", "6.5", pid::peakReduction, 6.5f },
        { "Peak Reduction", "0", pid::peakReduction, 0.0f },
        { "PEAKREDUCTION", "10", pid::peakReduction, 10.0f },
        { "mode", "Limit", pid::mode, 1.0f },
        { "mode", "compress", pid::mode, 0.0f },
        { "mode", "1", pid::mode, 1.0f },
        { "link", "off", pid::link, 0.0f },
        { "Stereo Link", "on", pid::link, 1.0f },
        { "oversampling", "2x", pid::oversampling, 1.0f },
        { "oversampling", "off", pid::oversampling, 0.0f },
        // Item texts before indices: the user who types 2 means 2x.
        { "oversampling", "2", pid::oversampling, 1.0f },
        { "oversampling", "4", pid::oversampling, 2.0f },
        { "oversampling", "4.0", pid::oversampling, 2.0f },
        { "output", "-3 dB", pid::output, -3.0f },
        { "output", "4.5dB", pid::output, 4.5f },
        { "output", "+2", pid::output, 2.0f },
        { "output", "-.5", pid::output, -0.5f },
        { "mix", "50%", pid::mix, 50.0f },
        { "mix", "50", pid::mix, 50.0f },
        { "mix", "0.5", pid::mix, 0.5f }, // in the unit shown, not a fraction
        { "ext-sidechain", "yes", pid::extSidechain, 1.0f },
        { "link", "0", pid::link, 0.0f },
        { "link", "true", pid::link, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + "=" + c.value);
        Q5VProcessor processor;
        EXPECT_EQ (q6vtools::setParameterFromText (processor, c.name, c.value), "");
        // Raw values are in the parameter's own units: a choice index, a percentage or decibels.
        EXPECT_NEAR (processor.apvts.getRawParameterValue (c.id)->load(), c.expected, 1e-4);
    }

    // A preset first, then the settings on top of it, whatever the order typed.
    Q5VProcessor processor;
    q6vrender::Options options;
    // --set is typed before --preset here, yet the preset is still applied first.
    ASSERT_EQ (q6vrender::parseArguments (
                   { "in.wav", "out.wav", "--set", "mode=Limit", "--preset", "vocal control" }, options),
               "");
    ASSERT_EQ (q6vtools::applySettings (processor, options.settings), "");
    // Program 4 and Peak Reduction 6 come from the preset; Mode 1, Limit, comes from --set on top
    // of it.
    EXPECT_EQ (processor.getCurrentProgram(), 4);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (pid::peakReduction)->load(), 6.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (pid::mode)->load(), 1.0f);
}

std::vector<float> sine (int length, double rate, double frequency, float amplitude)
{
    std::vector<float> signal ((size_t) length);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] =
            amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / rate);
    return signal;
}

TEST_F (RenderTest, SummaryReportsLevelsAndGainReduction)
{
    // A 1 kHz sine peaking at -6 dBFS: -6.0 dBFS peak, -9.0 dBFS RMS.
    const auto tone = sine (96000, 48000.0, 1000.0, 0.5f);
    const auto in = writeWav ("tone.wav", { tone, tone }, 48000.0);

    // With default settings this tone is not reduced, so the maximum gain reduction prints as 0.0
    // dB.
    const auto gentle = run ({ in.getFullPathName(), file ("a.wav").getFullPathName() });
    ASSERT_EQ (gentle.exitCode, 0) << gentle.err;
    EXPECT_NE (gentle.out.find ("input           peak -6.0 dBFS, RMS -9.0 dBFS"), std::string::npos)
        << gentle.out;
    EXPECT_NE (gentle.out.find ("gain reduction  max 0.0 dB"), std::string::npos) << gentle.out;
    EXPECT_NE (gentle.out.find ("x real time"), std::string::npos);

    // render is called directly to read the summary and the trace, here with Peak Reduction 9.
    q6vrender::RenderSummary summary;
    q6vrender::LevelTrace trace;
    juce::String error;
    auto reader = q6vrender::openAudioFile (in, error);
    auto writer = q6vrender::AtomicAudioWriter::create (
        *q6vtools::resolveOutput (file ("b.wav"), false, error), 48000.0, 2, 32, error);
    Q5VProcessor processor;
    q6vtools::setParameterFromText (processor, "peakReduction", "9");
    q6vrender::RenderRequest request;
    request.input = reader.get();
    request.output = writer.get();
    ASSERT_EQ (q6vrender::render (processor, request, summary, trace), "");
    EXPECT_GT (summary.maxGainReductionDb, 6.0f);
    EXPECT_GT (summary.meanGainReductionDb, 3.0f);
    EXPECT_LE (summary.meanGainReductionDb, summary.maxGainReductionDb);
    EXPECT_LT (summary.outputRmsDb, summary.inputRmsDb - 3.0f);
    // An RMS of 0.5 divided by the square root of 2 is 0.3536, and 20 log10 of that is about -9.03
    // dB.
    EXPECT_NEAR (summary.inputRmsDb, -9.03f, 0.05f);
    // One level point per 10 ms window over the two seconds.
    EXPECT_EQ (trace.inputRmsDb.size(), 200u);
    EXPECT_EQ (trace.outputRmsDb.size(), 200u);
}

TEST_F (RenderTest, SidechainKeysTheDetector)
{
    // A quiet programme keyed by a loud tone is turned down; alone it is not.
    const auto quiet = sine (48000, 48000.0, 220.0, 0.05f);
    const auto loud = sine (36000, 48000.0, 1000.0, 0.9f); // shorter: the rest of the key is silence
    const auto in = writeWav ("quiet.wav", { quiet, quiet }, 48000.0);
    const auto key = writeWav ("key.wav", { loud }, 48000.0);

    // RMS in dB over the samples from "from" up to, but not including, "to"; "to" must exceed
    // "from".
    const auto rmsDb = [] (const std::vector<float>& channel, size_t from, size_t to)
    {
        double power = 0;
        for (size_t i = from; i < to; ++i)
            power += (double) channel[i] * channel[i];
        return 10.0 * std::log10 (power / (double) (to - from));
    };
    const juce::StringArray common{ "--set", "peakReduction=6", "--quiet" };
    auto keyed = juce::StringArray{ in.getFullPathName(), file ("keyed.wav").getFullPathName(), "--sidechain",
                                    key.getFullPathName() };
    keyed.addArray (common);
    auto alone = juce::StringArray{ in.getFullPathName(), file ("alone.wav").getFullPathName() };
    alone.addArray (common);
    // Same input and settings, once keyed and once alone.
    ASSERT_EQ (run (keyed).exitCode, 0);
    ASSERT_EQ (run (alone).exitCode, 0);

    const auto keyedOut = read (file ("keyed.wav"))[0], aloneOut = read (file ("alone.wav"))[0];
    ASSERT_EQ (keyedOut.size(), quiet.size());
    // While the key plays, its level sets the reduction; after it stops, the
    // programme recovers towards the unkeyed level.
    EXPECT_LT (rmsDb (keyedOut, 12000, 36000), rmsDb (aloneOut, 12000, 36000) - 6.0);
    // Samples 12000 to 36000 lie where the key plays, since the key ends at 36000. Samples 44000
    // to 48000 begin 8000 samples, about 167 ms, after it ends.
    EXPECT_GT (rmsDb (keyedOut, 44000, 48000), rmsDb (keyedOut, 12000, 36000) + 3.0);
}

TEST_F (RenderTest, ProgressBarOnlyOnATerminalAndOnlyForLongFiles)
{
    // 6 s is over the 5 s threshold and 2 s is under it.
    const auto longFile = writeWav ("long.wav", { sine (6 * 16000, 16000.0, 200.0, 0.1f) }, 16000.0);
    const auto shortFile = writeWav ("short.wav", { sine (2 * 16000, 16000.0, 200.0, 0.1f) }, 16000.0);
    struct Case
    {
        juce::File input;
        bool terminal, expectBar;
    };
    for (const auto& c :
         { Case{ longFile, true, true }, Case{ longFile, false, false }, Case{ shortFile, true, false } })
    {
        SCOPED_TRACE (c.input.getFileName() + (c.terminal ? " on a terminal" : " into a pipe"));
        // 80 columns stands for a terminal, 0 for a pipe.
        const auto result = run (
            { c.input.getFullPathName(), file ("out.wav").getFullPathName(), "--set", "oversampling=off" },
            c.terminal ? 80 : 0);
        ASSERT_EQ (result.exitCode, 0);
        // With a bar, "100 %" reaches standard error. Without one, standard error stays empty,
        // since these runs draw no warnings.
        EXPECT_EQ (result.err.find ("100 %") != std::string::npos, c.expectBar) << result.err;
        EXPECT_EQ (result.err.empty(), !c.expectBar);
    }
}

TEST_F (RenderTest, DrawsBothPictures)
{
    const auto tone = sine (48000, 48000.0, 1000.0, 0.5f);
    const auto in = writeWav ("tone.wav", { tone }, 48000.0);
    const auto plot = file ("gr.png"), curve = file ("curve.png");
    const auto result =
        run ({ in.getFullPathName(), file ("out.wav").getFullPathName(), "--preset", "Peak Limit", "--plot",
               plot.getFullPathName(), "--curve", curve.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The plot must be 1200×700 pixels and the curve 1000×800.
    for (const auto& [picture, width, height] :
         { std::tuple{ plot, 1200, 700 }, std::tuple{ curve, 1000, 800 } })
    {
        SCOPED_TRACE (picture.getFileName());
        const auto image = juce::ImageFileFormat::loadFrom (picture);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), width);
        EXPECT_EQ (image.getHeight(), height);
        // The summary lists each picture by its full path.
        EXPECT_NE (result.out.find (picture.getFullPathName().toStdString()), std::string::npos);
    }
}

// The curve must have 31 points, with the seventh from the end at -12 dB input and the first
// coming out near -60 dB. Without compression, points[10] must come out within 0.5 dB of its
// input.
TEST (StaticCurve, FollowsTheSettings)
{
    // Peak Reduction 0 leaves low levels alone; a deep setting compresses the
    // top of the range: 12 dB more input gives clearly less than 12 dB more
    // output, and a full-scale tone comes out well below its input level.
    struct Case
    {
        const char* peakReduction;
        bool compresses;
    };
    for (const auto& c : { Case{ "0", false }, Case{ "8", true } })
    {
        SCOPED_TRACE (juce::String ("Peak Reduction ") + c.peakReduction);
        Q5VProcessor processor;
        q6vtools::setParameterFromText (processor, "peakReduction", c.peakReduction);
        q6vtools::setParameterFromText (processor, "oversampling", "Off");
        const auto points = q6vrender::measureStaticCurve (processor, 48000.0, 1);
        ASSERT_EQ (points.size(), 31u);
        EXPECT_NEAR (points.front().outputDb, -60.0f, 0.5f);
        const auto& top = points.back();
        const auto& twelveBelow = points[points.size() - 7];
        ASSERT_FLOAT_EQ (twelveBelow.inputDb, -12.0f);
        if (c.compresses)
        {
            // 12 dB more input must give less than 6 dB more output.
            EXPECT_LT (top.outputDb - twelveBelow.outputDb, 6.0f);
            EXPECT_LT (top.outputDb, -3.0f);
            EXPECT_GT (top.gainReductionDb, 3.0f);
        }
        else
            EXPECT_NEAR (points[10].outputDb, points[10].inputDb, 0.5f);
    }
}

// Bytes of files that tests then damage or build by hand.
std::vector<uint8_t> bytesOf (const juce::File& source)
{
    juce::MemoryBlock block;
    source.loadFileAsData (block);
    const auto* data = static_cast<const uint8_t*> (block.getData());
    // Copies the file's bytes into a vector.
    return { data, data + block.getSize() };
}

void writeBytes (const juce::File& target, const std::vector<uint8_t>& bytes)
{
    target.replaceWithData (bytes.data(), bytes.size());
}

// Returns the position of the first match of the four characters, or bytes.size() when there is
// none.
size_t offsetOf (const std::vector<uint8_t>& bytes, const char* fourCharacters)
{
    const auto at = std::search (bytes.begin(), bytes.end(), fourCharacters, fourCharacters + 4);
    return (size_t) (at - bytes.begin());
}

// Overwrites four bytes at "at", least significant first: 0x12345678 becomes 78 56 34 12.
void putLittle32 (std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (uint8_t) (value >> (8 * i));
}

void append (std::vector<uint8_t>& bytes, std::initializer_list<int> values)
{
    for (const int value : values)
        bytes.push_back ((uint8_t) value);
}

void appendText (std::vector<uint8_t>& bytes, const char* text)
{
    while (*text != 0)
        bytes.push_back ((uint8_t) *text++);
}

// Appends the lowest width bytes of value, least significant first, as RIFF stores numbers.
void appendLittle (std::vector<uint8_t>& bytes, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.push_back ((uint8_t) (value >> (8 * i)));
}

// Appends the lowest width bytes of value, most significant first, as AIFF stores numbers.
void appendBig (std::vector<uint8_t>& bytes, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        bytes.push_back ((uint8_t) (value >> (8 * i)));
}

// A mono 48 kHz WAV of 480 frames in the given encoding (tag, bits per sample).
std::vector<uint8_t> waveWithEncoding (uint16_t tag, uint16_t bits)
{
    // 480 frames of bits/8 bytes each: 960 data bytes at 16 bits, 240 at 4.
    const uint32_t frames = 480, dataBytes = frames * bits / 8;
    std::vector<uint8_t> bytes;
    appendText (bytes, "RIFF");
    // The RIFF size counts "WAVE" (4), the fmt header (8) and body (16), and the data header (8)
    // plus the data: 996 at 16 bits.
    appendLittle (bytes, 4 + 8 + 16 + 8 + dataBytes, 4);
    appendText (bytes, "WAVEfmt ");
    appendLittle (bytes, 16, 4);
    appendLittle (bytes, tag, 2);
    appendLittle (bytes, 1, 2);
    appendLittle (bytes, 48000, 4);
    // The byte rate and block align follow from bits by integer division.
    appendLittle (bytes, 48000 * bits / 8, 4);
    appendLittle (bytes, bits / 8, 2);
    appendLittle (bytes, bits, 2);
    appendText (bytes, "data");
    appendLittle (bytes, dataBytes, 4);
    // The samples are all zero.
    bytes.resize (bytes.size() + dataBytes, 0);
    return bytes;
}

// A mono 48 kHz AIFF-C of 480 frames with this compression type.
std::vector<uint8_t> aiffWithCompression (const char* compression, uint16_t bits)
{
    const uint32_t frames = 480, dataBytes = frames * bits / 8;
    std::vector<uint8_t> body;
    // The form type is AIFC, followed by an FVER chunk whose 4-byte body is the value below.
    appendText (body, "AIFCFVER");
    appendBig (body, 4, 4);
    appendBig (body, 0xa2805140, 4);
    appendText (body, "COMM");
    // 24 bytes: channels 2, frames 4, bits 2, rate 10, compression type 4, and the empty name with
    // its pad 2.
    appendBig (body, 24, 4);
    appendBig (body, 1, 2);
    appendBig (body, frames, 4);
    appendBig (body, bits, 2);
    append (body, { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 }); // 48000 as an 80-bit float
    appendText (body, compression);
    append (body, { 0, 0 }); // empty name, padded
    appendText (body, "SSND");
    // 8 bytes of offset and block size, both zero, come before the samples.
    appendBig (body, 8 + dataBytes, 4);
    appendBig (body, 0, 8);
    body.resize (body.size() + dataBytes, 0);
    std::vector<uint8_t> bytes;
    appendText (bytes, "FORM");
    // The FORM size counts everything after its own header.
    appendBig (bytes, (uint32_t) body.size(), 4);
    bytes.insert (bytes.end(), body.begin(), body.end());
    return bytes;
}

// Each file declares an encoding the reader refuses. The run must exit 1, name the file and the
// encoding, and leave the earlier out.wav alone.
TEST_F (RenderTest, UnreadableEncodingsAreNamed)
{
    const auto previous = file ("out.wav");
    previous.replaceWithText ("an earlier render");
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* encoding;
    };
    const Case cases[] = {
        { "double.wav", waveWithEncoding (3, 64), "64-bit float" },
        { "alaw.wav", waveWithEncoding (6, 8), "A-law" },
        { "mulaw.wav", waveWithEncoding (7, 8), "mu-law" },
        { "adpcm.wav", waveWithEncoding (0x11, 4), "IMA ADPCM" },
        { "msadpcm.wav", waveWithEncoding (2, 4), "Microsoft ADPCM" },
        { "twelve.wav", waveWithEncoding (1, 12), "12-bit integer" },
        { "double.aifc", aiffWithCompression ("fl64", 64), "64-bit float" },
        { "alaw.aifc", aiffWithCompression ("alaw", 16), "A-law" },
        { "ulaw.aifc", aiffWithCompression ("ulaw", 16), "mu-law" },
        { "ima.aifc", aiffWithCompression ("ima4", 16), "IMA ADPCM" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (file (c.name), c.bytes);
        const auto result = run ({ file (c.name).getFullPathName(), previous.getFullPathName() });
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_NE (
            result.err.find (juce::String (c.name).toStdString() + " holds " + c.encoding + " samples"),
            std::string::npos)
            << result.err;
        EXPECT_EQ (previous.loadFileAsString(), "an earlier render");
    }

    // The same builders in a readable encoding, so the refusals above are
    // about the encodings and not about the builders.
    for (const auto& [name, bytes] : { std::pair{ "pcm.wav", waveWithEncoding (1, 16) },
                                       std::pair{ "twos.aifc", aiffWithCompression ("twos", 16) } })
    {
        SCOPED_TRACE (name);
        writeBytes (file (name), bytes);
        EXPECT_EQ (
            run ({ file (name).getFullPathName(), file ("readable.wav").getFullPathName(), "-q" }).exitCode,
            0);
        // 480 frames, as the builders write them.
        EXPECT_EQ (read (file ("readable.wav"))[0].size(), 480u);
    }
}

TEST_F (RenderTest, HeadersThatClaimTooMuchAreReadAsFarAsTheAudioGoes)
{
    // Bypassed, the output is the input sample for sample, so what was read
    // is exactly what comes out.
    const int length = 24000;
    const auto left = noiseBursts (length, 0.2f), right = sine (length, 48000.0, 440.0, 0.3f);
    const auto original = writeWav ("original.wav", { left, right }, 48000.0);
    const auto wave = bytesOf (original);
    // The samples begin 8 bytes after the data tag, past the tag and size; a stereo frame of
    // 32-bit floats is 8 bytes.
    const size_t dataStart = offsetOf (wave, "data") + 8, frameBytes = 8;

    // AIFF and FLAC of the same audio, written by the framework.
    const auto writeWith = [&] (juce::AudioFormat& format, const juce::String& name, int bits)
    {
        const auto target = file (name);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (target), 48000.0, 2, bits, {}, 0));
        const float* channels[] = { left.data(), right.data() };
        writer->writeFromFloatArrays (channels, 2, length);
        writer.reset();
        return bytesOf (target);
    };
    juce::AiffAudioFormat aiffFormat;
    juce::FlacAudioFormat flacFormat;
    const auto aiff = writeWith (aiffFormat, "original.aiff", 24);
    const auto flac = writeWith (flacFormat, "original.flac", 24);
    // SSND samples start 16 bytes after the tag: tag, size, offset and block size, 4 bytes each. A
    // 24-bit stereo frame is 6 bytes.
    const size_t aiffDataStart = offsetOf (aiff, "SSND") + 16;

    // Patches the RIFF size at byte 4 and the data size in the 4 bytes just before the samples.
    const auto withSizes = [&] (uint32_t riffSize, uint32_t dataSize)
    {
        auto bytes = wave;
        putLittle32 (bytes, 4, riffSize);
        putLittle32 (bytes, dataStart - 4, dataSize);
        return bytes;
    };
    // Takes the vector by value, so each case cuts its own copy.
    const auto cut = [] (std::vector<uint8_t> bytes, size_t size)
    {
        bytes.resize (size);
        return bytes;
    };

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int expectedFrames; // -1: whole FLAC frames, fewer than the header claims
        bool warned;
    };
    // The cuts land a few bytes into a frame, and the partial frame is dropped: 7000 whole frames
    // plus 3 bytes read as 7000.
    const Case cases[] = {
        // Streamed: placeholders where the sizes would go, and no warning.
        { "streamed-ff.wav", withSizes (0xffffffff, 0xffffffff), length, false },
        { "streamed-zero.wav", withSizes (0, 0), length, false },
        { "streamed-mixed.wav", withSizes (0xffffffff, 0), length, false },
        { "streamed-cut.wav", cut (withSizes (0xffffffff, 0xffffffff), dataStart + 1000 * frameBytes + 5),
          1000, false },
        // Truncated: honest sizes of audio that is no longer there.
        { "cut.wav", cut (wave, dataStart + 7000 * frameBytes + 3), 7000, true },
        { "cut.aiff", cut (aiff, aiffDataStart + 5000 * 6 + 4), 5000, true },
        { "cut.flac", cut (flac, flac.size() * 3 / 5), -1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (file (c.name), c.bytes);
        // Bypassed, so the output samples equal the input samples that were read.
        const auto result = run ({ file (c.name).getFullPathName(), file ("out.wav").getFullPathName(),
                                   "--set", "bypass=on", "-q" });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (result.err.find ("is shorter than its header says") != std::string::npos, c.warned)
            << result.err;

        const auto rendered = read (file ("out.wav"));
        ASSERT_EQ (rendered.size(), 2u);
        const auto frames = (int) rendered[0].size();
        if (c.expectedFrames >= 0)
            EXPECT_EQ (frames, c.expectedFrames);
        else
        {
            EXPECT_GT (frames, length / 4);
            EXPECT_LT (frames, length);
        }
        // 24-bit files hold the signal to 24 bits, so compare to that.
        const float tolerance = juce::String (c.name).endsWith (".wav") ? 0.0f : 1.0f / 8388608.0f;
        for (int i = 0; i < frames; ++i)
        {
            ASSERT_NEAR (rendered[0][(size_t) i], left[(size_t) i], tolerance) << "frame " << i;
            ASSERT_NEAR (rendered[1][(size_t) i], right[(size_t) i], tolerance) << "frame " << i;
        }
    }
}

// Every case names an existing input or output under another path: a symlink, a symlinked folder,
// a doubled leading slash, a hard link, or a link to another output. Each must exit 2 with nothing
// changed and no temporaries left.
TEST_F (RenderTest, AnOutputThatIsAnInputUnderAnotherNameIsRefused)
{
    std::vector<float> tone = sine (4800, 48000.0, 440.0, 0.3f);
    const auto in = writeWav ("in.wav", { tone }, 48000.0);
    const auto key = writeWav ("key.wav", { tone }, 48000.0);
    const auto out = file ("out.wav");
    out.replaceWithText ("an earlier render");
    const auto original = bytesOf (in), originalKey = bytesOf (key);

    ASSERT_TRUE (in.createSymbolicLink (file ("in-link.wav"), true));
    ASSERT_TRUE (in.createSymbolicLink (file ("in-link.png"), true));
    ASSERT_TRUE (key.createSymbolicLink (file ("key-link.png"), true));
    ASSERT_TRUE (folder.createSymbolicLink (file ("folder-link"), true));
    // A hard link shares the file itself, so no comparison of paths can tell it from in.wav.
    ASSERT_EQ (link (in.getFullPathName().toRawUTF8(), file ("in-hard.wav").getFullPathName().toRawUTF8()),
               0);
    // A dangling link: plot.png does not exist yet, but out-link.png would write into it.
    ASSERT_TRUE (file ("plot.png").createSymbolicLink (file ("out-link.png"), true));

    const auto inPath = in.getFullPathName(), keyPath = key.getFullPathName(),
               outPath = out.getFullPathName();
    const auto path = [this] (const char* name) { return file (name).getFullPathName(); };
    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };
    // "/" + inPath starts with "//", which spells the same file another way.
    const Case cases[] = {
        { { inPath, path ("in-link.wav") }, "the output" },
        { { inPath, path ("folder-link/in.wav") }, "the output" },
        { { inPath, "/" + inPath }, "the output" },
        { { inPath, path ("in-hard.wav") }, "the output" },
        { { inPath, keyPath, "--sidechain", keyPath }, "would overwrite the sidechain" },
        { { inPath, outPath, "--plot", path ("in-link.png") }, "the plot" },
        { { inPath, outPath, "--curve", path ("key-link.png"), "--sidechain", keyPath }, "the curve" },
        { { inPath, outPath, "--plot", path ("plot.png"), "--curve", path ("out-link.png") },
          "would overwrite the plot" },
        { { inPath, outPath, "--plot", path ("folder-link/p.png"), "--curve", path ("p.png") },
          "would overwrite the plot" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = run (c.arguments);
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        EXPECT_NE (result.err.find ("choose another file"), std::string::npos) << result.err;
        // The input and the key keep their bytes.
        EXPECT_EQ (bytesOf (in), original);
        EXPECT_EQ (bytesOf (key), originalKey);
        EXPECT_EQ (out.loadFileAsString(), "an earlier render");
        EXPECT_FALSE (file ("plot.png").exists());
        EXPECT_FALSE (file ("p.png").exists());
        EXPECT_EQ (leftovers(), 0);
    }
}

TEST_F (RenderTest, LinkedOutputsAreWrittenThroughAndProtectedOnesNeedForce)
{
    const auto in = writeWav ("in.wav", { sine (4800, 48000.0, 440.0, 0.3f) }, 48000.0);
    const auto elsewhere = folder.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto isRendered = [] (const juce::File& target)
    {
        juce::String error;
        auto reader = q6vrender::openAudioFile (target, error);
        return reader != nullptr && reader->lengthInSamples == 4800;
    };
    const auto modeOf = [] (const juce::File& target)
    {
        FileStatus info{};
        stat (target.getFullPathName().toRawUTF8(), &info);
        return info.st_mode & 0777;
    };
    // The umask can only be read by setting it, so it is set to 0 and restored at once; the mask
    // predicts the mode of a new file.
    const auto mask = umask (0);
    umask (mask);

    struct Case
    {
        const char* name;
        int links;   // 0: OUT is the file; 1: OUT links to it elsewhere; 2: through a second link
        bool exists; // the file OUT reaches holds an earlier render
        mode_t mode;
        bool force;
        int exitCode;
    };
    const Case cases[] = {
        { "symlink to a file elsewhere", 1, true, 0644, false, 0 },
        { "dangling symlink", 1, false, 0, false, 0 },
        { "chain of symlinks", 2, true, 0644, false, 0 },
        { "write-protected file", 0, true, 0444, false, 1 },
        { "write-protected file, forced", 0, true, 0444, true, 0 },
        { "symlink to a write-protected file", 1, true, 0444, false, 1 },
        { "private file", 0, true, 0600, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = file ("out.wav");
        // The file OUT finally reaches: OUT itself, or elsewhere/target.wav through links.
        const auto target = c.links == 0 ? out : elsewhere.getChildFile ("target.wav");
        // Removes what the previous case made so that each case starts from nothing.
        for (const auto& stale : { out, target, elsewhere.getChildFile ("middle.wav") })
            stale.deleteFile();
        if (c.exists)
        {
            target.replaceWithText ("an earlier render");
            chmod (target.getFullPathName().toRawUTF8(), c.mode);
        }
        if (c.links == 1)
            target.createSymbolicLink (out, true);
        if (c.links == 2)
        {
            target.createSymbolicLink (elsewhere.getChildFile ("middle.wav"), true);
            elsewhere.getChildFile ("middle.wav").createSymbolicLink (out, true);
        }
        juce::StringArray arguments{ in.getFullPathName(), out.getFullPathName(), "-q" };
        if (c.force)
            arguments.add ("--force");

        const auto result = run (arguments);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
        // The run replaces the file a link reaches, never the link itself.
        EXPECT_EQ (out.isSymbolicLink(), c.links > 0) << "a link stays a link";
        if (c.exitCode == 0)
        {
            EXPECT_TRUE (isRendered (target));
            // A replaced file keeps its mode, even 0444 when forced; a new file gets 0666 minus
            // the umask.
            EXPECT_EQ (modeOf (target), c.exists ? c.mode : 0666u & ~mask)
                << "the replaced file's permissions stay";
        }
        else
        {
            EXPECT_NE (result.err.find ("is write-protected; give --force"), std::string::npos) << result.err;
            EXPECT_EQ (target.loadFileAsString(), "an earlier render");
        }
        EXPECT_EQ (leftovers(), 0);
        // Makes the target writable again before the next case.
        chmod (target.getFullPathName().toRawUTF8(), 0644);
    }

    // Pictures follow links the same way.
    const auto picture = elsewhere.getChildFile ("plot.png");
    // The link dangles until the run writes the picture through it.
    ASSERT_TRUE (picture.createSymbolicLink (file ("plot-link.png"), true));
    ASSERT_EQ (run ({ in.getFullPathName(), file ("b.wav").getFullPathName(), "--plot",
                      file ("plot-link.png").getFullPathName(), "-q" })
                   .exitCode,
               0);
    EXPECT_TRUE (file ("plot-link.png").isSymbolicLink());
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (picture).isValid());

    // A relative link in a symlinked folder: its ".." leads from the real
    // folder, as the kernel takes it, not from the name given.
    const auto deep = elsewhere.getChildFile ("deep");
    ASSERT_TRUE (deep.createDirectory());
    ASSERT_TRUE (deep.createSymbolicLink (file ("deep-link"), true));
    // The relative link lives in elsewhere/deep, so "../relative.wav" means elsewhere/relative.wav
    // even when it is reached as deep-link/out.wav.
    ASSERT_EQ (symlink ("../relative.wav", deep.getChildFile ("out.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (run ({ in.getFullPathName(), file ("deep-link/out.wav").getFullPathName(), "-q" }).exitCode,
               0);
    EXPECT_TRUE (isRendered (elsewhere.getChildFile ("relative.wav")));
    EXPECT_FALSE (file ("relative.wav").exists());
}

TEST_F (RenderTest, WarningsGoToStandardErrorEvenWhenQuiet)
{
    const auto loud = sine (9600, 48000.0, 1000.0, 0.99f);
    const auto in = writeWav ("in.wav", { loud }, 48000.0);
    const auto shortKey = writeWav ("key.wav", { sine (4800, 48000.0, 100.0, 0.5f) }, 48000.0);
    auto cutBytes = bytesOf (in);
    // Cuts 2400 frames of mono 32-bit float, 9600 bytes, from 9600 frames, leaving 7200: 0.15 s of
    // the 0.20 s.
    cutBytes.resize (cutBytes.size() - 4 * 2400);
    writeBytes (file ("cut.wav"), cutBytes);

    const auto out = file ("out.wav").getFullPathName();
    struct Case
    {
        juce::StringArray arguments;
        const char* warning;
    };
    // A 0.99 tone with Output at +12 dB clips at 16 bits.
    const Case cases[] = {
        { { in.getFullPathName(), out, "--bits", "16", "--set", "output=12" },
          "samples clipped at full scale in the 16-bit output" },
        { { file ("cut.wav").getFullPathName(), out },
          "cut.wav is shorter than its header says: 0.15 s of the 0.20 s" },
        { { in.getFullPathName(), out, "--sidechain", shortKey.getFullPathName() },
          "the sidechain key.wav (0.10 s) is shorter than the input (0.20 s)" },
        { { in.getFullPathName(), out, "--set", "extSidechain=on" },
          "External Sidechain is on but no --sidechain file was given" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.warning);
        for (const bool quiet : { false, true })
        {
            auto arguments = c.arguments;
            if (quiet)
                arguments.add ("--quiet");
            const auto result = run (arguments);
            ASSERT_EQ (result.exitCode, 0) << result.err;
            const auto at = result.err.find (c.warning);
            ASSERT_NE (at, std::string::npos) << result.err;
            const auto lineStart = result.err.rfind ('\n', at);
            // 21 is the length of "q6v-render: warning: ", so each warning must begin its own line
            // with that prefix.
            EXPECT_EQ (result.err.substr (lineStart == std::string::npos ? 0 : lineStart + 1, 21),
                       "q6v-render: warning: ")
                << result.err;
            EXPECT_EQ (result.out.find ("warning"), std::string::npos);
            // Standard output holds the summary only when the run is not quiet.
            EXPECT_EQ (result.out.empty(), quiet);
        }
    }

    // The summary names the key it was given.
    const auto keyed = run ({ in.getFullPathName(), out, "--sidechain", shortKey.getFullPathName() });
    EXPECT_NE (
        keyed.out.find ("sidechain       " + shortKey.getFullPathName().toStdString() + " (mono, 0.10 s)"),
        std::string::npos)
        << keyed.out;
}

// The label "measuring the curve" is 19 characters. At 60 columns, room 59 minus 19, 3, and " 100
// %" (6) leaves 31 for the bar. At 30 columns only 1 is left, below 5, so the 25 characters of
// label and percentage show without a bar. At 12 the line is cut to 11 and loses "100 %".
TEST (ProgressBar, FitsTheTerminalItIsDrawnOn)
{
    for (const int columns : { 12, 30, 60, 80, 200 })
    {
        SCOPED_TRACE (columns);
        std::ostringstream stream;
        {
            q6vrender::ProgressBar bar (stream, columns, "measuring the curve");
            for (const double fraction : { 0.0, 0.5, 1.0 })
                bar.update (fraction);
        }
        juce::StringArray lines;
        // Splits at each carriage return; the line of spaces written by clear is also checked, and
        // it too stays shorter than columns.
        lines.addTokens (juce::String (stream.str()), "\r", {});
        lines.removeEmptyStrings();
        ASSERT_FALSE (lines.isEmpty());
        for (const auto& line : lines)
            EXPECT_LT (line.length(), columns) << "\"" << line << "\"";
        const bool wide = columns >= 60;
        EXPECT_EQ (juce::String (stream.str()).contains ("100 %"), columns >= 30);
        EXPECT_EQ (juce::String (stream.str()).contains ("["), wide);
    }

    std::ostringstream none;
    // With 0 columns nothing is written, not even on the first update.
    q6vrender::ProgressBar (none, 0, "rendering").update (0.5);
    EXPECT_TRUE (none.str().empty()) << "nothing is drawn off a terminal";
}

TEST_F (RenderTest, TheCurveMeasurementShowsProgressOnATerminal)
{
    const auto in = writeWav ("in.wav", { sine (4800, 48000.0, 1000.0, 0.5f) }, 48000.0);
    // The input lasts 0.1 s, so only the curve's bar can show, and it must appear exactly when a
    // terminal width is given.
    for (const int columns : { 0, 100 })
    {
        SCOPED_TRACE (columns);
        const auto result = run ({ in.getFullPathName(), file ("out.wav").getFullPathName(), "--curve",
                                   file ("curve.png").getFullPathName(), "--set", "oversampling=off", "-q" },
                                 columns);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (result.err.find ("measuring the curve") != std::string::npos, columns > 0) << result.err;
    }
}

TEST_F (RenderTest, VeryShortFilesRenderAndPlot)
{
    // Lengths down to a single sample must still render at the same length and draw a valid plot.
    for (const int length : { 1, 2, 100, 4800 })
    {
        SCOPED_TRACE (length);
        const auto in = writeWav ("in.wav", { std::vector<float> ((size_t) length, 0.25f) }, 48000.0);
        const auto result = run ({ in.getFullPathName(), file ("out.wav").getFullPathName(), "--plot",
                                   file ("plot.png").getFullPathName(), "-q" });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (read (file ("out.wav"))[0].size(), (size_t) length);
        EXPECT_TRUE (juce::ImageFileFormat::loadFrom (file ("plot.png")).isValid());
    }
}

// timeTicks picks its unit from the length: ms below 1 s, seconds up to 599 s, min:s from 600 s,
// and h:min:s at three hours. Each axis needs 3 to 11 distinct labels within 0 to end, the last at
// least halfway.
TEST (TimeAxis, TicksAreFewReadableAndInTheUnitTheTitleNames)
{
    struct Case
    {
        double seconds;
        const char* title;
    };
    const Case cases[] = {
        { 1.0 / 48000.0, "time (ms)" }, { 2.0 / 44100.0, "time (ms)" }, { 0.05, "time (ms)" },
        { 0.0999, "time (ms)" },        { 0.999, "time (ms)" },         { 1.0, "time (s)" },
        { 12.0, "time (s)" },           { 59.9, "time (s)" },           { 599.0, "time (s)" },
        { 600.0, "time (min:s)" },      { 3000.0, "time (min:s)" },     { 3.0 * 3600.0, "time (h:min:s)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        const auto axis = q6vrender::timeTicks (c.seconds);
        EXPECT_EQ (axis.title, c.title);
        EXPECT_GE (axis.end, c.seconds);
        EXPECT_GE (axis.end, 0.001);
        ASSERT_GE (axis.ticks.size(), 3u);
        EXPECT_LE (axis.ticks.size(), 11u);

        const bool clock = axis.title.contains (":");
        // Plain labels are in the title's unit, so ms labels are scaled by 0.001 before comparing.
        const double unit = axis.title == "time (ms)" ? 0.001 : 1.0;
        juce::StringArray labels;
        for (const auto& [value, label] : axis.ticks)
        {
            EXPECT_GE (value, 0.0);
            EXPECT_LE (value, axis.end * (1.0 + 1e-9));
            labels.addIfNotAlreadyThere (label);
            if (clock)
            {
                // m:ss or h:mm:ss, read back to seconds.
                juce::StringArray parts;
                parts.addTokens (label, ":", {});
                double read = 0;
                for (const auto& part : parts)
                    read = read * 60.0 + part.getDoubleValue();
                EXPECT_EQ (parts.size(), axis.title == "time (h:min:s)" ? 3 : 2) << label;
                EXPECT_NEAR (read, value, 0.5) << label;
            }
            else
                EXPECT_NEAR (label.getDoubleValue() * unit, value, 1e-9 + value * 1e-6) << label;
        }
        EXPECT_EQ (labels.size(), (int) axis.ticks.size()) << "every label differs from the others";
        EXPECT_GE (axis.ticks.back().first, axis.end / 2.0) << "the ticks cover the axis";
    }
}

// The cases below run the built q6v-render as its own process.
class RenderProcessTest : public RenderTest
{
protected:
    // The built tool's path comes from the Q6V_RENDER_TOOL macro.
    const std::string tool = Q6V_RENDER_TOOL;

    // Targets holding earlier results, which no failed run may touch.
    void writeEarlierResults (const juce::File& where, const juce::StringArray& names) const
    {
        // Fills each named target with text that a render could not produce.
        for (const auto& name : names)
            where.getChildFile (name).replaceWithText ("an earlier " + name);
    }
    // Checks that each text survived and that no temporary is left in that folder.
    void expectEarlierResults (const juce::File& where, const juce::StringArray& names) const
    {
        for (const auto& name : names)
            EXPECT_EQ (where.getChildFile (name).loadFileAsString(), "an earlier " + name);
        for (const auto& leftover : where.findChildFiles (juce::File::findFiles, false, "*q6v-partial*"))
            ADD_FAILURE() << "left behind: " << leftover.getFileName();
    }
};

// In each case the tool runs until its output shows the step, is paused while its temporaries
// exist, receives the signals and is resumed. It must stop within the step with 128 plus the
// signal, and a crash signal must still kill it. A signal ignored by whoever started the tool must
// let it finish and replace the targets.
TEST_F (RenderProcessTest, SignalsStopEveryStepAndLeaveNothingBehind)
{
    // Twenty seconds show the render's progress; the curve is measured after it.
    const auto in = writeWav ("in.wav", { sine (20 * 48000, 48000.0, 220.0, 0.5f) }, 48000.0);
    const juce::StringArray targets{ "out.wav", "plot.png", "curve.png" };

    struct Case
    {
        const char* step; // shown on the terminal while the tool is in it
        std::vector<int> signals;
        std::vector<int> ignored{}; // by whoever started the tool
    };
    const Case cases[] = {
        { "rendering", { SIGINT } },
        { "rendering", { SIGHUP } },
        { "rendering", { SIGSEGV } },
        { "measuring the curve", { SIGINT } },
        { "measuring the curve", { SIGTERM } },
        { "measuring the curve", { SIGHUP } },
        { "measuring the curve", { SIGQUIT } },
        { "measuring the curve", { SIGUSR1 } },
        { "measuring the curve", { SIGPIPE } },
        { "measuring the curve", { SIGABRT } },
        { "measuring the curve", { SIGTERM, SIGINT } },    // asked twice: no waiting for the step to end
        { "measuring the curve", { SIGHUP }, { SIGHUP } }, // started with nohup: the run goes on
    };
    for (const auto& c : cases)
    {
        juce::StringArray signalNumbers;
        for (const int signal : c.signals)
            signalNumbers.add (juce::String (signal));
        SCOPED_TRACE (juce::String (c.step) + ", signals " + signalNumbers.joinIntoString (" then "));
        writeEarlierResults (folder, targets);
        q6vtesting::ToolProcess process (tool,
                                         { in.getFullPathName(), file ("out.wav").getFullPathName(), "--plot",
                                           file ("plot.png").getFullPathName(), "--curve",
                                           file ("curve.png").getFullPathName() },
                                         { 100, {}, c.ignored });
        // Waits up to 120 s for the step's label to appear in the tool's output.
        ASSERT_TRUE (process.waitForOutput (c.step, 120.0)) << "no progress shown while " << c.step;
        // Paused so that all the signals arrive before the tool runs on.
        process.pause();
        EXPECT_GE (folder.findChildFiles (juce::File::findFiles, false, "*q6v-partial*").size(), 1)
            << "caught while its temporaries exist";
        for (const int signal : c.signals)
            process.send (signal);
        process.resume();
        const auto result = process.finish();
        // Here the starter ignored the signal, so the tool must finish and replace every target.
        if (!c.ignored.empty())
        {
            EXPECT_EQ (result.exitCode, 0) << result.output;
            for (const auto& name : targets)
                EXPECT_NE (file (name).loadFileAsString(), "an earlier " + name) << name;
            EXPECT_EQ (leftovers(), 0);
            continue;
        }

        // The step ends where it was, rather than running to its end first.
        EXPECT_EQ (result.output.find ("100 %", result.output.find (c.step)), std::string::npos)
            << result.output;

        // SIGSEGV and SIGABRT must end the process through the signal itself. When two signals are
        // sent, either one may be reported.
        const bool crash = c.signals.front() == SIGSEGV || c.signals.front() == SIGABRT;
        if (crash)
            EXPECT_EQ (result.signal, c.signals.front()) << "a crash keeps its signal";
        else if (c.signals.size() == 1)
        {
            EXPECT_EQ (result.exitCode, 128 + c.signals.front()) << result.output;
            EXPECT_NE (result.output.find ("nothing was written"), std::string::npos) << result.output;
        }
        else
            EXPECT_TRUE (result.exitCode == 128 + c.signals[0] || result.exitCode == 128 + c.signals[1])
                << result.exitCode;
        expectEarlierResults (folder, targets);
    }
}

// Each case finds the output sizes from a reference run with room enough. It then reruns under a
// per-file or whole-disk limit that either fits or falls short. A shortfall must exit 1, name the
// file that did not fit and leave every earlier result untouched.
TEST_F (RenderProcessTest, AFullDiskAtTheVeryEndLeavesEveryTargetAsItWas)
{
    // Sizes of complete results, from a run with room enough.
    const auto small = writeWav ("small.wav", { sine (4800, 48000.0, 500.0, 0.5f) }, 48000.0);
    const auto large = writeWav (
        "large.wav", { sine (96000, 48000.0, 500.0, 0.5f), sine (96000, 48000.0, 300.0, 0.5f) }, 48000.0);
    const auto reference = folder.getChildFile ("reference");
    ASSERT_TRUE (reference.createDirectory());

    struct Case
    {
        const char* name;
        juce::File input;
        juce::StringArray pictures; // options after IN OUT, relative names
        const char* failing;        // the file that does not fit under the file size limit
    };
    const Case cases[] = {
        { "audio", large, { "--plot", "plot.png", "--curve", "curve.png" }, "out.wav" },
        { "plot", small, { "--plot", "plot.png" }, "plot.png" },
        { "curve", small, { "--curve", "curve.png" }, "curve.png" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray outputs{ "out.wav" };
        // The file names are every second entry of pictures, each one after its option.
        for (int i = 1; i < c.pictures.size(); i += 2)
            outputs.add (c.pictures[i]);
        const auto argumentsIn = [&] (const juce::File& where)
        {
            juce::StringArray arguments{ c.input.getFullPathName(),
                                         where.getChildFile ("out.wav").getFullPathName(), "-q" };
            for (const auto& option : c.pictures)
                arguments.add (option.startsWith ("--") ? option
                                                        : where.getChildFile (option).getFullPathName());
            arguments.addArray ({ "--set", "oversampling=off" });
            return arguments;
        };
        // The reference run fixes the complete size of each output.
        ASSERT_EQ (run (argumentsIn (reference)).exitCode, 0);
        std::map<juce::String, long> sizes;
        for (const auto& output : outputs)
            sizes[output] = (long) reference.getChildFile (output).getSize();

        using Limit = q6vtesting::CrampedFolder::Limit;
        for (const auto limit : { Limit::fileSize, Limit::diskSize })
            for (const bool fits : { false, true })
            {
                // On a disk all files lack the room of one page together, and it is
                // the audio that finds none: the pictures are complete before its
                // last buffer is written. Every earlier result takes a page too.
                std::vector<long> onDisk;
                // Each output contributes its full size, plus 1 byte for the earlier result it
                // replaces.
                for (const auto& output : outputs)
                    onDisk.insert (onDisk.end(), { sizes[output], 1L });
                // The per-file limit is the failing file's full size; the disk limit comes from
                // all the sizes together.
                const q6vtesting::CrampedFolder cramped (
                    folder.getChildFile ("disk"), limit,
                    limit == Limit::fileSize ? sizes[c.failing]
                                             : q6vtesting::CrampedFolder::diskBytesFor (onDisk),
                    fits);
                SCOPED_TRACE (cramped.describe() + (fits ? ", fits" : ", full"));
                // Skipped where the limited folder could not be set up.
                if (!cramped.ready())
                    continue;
                const auto& where = cramped.folder();
                writeEarlierResults (where, outputs);
                const auto result =
                    q6vtesting::ToolProcess (tool, argumentsIn (where), cramped.setup()).finish();

                if (fits)
                {
                    EXPECT_EQ (result.exitCode, 0) << result.errors;
                    for (const auto& output : outputs)
                        EXPECT_EQ (where.getChildFile (output).getSize(), sizes[output]) << output;
                }
                else
                {
                    EXPECT_EQ (result.exitCode, 1);
                    // Under a disk limit it is always the audio that finds no room, since its last
                    // buffer is written after the pictures are complete.
                    const auto failing =
                        where.getChildFile (limit == Limit::fileSize ? c.failing : "out.wav");
                    EXPECT_NE (result.errors.find ("cannot write " + failing.getFullPathName().toStdString()),
                               std::string::npos)
                        << result.errors;
                    EXPECT_NE (result.errors.find (cramped.failure()), std::string::npos) << result.errors;
                    expectEarlierResults (where, outputs);
                }
                // No summary, since every run passes -q.
                EXPECT_TRUE (result.output.empty()) << "no summary";
            }
    }
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Set up after the test framework has read its arguments; the processors built in the tests
    // need the framework's message machinery.
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
