/*
 * Writes a synthetic 48 kHz stereo demo signal to a WAV path taken relative to the working
 * directory, then prints the full path on success. Exit codes are 2 for bad usage, 1 for a failed
 * write, and the signal's own code if the run is interrupted.
 */
#include "AudioFiles.h"
#include "DemoSignal.h"
#include "Interruption.h"

#include <iostream>

// Writes the demo programme the main job renders: q6v-demo-signal OUT.wav [seconds]
int main (int argc, char* argv[])
{
    q6vtools::installSignalHandling();
    if (argc < 2 || argc > 3)
    {
        std::cerr << "usage: q6v-demo-signal OUT.wav [seconds, default 12]\n";
        return 2;
    }
    const auto target =
        juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    // getDoubleValue gives 0 for text that is not a number, so such input fails the range check
    // below.
    const double seconds = argc == 3 ? juce::String (argv[2]).getDoubleValue() : 12.0;
    if (seconds <= 0.0 || seconds > 600.0)
    {
        std::cerr << "q6v-demo-signal: seconds must be above 0 and at most 600\n";
        return 2;
    }

    constexpr double rate = 48000.0;
    const auto demo = q6vdemo::makeDemo (rate, seconds);
    juce::String error;
    const auto output = q6vtools::resolveOutput (target, false, error);
    auto writer = output ? q6vrender::AtomicAudioWriter::create (*output, rate, 2, 24, error) : nullptr;
    const float* channels[] = { demo.left.data(), demo.right.data() };
    const bool written =
        writer != nullptr && writer->write (channels, (int) demo.left.size()) && writer->finish (error);
    // This is checked after writing but before commit, so an interrupted run never reaches commit.
    if (const int signal = q6vtools::pendingSignal(); signal != 0)
    {
        std::cerr << "q6v-demo-signal: interrupted; nothing was written\n";
        return q6vtools::exitCodeForSignal (signal);
    }
    if (!written || !writer->commit (error))
    {
        std::cerr << "q6v-demo-signal: "
                  << (error.isNotEmpty() ? error : "writing " + target.getFullPathName() + " failed") << "\n";
        return 1;
    }
    std::cout << target.getFullPathName() << "\n";
    return 0;
}
