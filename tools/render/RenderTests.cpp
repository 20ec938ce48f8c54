// The renderer end to end, driven through its command line in-process.
#include "AudioFiles.h"
#include "CommandLine.h"
#include "OfflineRender.h"
#include "Plots.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using q6vrender::runCommandLine;

class RenderTest : public ::testing::Test
{
protected:
    juce::TemporaryFile folderName;
    juce::File folder;

    void SetUp() override
    {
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
        target.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::FileOutputStream (target), rate, (unsigned int) channels.size(), bits, {}, 0));
        std::vector<const float*> pointers;
        for (const auto& channel : channels)
            pointers.push_back (channel.data());
        writer->writeFromFloatArrays (pointers.data(), (int) channels.size(), (int) channels[0].size());
        return target;
    }

    struct Run
    {
        int exitCode;
        std::string out, err;
    };

    Run run (const juce::StringArray& arguments, bool terminal = false) const
    {
        std::ostringstream out, err;
        const int code = runCommandLine (arguments, out, err, terminal);
        return { code, out.str(), err.str() };
    }

    static std::vector<std::vector<float>> read (const juce::File& audio,
                                                 juce::AudioFormatReader** info = nullptr)
    {
        juce::String error;
        auto reader = q6vrender::openAudioFile (audio, error);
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
    juce::Random random (7);
    std::vector<float> signal ((size_t) length);
    float low = 0, lower = 0;
    for (int i = 0; i < length; ++i)
    {
        low += 0.2f * (random.nextFloat() * 2.0f - 1.0f - low);
        lower += 0.2f * (low - lower);
        const bool on = (i / 2000) % 2 == 1;
        signal[(size_t) i] = on ? amplitude * 4.0f * lower : 0.0f;
    }
    return signal;
}

