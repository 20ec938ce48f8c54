#include "CommandLine.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
// Ctrl-C or a kill ends the render cleanly, so no temporary file stays behind.
extern "C" void requestStop (int) { q6vrender::stopRequested().store (true); }
} // namespace

int main (int argc, char* argv[])
{
    // The processor polls for latency changes on a timer, which needs the
    // framework's message machinery even without a window.
    juce::ScopedJuceInitialiser_GUI framework;
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    return q6vrender::runCommandLine (arguments, std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
}
