// Times Q6V against open-source stereo compressors and limiters from Debian's
// packages, all hosted the same way, on the same programme, rate and block.
//
//   q6v_peer_bench [--seconds N] [--markdown]     run the comparison
//   q6v_peer_bench --list URI-or-bundle           show a plug-in's parameters
#include "DemoSignal.h"
#include "PluginHosting.h"

#include <algorithm>
#include <iostream>

namespace
{
// The same rate and block for every contender, so times and level changes compare like with like.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Setting
{
    // Matched by ID first, then by name ignoring case, through findParameter.
    const char* parameter;
    const char* value; // plain value, as the plug-in's own range counts
};

struct Contender
{
    const char* label;
    const char* format;
    juce::String where; // bundle or LV2 URI
    // Only printed, in the kind column; it does not change how the contender is run.
    const char* kind;
    std::vector<Setting> settings;
};

// Moderate work for each: compressors at about -20 dBFS, 4:1, 10 ms attack,
// 100 ms release and no make-up gain (x42-comp adds its own); limiters 6 dB
// below full scale without automatic make-up (ZaMaximX2 is a maximiser: its
// threshold drives the gain up); Q6V at Peak Reduction 2.5, unity Gain,
// which takes about as much level off this programme as the compressors.
std::vector<Contender> contenders()
{
    // Both bundles are looked up once, so an environment override applies to every Q6V row.
    const auto q6vLv2 = q6vhost::builtLv2Bundle(), q6vVst3 = q6vhost::builtVst3Bundle();
    // Values are plain values in each plug-in's own units, so the same threshold is written as -20
    // (dB) for some and 0.1 (linear gain, i.e. -20 dB) for others; the first row is the baseline
    // for the relative CPU column.
    return {
        { "Q6V VST3, Oversampling 4x",
          "VST3",
          q6vVst3,
          "compressor",
          { { "Peak Reduction", "2.5" }, { "Oversampling", "4x" } } },
        { "Q6V VST3, Oversampling 2x",
          "VST3",
          q6vVst3,
          "compressor",
          { { "Peak Reduction", "2.5" }, { "Oversampling", "2x" } } },
        { "Q6V VST3, Oversampling Off",
          "VST3",
          q6vVst3,
          "compressor",
          { { "Peak Reduction", "2.5" }, { "Oversampling", "Off" } } },
        { "Q6V VST3, Limit, 4x",
          "VST3",
          q6vVst3,
          "limiter",
          { { "Peak Reduction", "2.5" }, { "Mode", "Limit" }, { "Oversampling", "4x" } } },
        { "LSP Compressor Stereo",
          "LV2",
          "http://lsp-plug.in/plugins/lv2/compressor_stereo",
          "compressor",
          { { "Attack threshold", "0.1" },
            { "Ratio", "4" },
            { "Attack time", "10" },
            { "Release time", "100" } } },
        { "Calf Compressor",
          "LV2",
          "http://calf.sourceforge.net/plugins/Compressor",
          "compressor",
          { { "Threshold", "0.1" }, { "Ratio", "4" }, { "Attack", "10" }, { "Release", "100" } } },
        { "ZamCompX2",
          "LV2",
          "urn:zamaudio:ZamCompX2",
          "compressor",
          { { "Threshold", "-20" }, { "Ratio", "4" }, { "Attack", "10" }, { "Release", "100" } } },
        { "x42-comp (darc) Stereo",
          "LV2",
          "http://gareus.org/oss/lv2/darc#stereo",
          "compressor",
          { { "Threshold", "-20" },
            { "Ratio", "0.75" },
            { "Attack Time", "0.01" },
            { "Release Time", "0.1" } } },
        { "LSP Limiter Stereo",
          "LV2",
          "http://lsp-plug.in/plugins/lv2/limiter_stereo",
          "limiter",
          { { "Threshold", "0.5" }, { "Gain boost", "0" } } },
        { "Calf Limiter",
          "LV2",
          "http://calf.sourceforge.net/plugins/Limiter",
          "limiter",
          { { "Limit", "0.5" }, { "Auto-level", "0" } } },
        { "ZaMaximX2", "LV2", "urn:zamaudio:ZaMaximX2", "limiter", { { "Threshold", "-6" } } },
        { "x42-dpl Stereo",
          "LV2",
          "http://gareus.org/oss/lv2/dpl#stereo",
          "limiter",
          { { "Threshold", "-6" } } },
        { "Q6V LV2, Oversampling 4x",
          "LV2",
          q6vLv2,
          "compressor",
          { { "Peak Reduction", "2.5" }, { "Oversampling", "4x" } } },
    };
}

// An empty error means measured; with an error the numbers stay at zero and settings may be empty.
struct Result
{
    juce::String label, kind, settings, error;
    double cpuSeconds = 0, realTimeFactor = 0, levelChangeDb = 0;
};

// RMS over both channels together: total power divided by 2N; the left length sets N, so both
// vectors must be that long.
double rmsOf (const std::vector<float>& left, const std::vector<float>& right)
{
    double power = 0;
    for (size_t i = 0; i < left.size(); ++i)
        power += (double) left[i] * left[i] + (double) right[i] * right[i];
    return std::sqrt (power / (2.0 * (double) left.size()));
}

Result measure (q6vhost::HostSession& session, const Contender& contender, const q6vdemo::Stereo& programme,
                int passes)
{
    Result result{ contender.label, contender.kind, {}, {} };
    auto plugin = session.load (contender.format, contender.where, sampleRate, blockSize, result.error);
    if (plugin == nullptr)
        return result;

    // Main bus stereo in and out; any sidechain stays off.
    auto layout = plugin->getBusesLayout();
    // Bus 0 is the main input; each later input bus, such as a sidechain, is disabled so every
    // contender sees only the stereo programme.
    for (int bus = 1; bus < layout.inputBuses.size(); ++bus)
        layout.inputBuses.getReference (bus) = juce::AudioChannelSet::disabled();
    plugin->setBusesLayout (layout);

    // At least two, because the programme is always copied into channels 0 and 1 even if the
    // plug-in reports fewer.
    const int channels =
        std::max ({ plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels(), 2 });
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    // The framework's LV2 host rebuilds the instance from its saved state on
    // prepareToPlay, and values set before any run are not in that state yet;
    // so settings go in after preparing, and one block carries them over.
    plugin->prepareToPlay (sampleRate, blockSize);
    juce::StringArray applied;
    for (const auto& setting : contender.settings)
    {
        auto* parameter = q6vhost::findParameter (*plugin, setting.parameter);
        // A missing parameter and text the plug-in cannot read both end the measurement, reported
        // in the row as the error.
        if (parameter == nullptr || !q6vhost::setParameterText (*parameter, setting.value))
        {
            result.error = juce::String ("no parameter \"") + setting.parameter + "\"";
            return result;
        }
        // Read back in the plug-in's own words, so the printed settings show what the plug-in made
        // of the text.
        applied.add (parameter->getName (64) + " " + parameter->getCurrentValueAsText()
                     + parameter->getLabel());
    }
    result.settings = applied.joinIntoString (", ");

    buffer.clear();
    plugin->processBlock (buffer, midi);
    plugin->releaseResources();

    std::vector<double> times;
    std::vector<float> outLeft (programme.left.size()), outRight (programme.left.size());
    // With passes = 3 this runs four passes; pass 0 is dropped, leaving the three timed passes the
    // header promises.
    for (int pass = 0; pass <= passes; ++pass)
    {
        plugin->prepareToPlay (sampleRate, blockSize);
        // Only the processing loop is timed; prepareToPlay and releaseResources fall outside.
        const double started = q6vhost::threadCpuSeconds();
        for (size_t start = 0; start + blockSize <= programme.left.size(); start += blockSize)
        {
            buffer.clear();
            buffer.copyFrom (0, 0, programme.left.data() + start, blockSize);
            buffer.copyFrom (1, 0, programme.right.data() + start, blockSize);
            plugin->processBlock (buffer, midi);
            std::copy_n (buffer.getReadPointer (0), blockSize, outLeft.begin() + (long) start);
            std::copy_n (buffer.getReadPointer (1), blockSize, outRight.begin() + (long) start);
        }
        const double elapsed = q6vhost::threadCpuSeconds() - started;
        plugin->releaseResources();
        if (pass > 0) // the first pass only warms caches up
            times.push_back (elapsed);
    }
    std::sort (times.begin(), times.end());
    // Median of the sorted times: with three passes, index 1.
    result.cpuSeconds = times[times.size() / 2];
    // Programme seconds per CPU second: 30 s of audio processed in 0.1 s of CPU gives 300, i.e.
    // 300x real time.
    result.realTimeFactor = (double) programme.left.size() / sampleRate / result.cpuSeconds;
    // Taken from the last pass's output against the input: an output RMS half the input's gives 20
    // log10 0.5 ≈ -6.0 dB.
    result.levelChangeDb =
        20.0 * std::log10 (rmsOf (outLeft, outRight) / rmsOf (programme.left, programme.right));
    return result;
}

int listParameters (q6vhost::HostSession& session, const juce::String& where)
{
    juce::String error;
    // A path ending in .vst3 loads as VST3; anything else, bundle path or URI, loads as LV2.
    const auto format = where.endsWith (".vst3") ? "VST3" : "LV2";
    auto plugin = session.load (format, where, sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        std::cerr << "q6v_peer_bench: " << error << "\n";
        return 1;
    }
    std::cout << plugin->getName() << "\n";
    // Shows each parameter's ID where it has one and the text at both ends of the normalised
    // range, which is what a Setting's value has to match.
    for (auto* parameter : plugin->getParameters())
        std::cout << "  " << parameter->getName (64) << " ("
                  << (dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter) != nullptr
                          ? dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter)->getParameterID()
                          : juce::String())
                  << ") = " << parameter->getCurrentValueAsText() << " " << parameter->getLabel() << "  ["
                  << parameter->getText (0.0f, 64) << " .. " << parameter->getText (1.0f, 64) << "]\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    double seconds = 30.0;
    bool markdown = false;
    juce::String list;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        // --seconds and --list take the following argument; a flag without one, or any unknown
        // argument, prints usage and exits with 2.
        if (argument == "--seconds" && i + 1 < argc)
            seconds = juce::String (argv[++i]).getDoubleValue();
        else if (argument == "--markdown")
            markdown = true;
        else if (argument == "--list" && i + 1 < argc)
            list = argv[++i];
        else
        {
            std::cerr << "usage: q6v_peer_bench [--seconds N] [--markdown] | --list URI-or-bundle\n";
            return 2;
        }
    }

    q6vhost::HostSession session;
    // --list takes precedence: no benchmark runs once it is given.
    if (list.isNotEmpty())
        return listParameters (session, list);

    const auto programme = q6vdemo::makeDemo (sampleRate, seconds);
    std::cout << juce::String (seconds, 0) << " s of stereo demo programme, " << sampleRate / 1000.0
              << " kHz, " << blockSize
              << "-sample blocks, median of 3 timed passes, CPU time of the processing thread\n\n";
    if (markdown)
        std::cout << "| plug-in | kind | CPU real-time factor | CPU time vs Q6V VST3 4x | level change | "
                     "settings |\n"
                     "|---|---|---:|---:|---:|---|\n";

    // Each row is printed as soon as it is measured.
    double q6vCpuSeconds = 0;
    for (const auto& contender : contenders())
    {
        const auto r = measure (session, contender, programme, 3);
        // The first row measured sets the baseline; contenders() lists the Q6V VST3 4x row first,
        // matching the column header.
        if (q6vCpuSeconds <= 0)
            q6vCpuSeconds = r.cpuSeconds;
        if (r.error.isNotEmpty())
        {
            // In markdown the error fills the kind column and four empty cells keep the row at six
            // columns.
            std::cout << (markdown ? "| " : "") << r.label << (markdown ? " | " : ": ")
                      << "not measured: " << r.error << (markdown ? " | | | | |" : "") << std::endl;
            continue;
        }
        const auto factor = juce::String (juce::roundToInt (r.realTimeFactor)) + "x";
        // Above 1 means more CPU time than the baseline row, below 1 less.
        const auto ratio = juce::String (r.cpuSeconds / q6vCpuSeconds, 2);
        const auto change = juce::String (r.levelChangeDb, 1) + " dB";
        if (markdown)
            std::cout << "| " << r.label << " | " << r.kind << " | " << factor << " | " << ratio << " | "
                      << change << " | " << r.settings << " |" << std::endl;
        else
            std::cout << r.label.paddedRight (' ', 30) << r.kind.paddedRight (' ', 12)
                      << factor.paddedLeft (' ', 8) << "  " << ratio.paddedLeft (' ', 6) << "  "
                      << change.paddedLeft (' ', 9) << "  " << r.settings << std::endl;
    }
    return 0;
}
