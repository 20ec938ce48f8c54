#include "AudioFiles.h"
#include "DemoSignal.h"

#include <iostream>

// Writes the demo programme the main job renders: q6v-demo-signal OUT.wav [seconds]
int main (int argc, char* argv[])
{
    if (argc < 2 || argc > 3)
    {
        std::cerr << "usage: q6v-demo-signal OUT.wav [seconds, default 12]\n";
        return 2;
    }
    const auto target =
        juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const double seconds = argc == 3 ? juce::String (argv[2]).getDoubleValue() : 12.0;
    if (seconds <= 0.0 || seconds > 600.0)
    {
        std::cerr << "q6v-demo-signal: seconds must be above 0 and at most 600\n";
        return 2;
    }

    constexpr double rate = 48000.0;
    const auto demo = q6vdemo::makeDemo (rate, seconds);
    juce::String error;
    auto writer = q6vrender::AtomicAudioWriter::create (target, rate, 2, 24, error);
    const float* channels[] = { demo.left.data(), demo.right.data() };
    if (writer == nullptr || !writer->write (channels, (int) demo.left.size()) || !writer->commit (error))
    {
        std::cerr << "q6v-demo-signal: "
                  << (error.isNotEmpty() ? error : "writing " + target.getFullPathName() + " failed") << "\n";
        return 1;
    }
    std::cout << target.getFullPathName() << "\n";
    return 0;
}
