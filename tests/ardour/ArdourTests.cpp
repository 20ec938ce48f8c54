// Q6V inside Ardour, run headless: sessions made and inspected with Ardour's
// Lua session tool on its dummy backend, exported with its export tool, for the
// built VST3 and LV2 alike. What Ardour reads and exports is compared with the
// processor run in-process here.
//
// Ardour's headless tools now and then crash or hang on their own, loaded
// plug-in or not. A step whose process crashed or timed out is run again from
// scratch, a few times at most; a step that ran to its end is never repeated,
// whatever it reported.

#include "BlockHost.h"
#include "HostContract.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace q6vtest;
namespace fs = std::filesystem;

namespace
{
// Paths that main fills once from its arguments and that every helper below reads; root is the
// work folder holding home, logs, sessions, exports and the copied plug-ins.
struct Tools
{
    // The three executables are kept as given rather than made absolute, and execv does no PATH
    // search, so each must be a usable path.
    fs::path lua, exporter, vst3Scanner, script;
    fs::path vst3Bundle, lv2Bundle;
    fs::path root;
} tools;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 1024; // the dummy backend's, set by the Lua script
// Upper bound of the retry loop in runStep; only a crash or a timeout uses up another attempt.
constexpr int attemptsPerStep = 4;
// Applies to each attempt on its own, since the deadline is computed again at the start of every
// attempt.
constexpr auto stepTimeout = std::chrono::seconds (60);

//==============================================================================
// Running Ardour's tools.

struct StepOutcome
{
    bool ranToEnd = false; // neither crashed nor timed out, on the last attempt
    // Stays -1 unless the last attempt exited normally.
    int exitCode = -1;
    int attempts = 0;
    // Holds the log of the last attempt only; earlier attempts' logs stay on disk.
    std::string output;
};

// Reads the whole file as bytes; a missing or unreadable file gives an empty string, which
// parseReport turns into an empty report.
std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Runs a command in a process group of its own, its output in a log file.
StepOutcome runStep (const std::string& name, const std::vector<std::string>& command,
                     const std::function<void()>& beforeEachAttempt)
{
    StepOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    for (outcome.attempts = 1; outcome.attempts <= attemptsPerStep; ++outcome.attempts)
    {
        // Lets the caller undo what a crashed attempt left behind, such as a half-written session
        // or export, so every attempt starts from scratch.
        beforeEachAttempt();
        // One log per attempt, for example logs/create-lv2-values.2.log, so the log of a crashed
        // attempt is not overwritten by the retry.
        const auto log = tools.root / "logs" / (name + "." + std::to_string (outcome.attempts) + ".log");
        // The pointers borrow from command's strings and stay valid while command lives; the
        // const_cast is only there because execv takes char* const[].
        std::vector<char*> argv;
        for (const auto& part : command)
            argv.push_back (const_cast<char*> (part.c_str()));
        argv.push_back (nullptr);

        const pid_t child = fork();
        if (child == 0)
        {
            // The child leads a new group with its own pid, so that kill(-child) also reaches
            // anything the tool spawns.
            setpgid (0, 0);
            const int fd = open (log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (fd, STDOUT_FILENO);
            dup2 (fd, STDERR_FILENO);
            execv (argv[0], argv.data());
            _exit (127);
        }
        // Set from the parent as well, so the group exists even if the parent reaches kill before
        // the child has run its own setpgid.
        setpgid (child, child);

        int status = 0;
        bool timedOut = false;
        const auto deadline = std::chrono::steady_clock::now() + stepTimeout;
        // Polls every 50 ms rather than blocking, so the deadline can be checked between polls.
        while (waitpid (child, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                // A negative pid signals the whole process group; the blocking waitpid then reaps
                // the child so no zombie is left.
                kill (-child, SIGKILL);
                waitpid (child, &status, 0);
                timedOut = true;
                break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        outcome.output = readFile (log);
        // Any normal exit counts as running to the end, whatever its exit code; only a signal or
        // the timeout leads to another attempt.
        if (!timedOut && WIFEXITED (status))
        {
            outcome.ranToEnd = true;
            outcome.exitCode = WEXITSTATUS (status);
            break;
        }
        std::cout << "[ ardour   ] " << name << ": attempt " << outcome.attempts << " "
                  << (timedOut ? "timed out" : "crashed with signal " + std::to_string (WTERMSIG (status)))
                  << (outcome.attempts < attemptsPerStep ? ", running it again" : "") << std::endl;
    }
    // Time over all attempts together, including the timeouts.
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::cout << "[ ardour   ] " << name << ": " << outcome.attempts << " attempt(s), "
              << juce::String (seconds, 1) << " s" << std::endl;
    return outcome;
}

// What the Lua script reported, "q6v <key>\t<value>" per line; a report made
// after loading a preset goes to the second map.
struct Report
{
    // Lines before the after-preset marker go to before and later lines to afterPreset.
    std::map<std::string, std::string> before, afterPreset;
    bool done = false;

    // Looks only in before; a missing key gives the placeholder, so an equality check fails with a
    // readable value and fromArdour turns it into NaN.
    const std::string& operator[] (const std::string& key) const
    {
        // Static, so the returned reference outlives the call.
        static const std::string missing = "(not reported)";
        const auto found = before.find (key);
        return found != before.end() ? found->second : missing;
    }
};

Report parseReport (const std::string& output)
{
    Report report;
    auto* current = &report.before;
    std::istringstream lines (output);
    for (std::string line; std::getline (lines, line);)
    {
        // Ardour's own output is mixed into the log; only lines with the prefix count.
        if (line.rfind ("q6v ", 0) != 0)
            continue;
        line = line.substr (4);
        // Without this marker the tests treat the run as failed even if the process exited with 0.
        if (line == "done")
            report.done = true;
        else if (line == "after-preset")
            current = &report.afterPreset;
        else if (const auto tab = line.rfind ('\t'); tab != std::string::npos)
            (*current)[line.substr (0, tab)] = line.substr (tab + 1);
    }
    return report;
}

//==============================================================================
// The known input and the in-process reference.

constexpr int leadIn = 4800; // the region's default fades act on silence
// Two seconds at 48 kHz.
constexpr int programmeLength = 96000;
// 4800 + 96000 + 9600 = 110400 samples, with the last 9600 left silent.
constexpr int sessionLength = leadIn + programmeLength + 9600;

// Noise and a tone swelling from quiet to loud, different on each side.
const std::vector<Signal>& knownInput()
{
    // Built once on first use and shared by the reference, the region files and the null tests, so
    // all of them see identical samples.
    static const std::vector<Signal> input = []
    {
        // Zero-filled, so the lead-in and the tail stay silent.
        std::vector<Signal> channels (2, Signal ((size_t) sessionLength, 0.0f));
        // One noise signal serves both channels; the right channel reads it 97 samples further on,
        // wrapping at the end.
        const auto noiseSignal = noise (1.0f, programmeLength, 7);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto tone = sine (1.0f, ch == 0 ? 220.0 : 330.0, sampleRate, programmeLength);
            for (int i = 0; i < programmeLength; ++i)
            {
                // Rises linearly from 0.05 towards 0.75; at i = 48000 it is 0.05 + 0.35 = 0.4.
                const float swell = 0.05f + 0.7f * (float) i / (float) programmeLength;
                channels[ch][(size_t) (leadIn + i)] =
                    swell
                    * (0.6f * tone[(size_t) i]
                       + 0.3f * noiseSignal[(size_t) ((i + 97 * (int) ch) % programmeLength)]);
            }
        }
        return channels;
    }();
    return input;
}

// The processor in-process with the same settings, lined up with the input the
// way Ardour compensates the latency it reports.
std::vector<Signal> inProcess (const std::vector<std::pair<const char*, float>>& plainSettings)
{
    Host host (2, 0);
    // Settings are applied before prepare, and the latency is read only after prepare, when the
    // prepared settings are in effect.
    for (const auto& [id, value] : plainSettings)
        setPlain (host.processor, id, value);
    host.prepare (sampleRate, blockSize);
    const int latency = host.processor.getLatencySamples();
    // With L samples of latency, L zeros are appended so that the delayed end of the programme
    // still comes out; dropping the first L output samples then gives 110400 samples lined up with
    // the input.
    auto padded = knownInput();
    for (auto& channel : padded)
        channel.resize (channel.size() + (size_t) latency, 0.0f);
    // Runs in blocks of Ardour's dummy-backend size, so the block boundaries match those of the
    // export.
    auto out = host.run (padded, {}, blockSize);
    for (auto& channel : out)
        channel.erase (channel.begin(), channel.begin() + latency);
    return out;
}

float largestDifference (const std::vector<Signal>& a, const std::vector<Signal>& b)
{
    // A mismatch in channel count or in the first channel's length, or no channels at all, gives
    // INFINITY, so the dB check fails instead of reading out of range.
    if (a.size() != b.size() || a.empty() || a[0].size() != b[0].size())
        return INFINITY;
    float largest = 0.0f;
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
        {
            const float difference = std::abs (a[ch][i] - b[ch][i]);
            // A NaN anywhere forces INFINITY, and std::max keeps it there for the rest of the
            // scan.
            largest = std::isnan (difference) ? INFINITY : std::max (largest, difference);
        }
    return largest;
}

// The -400 floor turns an exact match into -400 dB, well under the -120 dB thresholds, while
// INFINITY gives +inf dB and fails them.
float decibels (float gain) { return juce::Decibels::gainToDecibels (gain, -400.0f); }

//==============================================================================
// Sessions.

struct Format
{
    const char* name;
    // LV2 controls hold plain values; Ardour shows VST3 parameters normalised.
    bool normalisedValues;
};

const Format lv2{ "lv2", false };
const Format vst3{ "vst3", true };

// Linear search; an unknown id throws, which gtest reports as a failure of the running test.
const ExpectedParameter& parameterById (const std::string& id)
{
    for (const auto& parameter : expectedParameters)
        if (id == parameter.id)
            return parameter;
    throw std::runtime_error ("no parameter " + id);
}

float toArdour (const Format& format, const ExpectedParameter& parameter, float plain)
{
    // Linear mapping; for a hypothetical range of -12 to 12, a plain 3 becomes (3 + 12) / 24 =
    // 0.625.
    return format.normalisedValues ? (plain - parameter.start) / (parameter.end - parameter.start) : plain;
}

float fromArdour (const Format& format, const ExpectedParameter& parameter, const std::string& text)
{
    // Empty text and the "(not reported)" placeholder become NaN, which fails EXPECT_NEAR; other
    // non-numeric text makes std::stof throw.
    const float value = text.empty() || text[0] == '(' ? NAN : std::stof (text);
    return format.normalisedValues ? parameter.start + value * (parameter.end - parameter.start) : value;
}

// The plain value of a parameter as Ardour reads it, from a report.
float readPlain (const Format& format, const std::map<std::string, std::string>& report, const char* id)
{
    const auto& parameter = parameterById (id);
    // Parameters are reported under "param " followed by the parameter's name, not its id.
    const auto found = report.find (std::string ("param ") + parameter.name);
    return found == report.end() ? NAN : fromArdour (format, parameter, found->second);
}

struct SessionSpec
{
    // Plain values, converted per format only when the setup argument is built.
    std::vector<std::pair<const char*, float>> plainSettings;
    std::string preset;
    // Goes last in the setup argument.
    std::string switchOff; // "", "bypass" or "deactivate"
};

std::string setupArgument (const Format& format, const SessionSpec& spec)
{
    // The preset comes first; the values test expects the preset's values with the settings listed
    // after it taking their place.
    std::string setup = spec.preset.empty() ? "" : "preset=" + spec.preset + ",";
    for (const auto& [id, plain] : spec.plainSettings)
    {
        const auto& parameter = parameterById (id);
        setup += std::string (parameter.name) + "="
                 + juce::String (toArdour (format, parameter, plain), 9).toStdString() + ",";
    }
    // With no switch-off the argument ends in a comma, for example "preset=P,Name=7.000000000,".
    return setup + spec.switchOff;
}

fs::path sessionDirectory (const std::string& name) { return tools.root / "sessions" / name; }

// Ardour's Lua API cannot make a session range, which its export tool needs:
// the saved session gets one spanning the region.
void addSessionRange (const std::string& name)
{
    // Ardour keeps a session in <directory>/<name>.ardour.
    const auto file = sessionDirectory (name) / (name + ".ardour");
    auto text = readFile (file);
    std::smatch length, counter;
    // Takes the digits between "a" and "@" in the length attribute of the Region named input; that
    // length becomes the end of the range.
    ASSERT_TRUE (
        std::regex_search (text, length, std::regex (R"re(<Region name="input"[^>]* length="a([0-9]+)@)re")));
    // id-counter is the session's next-id counter; with 500 the location gets id 501 and the
    // counter is written as 502, so the new id is not given out again.
    ASSERT_TRUE (std::regex_search (text, counter, std::regex (R"re(id-counter="([0-9]+)")re")));
    const auto id = std::to_string (std::stoll (counter[1]) + 1);
    const auto location =
        "<Locations>\n    <Location id=\"" + id + "\" name=\"session\" start=\"a0\" end=\"a" + length[1].str()
        + "\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/>\n  </Locations>";
    // Needs the empty Locations element Ardour writes when there are no locations; a failed ASSERT
    // returns early and leaves the file untouched.
    const auto at = text.find ("<Locations/>");
    ASSERT_NE (at, std::string::npos);
    text.replace (at, std::string ("<Locations/>").size(), location);
    // format_first_only replaces only the first id-counter attribute.
    text = std::regex_replace (text, std::regex (R"re(id-counter="[0-9]+")re"),
                               "id-counter=\"" + std::to_string (std::stoll (id) + 1) + "\"",
                               std::regex_constants::format_first_only);
    std::ofstream (file, std::ios::binary | std::ios::trunc) << text;
}

// Fills the region's files (float WAV, one per channel, written by Ardour) with
// the known input, keeping Ardour's headers.
void fillRegion (const std::string& name)
{
    std::vector<fs::path> files;
    // The directory path repeats the session name, following the layout Ardour creates.
    for (const auto& entry :
         fs::directory_iterator (sessionDirectory (name) / "interchange" / name / "audiofiles"))
        files.push_back (entry.path());
    std::sort (files.begin(), files.end()); // input%L, input%R
    // One mono file per channel is expected, so exactly two.
    ASSERT_EQ (files.size(), 2u);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        auto bytes = readFile (files[ch]);
        // Takes the first "data" bytes as the chunk ID; the four bytes after it hold the chunk
        // size, read in host byte order.
        const auto data = bytes.find ("data");
        ASSERT_NE (data, std::string::npos);
        uint32_t size = 0;
        std::memcpy (&size, bytes.data() + data + 4, 4);
        // 32-bit float samples, so 110400 × 4 = 441600 bytes; any other size means Ardour wrote a
        // different length or format.
        ASSERT_EQ (size, (uint32_t) sessionLength * 4u) << files[ch];
        // Overwrites only the sample bytes after the chunk header, so Ardour's headers stay as
        // written.
        std::memcpy (bytes.data() + data + 8, knownInput()[ch].data(), size);
        std::ofstream (files[ch], std::ios::binary | std::ios::trunc) << bytes;
    }
}

struct Session
{
    std::string name;
    // The report from the creation run, with the values as they were set.
    Report created;
};

// Makes (once per test run) a session with Q6V set up as given.
const Session& session (const Format& format, const std::string& label, const SessionSpec& spec)
{
    // Keyed by "<format>-<label>", so tests sharing a label share one session; a failed creation
    // is cached too and is not attempted again by later tests.
    static std::map<std::string, Session> made;
    const auto name = std::string (format.name) + "-" + label;
    if (const auto found = made.find (name); found != made.end())
        return found->second;

    const auto directory = sessionDirectory (name);
    const auto outcome =
        runStep ("create-" + name,
                 { tools.lua.string(), tools.script.string(), "create", directory.string(), name, format.name,
                   std::to_string (sessionLength), setupArgument (format, spec) },
                 [&] { fs::remove_all (directory); });
    Session created{ name, parseReport (outcome.output) };
    // EXPECT rather than ASSERT, so the failing session is still cached and returned and later
    // tests fail on their own checks.
    EXPECT_TRUE (outcome.ranToEnd && outcome.exitCode == 0 && created.created.done) << outcome.output;
    // The range and the region data are only written when the script reported done, since both
    // need the saved session.
    if (created.created.done)
    {
        addSessionRange (name);
        fillRegion (name);
    }
    return made[name] = created;
}

// extra is appended after the session name; the values test passes preset names there.
Report inspect (const Session& made, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> command{ tools.lua.string(), tools.script.string(), "inspect",
                                      sessionDirectory (made.name).string(), made.name };
    command.insert (command.end(), extra.begin(), extra.end());
    // No cleanup between attempts; a retry runs on the session as it was left.
    const auto outcome = runStep ("inspect-" + made.name, command, [] {});
    auto report = parseReport (outcome.output);
    EXPECT_TRUE (outcome.ranToEnd && outcome.exitCode == 0 && report.done) << outcome.output;
    return report;
}

std::vector<Signal> exportSession (const Session& made)
{
    const auto file = tools.root / "exports" / (made.name + ".wav");
    const auto outcome = runStep ("export-" + made.name,
                                  { tools.exporter.string(), "-b", "float", "-o", file.string(),
                                    sessionDirectory (made.name).string(), made.name },
                                  [&] { fs::remove (file); });
    EXPECT_TRUE (outcome.ranToEnd && outcome.exitCode == 0) << outcome.output;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (juce::File (file.string())), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "no export at " << file;
        return {};
    }
    EXPECT_EQ (reader->sampleRate, sampleRate);
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Reads every channel; a failed export leaves an empty result that the callers' size checks
    // reject.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    std::vector<Signal> channels;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        channels.emplace_back (buffer.getReadPointer (ch),
                               buffer.getReadPointer (ch) + buffer.getNumSamples());
    return channels;
}

//==============================================================================

class InArdour : public ::testing::TestWithParam<Format>
{
};

// Oversampling stays at its default here, while reducingOff sets it to 0.
const SessionSpec reducing4x{ { { "peakReduction", 7.0f }, { "emphasis", 3.0f } }, "", "" };
const SessionSpec reducingOff{ { { "peakReduction", 7.0f }, { "emphasis", 3.0f }, { "oversampling", 0.0f } },
                               "",
                               "" };

TEST_P (InArdour, ListsQ6VWithItsSidechainAndInsertsItOnAStereoTrack)
{
    const auto& report = session (GetParam(), "reducing-4x", reducing4x).created;
    EXPECT_EQ (report["listed"], "Q6V by Ostrel");
    EXPECT_EQ (report["name"], "Q6V");
    EXPECT_EQ (report["maker"], "Ostrel");
    // Ports 0 and 1 should carry the main stereo pair and 2 and 3 the sidechain.
    for (const auto& [port, role] :
         { std::pair{ "input0", "main" }, std::pair{ "input1", "main" }, std::pair{ "input2", "sidechain" },
           std::pair{ "input3", "sidechain" } })
        EXPECT_EQ (report[port], role) << port;
    EXPECT_EQ (report["enabled"], "true");
}

TEST_P (InArdour, ExportsEqualTheProcessorInProcess)
{
    struct Case
    {
        const char* label;
        const SessionSpec& spec;
    };
    for (const auto& c : { Case{ "reducing-4x", reducing4x }, Case{ "reducing-off", reducingOff } })
    {
        SCOPED_TRACE (c.label);
        const auto exported = exportSession (session (GetParam(), c.label, c.spec));
        ASSERT_EQ (exported.size(), 2u);
        // The export spans the session range added by addSessionRange, so it should be as long as
        // the region.
        ASSERT_EQ (exported[0].size(), (size_t) sessionLength);
        const auto reference = inProcess (c.spec.plainSettings);
        const float difference = decibels (largestDifference (exported, reference));
        std::cout << "[ ardour   ] " << GetParam().name << " " << c.label << ": export against in-process "
                  << juce::String (difference, 1) << " dBFS" << std::endl;
        // The export must match the in-process run to within -120 dBFS at every sample.
        EXPECT_LT (difference, -120.0f);

        // The loud second half comes out clearly lower than it went in.
        const size_t from = (size_t) (leadIn + programmeLength / 2), to = (size_t) (leadIn + programmeLength);
        // An RMS ratio under -3 dB means less than about 0.71 of the input level.
        EXPECT_LT (decibels (rms (exported[0], from, to) / rms (knownInput()[0], from, to)), -3.0f);
    }
}

TEST_P (InArdour, BypassedOrDeactivatedItsExportNullsAgainstTheInput)
{
    struct Case
    {
        const char* label;
        SessionSpec spec;
        const char* enabled;
        const char* active;
    };
    // Both switch-offs report enabled as false; only deactivation also reports active as false.
    const Case cases[] = {
        { "bypassed-4x", { { { "peakReduction", 7.0f } }, "", "bypass" }, "false", "true" },
        { "bypassed-off",
          { { { "peakReduction", 7.0f }, { "oversampling", 0.0f } }, "", "bypass" },
          "false",
          "true" },
        { "deactivated-4x", { { { "peakReduction", 7.0f } }, "", "deactivate" }, "false", "false" },
        { "deactivated-off",
          { { { "peakReduction", 7.0f }, { "oversampling", 0.0f } }, "", "deactivate" },
          "false",
          "false" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto& made = session (GetParam(), c.label, c.spec);
        EXPECT_EQ (made.created["enabled"], c.enabled);
        EXPECT_EQ (made.created["active"], c.active);
        const auto exported = exportSession (made);
        // Compared with the raw input, with no latency shift, so a switched-off processor must
        // pass the audio through unchanged and in time.
        EXPECT_LT (decibels (largestDifference (exported, knownInput())), -120.0f);
    }
}

TEST_P (InArdour, SeesTheLatencyOfTheOversampling)
{
    // Reports hold text, so the expected latency is turned into a string before comparing.
    const auto latencyAt = [] (int factor)
    { return std::to_string (reportedLatency (factor, 2, blockSize)); };
    ASSERT_NE (latencyAt (2), "0");
    // The reducing-4x session, which keeps the default oversampling, must report the same latency
    // as reportedLatency(2, 2, blockSize), and the run with oversampling at 0 must report none.
    EXPECT_EQ (inspect (session (GetParam(), "reducing-4x", reducing4x))["latency"], latencyAt (2));
    EXPECT_EQ (inspect (session (GetParam(), "reducing-off", reducingOff))["latency"], "0");
}

// Ardour reads every value back after the session was saved, closed and opened
// again, then lists the presets and reads the values a loaded preset sets.
TEST_P (InArdour, ReadsTheValuesBackAfterReloadAndAfterAPreset)
{
    const auto& format = GetParam();
    const SessionSpec spec{ { { "emphasis", 3.5f }, { "output", -2.5f }, { "oversampling", 1.0f } },
                            "Vocal Control",
                            "" };
    const auto& made = session (format, "values", spec);

    // Drum Room is passed first, and its values are the ones checked in afterPreset; the program
    // names follow so that each can be checked as listed.
    std::vector<std::string> labels{ "Drum Room" };
    for (const auto& program : expectedPrograms)
        labels.emplace_back (program.name);
    const auto report = inspect (made, labels);

    // What was set: the preset's values, then the changes after it.
    std::map<std::string, float> expected;
    // Starts from the defaults, lays the Vocal Control values over them and then the spec's
    // settings, matching the order in the setup argument.
    for (const auto& parameter : expectedParameters)
        expected[parameter.id] = parameter.defaultValue;
    const auto& vocalControl = expectedPrograms[4];
    ASSERT_STREQ (vocalControl.name, "Vocal Control");
    // programmeIds and each program's values run in parallel: index k of one goes with index k of
    // the other.
    for (size_t k = 0; k < std::size (programmeIds); ++k)
        expected[programmeIds[k]] = vocalControl.values[k];
    for (const auto& [id, plain] : spec.plainSettings)
        expected[id] = plain;

    for (const auto& parameter : expectedParameters)
    {
        if (std::string (parameter.id) == "bypass")
            continue; // the host's own enabled state, checked by the bypass test
        SCOPED_TRACE (parameter.id);
        // Checked both in the creation report and after reload, so a value that only survives in
        // memory is caught.
        EXPECT_NEAR (readPlain (format, made.created.before, parameter.id), expected[parameter.id], 1e-4f)
            << "as set";
        EXPECT_NEAR (readPlain (format, report.before, parameter.id), expected[parameter.id], 1e-4f)
            << "after reload";
    }

    for (const auto& program : expectedPrograms)
        EXPECT_EQ (report[std::string ("preset ") + program.name], "listed") << program.name;

    const auto& drumRoom = expectedPrograms[6];
    ASSERT_STREQ (drumRoom.name, "Drum Room");
    for (size_t k = 0; k < std::size (programmeIds); ++k)
    {
        SCOPED_TRACE (programmeIds[k]);
        EXPECT_NEAR (readPlain (format, report.afterPreset, programmeIds[k]), drumRoom.values[k], 1e-4f);
    }
    // A preset leaves the parameters it does not program alone.
    EXPECT_NEAR (readPlain (format, report.afterPreset, "oversampling"), 1.0f, 1e-4f);
}

// The format name becomes the test-name suffix, for example InArdour.X/lv2.
INSTANTIATE_TEST_SUITE_P (Formats, InArdour, ::testing::Values (lv2, vst3),
                          [] (const auto& format) { return std::string (format.param.name); });

// A private home: Ardour's configuration and caches, and the plug-in paths,
// all inside the test's own folder.
void prepareFolder()
{
    // Clears everything from earlier runs, so the sessions cached in session() are always made
    // fresh.
    fs::remove_all (tools.root);
    for (const char* sub : { "home", "logs", "sessions", "exports", "plugins/lv2", "plugins/vst3" })
        fs::create_directories (tools.root / sub);
    const auto home = tools.root / "home";
    // The tools run through runStep inherit this environment, so Ardour's config, caches and
    // plug-in search stay inside the work folder.
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv ("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv ("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv ("LV2_PATH", (tools.root / "plugins/lv2").c_str(), 1);
    setenv ("VST3_PATH", (tools.root / "plugins/vst3").c_str(), 1);
    setenv ("LADSPA_PATH", (tools.root / "plugins").c_str(), 1);

    // Copying into an empty folder, which is why the folder is cleared first.
    fs::copy (tools.lv2Bundle, tools.root / "plugins/lv2/Q6V.lv2", fs::copy_options::recursive);
    fs::copy (tools.vst3Bundle, tools.root / "plugins/vst3/Q6V.vst3", fs::copy_options::recursive);
    // Ardour trusts its VST3 scan cache only when the cache is newer than the
    // plug-in, and it stores the scan time in whole seconds.
    const auto past = fs::file_time_type::clock::now() - std::chrono::minutes (10);
    for (const auto& entry : fs::recursive_directory_iterator (tools.root / "plugins"))
        fs::last_write_time (entry.path(), past);
}
} // namespace

int main (int argc, char** argv)
{
    // Removes gtest's own flags from argv first, so the count below sees only the program name and
    // the seven paths.
    testing::InitGoogleTest (&argc, argv);
    if (argc != 8)
    {
        std::cerr
            << "usage: " << argv[0]
            << " <ardour7-lua> <ardour7-export> <ardour-vst3-scanner> <session.lua> <Q6V.vst3> <Q6V.lv2>"
               " <work folder>\n";
        return 2;
    }
    tools = { argv[1],
              argv[2],
              argv[3],
              fs::absolute (argv[4]),
              fs::absolute (argv[5]),
              fs::absolute (argv[6]),
              fs::absolute (argv[7]) };
    // Checks the executables before any folder is touched.
    for (const auto& tool : { tools.lua, tools.exporter, tools.vst3Scanner })
        if (access (tool.c_str(), X_OK) != 0)
        {
            std::cerr << tool
                      << " is missing: install Debian's ardour package (bash tools/setup.sh --test)\n";
            return 1;
        }
    // Must come before the scan, which needs the copied bundle and the private HOME holding the
    // cache.
    prepareFolder();

    // The headless tools read VST3 plug-ins from Ardour's scan cache only.
    const auto scanned =
        runStep ("vst3-scan",
                 { "/usr/bin/env", "LD_LIBRARY_PATH=" + tools.vst3Scanner.parent_path().string(),
                   tools.vst3Scanner.string(), (tools.root / "plugins/vst3/Q6V.vst3").string() },
                 [] {});
    // Without a good scan the VST3 sessions cannot load Q6V, so the run stops before any test.
    if (!scanned.ranToEnd || scanned.exitCode != 0)
    {
        std::cerr << "the VST3 scan failed:\n" << scanned.output;
        return 1;
    }

    // Kept alive for the whole test run, since the in-process host and the WAV reader use JUCE.
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