// The lag (output behind input, in samples) at which the two correlate best.
int bestLag (const std::vector<float>& input, const std::vector<float>& output, int maximumLag)
{
    int best = 0;
    double bestValue = -1e300;
    for (int lag = -maximumLag; lag <= maximumLag; ++lag)
    {
        double sum = 0;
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
    for (const auto& c : { Case{ "Off", 2 }, Case{ "2x", 1 }, Case{ "4x", 2 }, Case{ "4x", 1 } })
    {
        SCOPED_TRACE (juce::String (c.oversampling) + ", " + juce::String (c.channels) + " channel(s)");
        const int length = 44100;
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
        EXPECT_EQ (bestLag (channels[0], rendered[0], 64), 0);
        // Init at low level is nearly transparent, so aligned means close.
        double error = 0, energy = 0;
        for (size_t i = 0; i < (size_t) length; ++i)
        {
            error += std::pow (rendered[0][i] - channels[0][i], 2.0);
            energy += std::pow (channels[0][i], 2.0);
        }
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
    const Case cases[] = {
        { "a.wav", "", 32, true },    { "b.wav", "24", 24, false },  { "c.wav", "16", 16, false },
        { "d.flac", "", 24, false },  { "e.flac", "16", 16, false }, { "f.aiff", "", 24, false },
        { "g.aif", "16", 16, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray arguments{ in.getFullPathName(), file (c.name).getFullPathName(), "--quiet" };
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
        auto writer = q6vrender::AtomicAudioWriter::create (target, 48000.0, 1, bits, error);
        ASSERT_NE (writer, nullptr) << error;
        ASSERT_TRUE (writer->write (channels, (int) silence.size()));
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
            EXPECT_FLOAT_EQ (largest, 1.0f / 32768.0f);
        }
        else
            EXPECT_EQ (nonZero, 0);
    }
}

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
        const char* message;
    };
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
        { { inPath, outPath, "--set", "link=maybe" }, 2, "Stereo Link must be on or off" },
        { { inPath, outPath, "--set", "gain" }, 2, "--set takes ID=VALUE" },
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
        { { inPath, inPath }, 2, "would overwrite the input" },
        { { inPath, file ("no/such/folder/out.wav").getFullPathName() }, 1, "does not exist" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = run (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        EXPECT_TRUE (result.out.empty());
        EXPECT_EQ (previous.loadFileAsString(), "an earlier render");
        EXPECT_FALSE (file ("out.mp3").exists());
        EXPECT_FALSE (file ("out.flac").exists());
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*q6v-partial*").size(), 0);
    }
}

TEST_F (RenderTest, InterruptionLeavesNothingBehind)
{
    const auto in = writeWav ("in.wav", { std::vector<float> (48000, 0.1f) }, 48000.0);
    const auto previous = file ("out.wav");
    previous.replaceWithText ("an earlier render");
    q6vrender::stopRequested().store (true);
    const auto result = run ({ in.getFullPathName(), previous.getFullPathName() });
    q6vrender::stopRequested().store (false);
    EXPECT_EQ (result.exitCode, 130);
    EXPECT_NE (result.err.find ("interrupted; nothing was written"), std::string::npos) << result.err;
    EXPECT_EQ (previous.loadFileAsString(), "an earlier render");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*q6v-partial*").size(), 0);
}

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
        { "output", "-3 dB", pid::output, -3.0f },
        { "output", "4.5dB", pid::output, 4.5f },
        { "mix", "50%", pid::mix, 50.0f },
        { "ext-sidechain", "yes", pid::extSidechain, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + "=" + c.value);
        Q5VProcessor processor;
        EXPECT_EQ (q6vrender::setParameterFromText (processor, c.name, c.value), "");
        EXPECT_NEAR (processor.apvts.getRawParameterValue (c.id)->load(), c.expected, 1e-4);
    }

    // A preset first, then the settings on top of it, whatever the order typed.
    Q5VProcessor processor;
    q6vrender::Options options;
    ASSERT_EQ (q6vrender::parseArguments (
                   { "in.wav", "out.wav", "--set", "mode=Limit", "--preset", "vocal control" }, options),
               "");
    ASSERT_EQ (q6vrender::applySettings (processor, options), "");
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

    const auto gentle = run ({ in.getFullPathName(), file ("a.wav").getFullPathName() });
    ASSERT_EQ (gentle.exitCode, 0) << gentle.err;
    EXPECT_NE (gentle.out.find ("input           peak -6.0 dBFS, RMS -9.0 dBFS"), std::string::npos)
        << gentle.out;
    EXPECT_NE (gentle.out.find ("gain reduction  max 0.0 dB"), std::string::npos) << gentle.out;
    EXPECT_NE (gentle.out.find ("x real time"), std::string::npos);

    q6vrender::RenderSummary summary;
    q6vrender::LevelTrace trace;
    juce::String error;
    auto reader = q6vrender::openAudioFile (in, error);
    auto writer = q6vrender::AtomicAudioWriter::create (file ("b.wav"), 48000.0, 2, 32, error);
    Q5VProcessor processor;
    q6vrender::setParameterFromText (processor, "peakReduction", "9");
    q6vrender::RenderRequest request;
    request.input = reader.get();
    request.output = writer.get();
    ASSERT_EQ (q6vrender::render (processor, request, summary, trace), "");
    EXPECT_GT (summary.maxGainReductionDb, 6.0f);
    EXPECT_GT (summary.meanGainReductionDb, 3.0f);
    EXPECT_LE (summary.meanGainReductionDb, summary.maxGainReductionDb);
    EXPECT_LT (summary.outputRmsDb, summary.inputRmsDb - 3.0f);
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
    ASSERT_EQ (run (keyed).exitCode, 0);
    ASSERT_EQ (run (alone).exitCode, 0);

    const auto keyedOut = read (file ("keyed.wav"))[0], aloneOut = read (file ("alone.wav"))[0];
    ASSERT_EQ (keyedOut.size(), quiet.size());
    // While the key plays, its level sets the reduction; after it stops, the
    // programme recovers towards the unkeyed level.
    EXPECT_LT (rmsDb (keyedOut, 12000, 36000), rmsDb (aloneOut, 12000, 36000) - 6.0);
    EXPECT_GT (rmsDb (keyedOut, 44000, 48000), rmsDb (keyedOut, 12000, 36000) + 3.0);
}

TEST_F (RenderTest, ProgressBarOnlyOnATerminalAndOnlyForLongFiles)
{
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
        const auto result = run (
            { c.input.getFullPathName(), file ("out.wav").getFullPathName(), "--set", "oversampling=off" },
            c.terminal);
        ASSERT_EQ (result.exitCode, 0);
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
    for (const auto& [picture, width, height] :
         { std::tuple{ plot, 1200, 700 }, std::tuple{ curve, 1000, 800 } })
    {
        SCOPED_TRACE (picture.getFileName());
        const auto image = juce::ImageFileFormat::loadFrom (picture);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), width);
        EXPECT_EQ (image.getHeight(), height);
        EXPECT_NE (result.out.find (picture.getFullPathName().toStdString()), std::string::npos);
    }
}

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
        q6vrender::setParameterFromText (processor, "peakReduction", c.peakReduction);
        q6vrender::setParameterFromText (processor, "oversampling", "Off");
        const auto points = q6vrender::measureStaticCurve (processor, 48000.0, 1);
        ASSERT_EQ (points.size(), 31u);
        EXPECT_NEAR (points.front().outputDb, -60.0f, 0.5f);
        const auto& top = points.back();
        const auto& twelveBelow = points[points.size() - 7];
        ASSERT_FLOAT_EQ (twelveBelow.inputDb, -12.0f);
        if (c.compresses)
        {
            EXPECT_LT (top.outputDb - twelveBelow.outputDb, 6.0f);
            EXPECT_LT (top.outputDb, -3.0f);
            EXPECT_GT (top.gainReductionDb, 3.0f);
        }
        else
            EXPECT_NEAR (points[10].outputDb, points[10].inputDb, 0.5f);
    }
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
